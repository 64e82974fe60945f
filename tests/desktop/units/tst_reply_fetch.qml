// Replies never make the program fetch anything: tricks that would make a rich-text view load an image
// or a page, drawn by the real reply view, with a listener on a free port that must see nothing; and
// the engine itself refusing every load outside the program's resources and the backend.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/components/chat"

TestCase {
    id: testCase
    name: "ReplyFetch"
    when: windowShown
    width: 900
    height: 700

    Component {
        id: bubbleComponent
        MessageBubble {
            role: "assistant"
            listWidth: 800
            reasoning: ""
            timestamp: ""
            estimated: false
        }
    }

    Component {
        id: imageComponent
        Image {}
    }

    Component {
        id: richTextComponent
        Text {
            textFormat: Text.RichText
        }
    }

    // Every trick's address on the canary; {tag, source} with "@" standing for the canary's address.
    function test_tricks_data() {
        return [
            {
                "tag": "code span that does not close",
                "source": "`<img src=\"@/code-span\"/>```"
            },
            {
                "tag": "code span closed further on",
                "source": "`a` <img src=\"@/after-span\"> ``b`"
            },
            {
                "tag": "HTML block",
                "source": "<div>\n<img src=\"@/html-block\">\n</div>\n\ntext"
            },
            {
                "tag": "HTML block of a picture element",
                "source": "<picture><source srcset=\"@/srcset\"><img src=\"@/picture\"></picture>"
            },
            {
                "tag": "inline HTML in a list, a quote and a table",
                "source": "- <img src=\"@/list\">\n\n> <img src=\"@/quote\">\n\n| a |\n|---|\n| <img src=\"@/cell\"> |"
            },
            {
                "tag": "entity-encoded HTML",
                "source": "&lt;img src=&quot;@/entity&quot;&gt; &#60;img src=\"@/numeric\"&#62;"
            },
            {
                "tag": "entity-encoded twice",
                "source": "&amp;lt;img src=\"@/twice\"&amp;gt;"
            },
            {
                "tag": "autolink to an image",
                "source": "<@/autolink.png> and @/bare.png"
            },
            {
                "tag": "Markdown image",
                "source": "![picture](@/image.png \"title\") and ![](@/no-alt.png)"
            },
            {
                "tag": "reference image",
                "source": "![logo][r]\n\n[r]: @/reference.png"
            },
            {
                "tag": "image inside a link",
                "source": "[![inner](@/inner.png)](@/outer)"
            },
            {
                "tag": "link",
                "source": "[link](@/link) and [titled](@/titled \"a title\")"
            },
            {
                "tag": "style and background attributes",
                "source": "<p style=\"background-image:url(@/style)\">x</p> <table background=\"@/table\"><tr><td>y</td></tr></table>"
            },
            {
                "tag": "link whose address breaks out of its attribute",
                "source": "[x](<@/q\" style=\"background-image:url(@/attribute)>)"
            },
            {
                "tag": "script, frame and object",
                "source": "<script src=\"@/script\"></script><iframe src=\"@/frame\"></iframe><object data=\"@/object\"></object>"
            }
        ];
    }

    function test_tricks(row) {
        canary.reset();
        var source = row.source.replace(/@/g, canary.url);
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "content": source
        });
        waitForRendering(bubble);
        var pieces = findAll(bubble, "markdownText");
        verify(pieces.length > 0, "the reply is drawn");
        for (var i = 0; i < pieces.length; ++i) {
            var html = pieces[i].text;
            verify(html !== "", "every piece is drawn");
            // The tags are the renderer's own; besides the addresses of links, none names anything.
            var tags = html.match(/<[^>]*>/g) || [];
            for (var t = 0; t < tags.length; ++t) {
                var tag = tags[t].replace(/href="[^"]*"/g, "");
                verify(!/^<\/?(img|picture|source|script|iframe|object|div)\b/i.test(tag), "no loading element: " + tags[t]);
                verify(!/url\(|src=|background=/i.test(tag), "nothing to load in " + tags[t]);
            }
        }
        settle();
        compare(canary.connections, 0, "the canary saw nothing");
    }

    // Raw HTML stays text whatever surrounds it: the characters are shown as written.
    function test_raw_html_is_shown_as_text() {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "content": "`a` <img src=\"x\"> ``b`\n\n<div>blok</div>"
        });
        var pieces = findAll(bubble, "markdownText");
        compare(pieces.length, 2);
        compare(plainText(pieces[0]), "a <img src=\"x\"> ``b`");
        compare(plainText(pieces[1]), "<div>blok</div>");
    }

    // The engine: an image, a rich text's image and a request to the canary are refused without a
    // connection; the scripted backend stays reachable.
    function test_engine_refuses_outside_loads() {
        canary.reset();
        canary.selfCheck();
        tryCompare(canary, "connections", 1, 10000, "the canary counts what reaches it");
        canary.reset();

        var image = createTemporaryObject(imageComponent, testCase, {
            "source": canary.url + "/direct.png"
        });
        tryCompare(image, "status", Image.Error, 10000);

        var text = createTemporaryObject(richTextComponent, testCase, {
            "text": "<p>bak <img src=\"" + canary.url + "/rich.png\" width=\"10\" height=\"10\"></p>"
        });
        waitForRendering(text);

        var refused = request(canary.url + "/request");
        compare(refused.status, 0, "refused before any answer");

        fakeServer.respond("/reachable", 200, "{\"ok\":true}");
        var allowed = request(fakeServer.url + "/reachable");
        compare(allowed.status, 200);
        compare(fakeServer.requestCount("/reachable"), 1);

        settle();
        compare(canary.connections, 0);
    }

    // One request through the engine's network access, awaited: {status, text}.
    function request(url) {
        var result = {
            "done": false,
            "status": -1,
            "text": ""
        };
        var xhr = new XMLHttpRequest();
        xhr.onreadystatechange = function () {
            if (xhr.readyState === XMLHttpRequest.DONE) {
                result.status = xhr.status;
                result.text = xhr.responseText;
                result.done = true;
            }
        };
        xhr.open("GET", url);
        xhr.send();
        tryVerify(function () {
            return result.done;
        }, 10000);
        return result;
    }

    // A load would have started while the views were made and drawn; a round trip to the scripted
    // backend, and one through the engine's image reader, come after it.
    function settle() {
        fakeServer.respond("/settle", 200, "{}");
        request(fakeServer.url + "/settle");
        var image = createTemporaryObject(imageComponent, testCase, {
            "source": fakeServer.url + "/settle.png"
        });
        tryCompare(image, "status", Image.Error, 10000);
        wait(100);
    }

    function plainText(item) {
        probe.text = item.text;
        return probe.getText(0, probe.length).replace(/\u2029/g, "\n").trim();
    }

    function findAll(item, name) {
        var found = [];
        if (item.objectName === name)
            found.push(item);
        for (var i = 0; i < item.children.length; ++i)
            found = found.concat(findAll(item.children[i], name));
        return found;
    }

    TextEdit {
        id: probe
        visible: false
        textFormat: TextEdit.RichText
    }
}
