// Replies as Markdown: cutting out the code blocks, neutralising HTML and images, and what the
// renderer then shows; the error codes and their texts.
import QtQuick
import QtTest
import "qrc:/qml/js/markdown.js" as Markdown
import "qrc:/qml/js/errors.js" as Errors

TestCase {
    id: testCase
    name: "Markdown"

    readonly property string longLine: new Array(2001).join("kelime ")

    function test_segments_data() {
        return [
            {
                "tag": "text only",
                "source": "# Başlık\n\nparagraf",
                "kinds": ["text"],
                "codes": []
            },
            {
                "tag": "fence with a language between texts",
                "source": "önce\n```cpp\nint a;\n\nint b;\n```\nsonra",
                "kinds": ["text", "code", "text"],
                "codes": [["cpp", "int a;\n\nint b;"]]
            },
            {
                "tag": "fence without a language",
                "source": "```\nx\n```",
                "kinds": ["code"],
                "codes": [["", "x"]]
            },
            {
                "tag": "tilde fence holding backticks",
                "source": "~~~md\n```\nic\n```\n~~~",
                "kinds": ["code"],
                "codes": [["md", "```\nic\n```"]]
            },
            {
                "tag": "a longer closing fence closes, a shorter one does not",
                "source": "````\na\n```\nb\n`````\nson",
                "kinds": ["code", "text"],
                "codes": [["", "a\n```\nb"]]
            },
            {
                "tag": "open fence runs to the end",
                "source": "kod:\n```py\nprint(1)",
                "kinds": ["text", "code"],
                "codes": [["py", "print(1)"]]
            },
            {
                "tag": "inline backticks are no fence",
                "source": "`a` ve ``b``",
                "kinds": ["text"],
                "codes": []
            },
            {
                "tag": "empty reply",
                "source": "",
                "kinds": [],
                "codes": []
            }
        ];
    }

    function test_segments(row) {
        var parts = Markdown.segments(row.source);
        compare(parts.map(function (p) {
            return p.kind;
        }), row.kinds);
        var codes = parts.filter(function (p) {
            return p.kind === "code";
        }).map(function (p) {
            return [p.language, p.code];
        });
        compare(codes, row.codes);
    }

    function test_safe_text_data() {
        return [
            {
                "tag": "image becomes a link with its alt text",
                "source": "bak ![kedi](http://127.0.0.1:9/k.png) işte",
                "safe": "bak [kedi](http://127.0.0.1:9/k.png) işte"
            },
            {
                "tag": "image without alt text is labelled with its address",
                "source": "![](https://example.invalid/a.png \"başlık\")",
                "safe": "[https://example.invalid/a.png](https://example.invalid/a.png)"
            },
            {
                "tag": "reference image becomes a reference link",
                "source": "![logo][1]\n\n[1]: http://x.invalid/l.png",
                "safe": "[logo][1]\n\n[1]: http://x.invalid/l.png"
            },
            {
                "tag": "raw HTML is shown as text",
                "source": "<img src=\"http://127.0.0.1:9/t.gif\"> ve <b>kalın</b>",
                "safe": "&lt;img src=\"http://127.0.0.1:9/t.gif\"> ve &lt;b>kalın&lt;/b>"
            },
            {
                "tag": "autolink becomes a bare address",
                "source": "<https://zinth.invalid/a>",
                "safe": "https://zinth.invalid/a"
            },
            {
                "tag": "inline code keeps its characters",
                "source": "`<div>` ve ``a ` <b>`` ve ![x](y)",
                "safe": "`<div>` ve ``a ` <b>`` ve [x](y)"
            },
            {
                "tag": "escaped characters stay escaped",
                "source": "\\<b> \\![x](y)",
                "safe": "\\<b> \\![x](y)"
            },
            {
                "tag": "a very long line passes whole",
                "source": longLine,
                "safe": longLine
            }
        ];
    }

    function test_safe_text(row) {
        compare(Markdown.safeText(row.source), row.safe);
    }

    // What Qt's Markdown reader makes of the safe text.
    function test_rendering_data() {
        return [
            {
                "tag": "heading and emphasis lose their marks",
                "source": "# Başlık\n\n**kalın** ve *eğik*",
                "contains": ["Başlık", "kalın ve eğik"],
                "absent": ["#", "**"],
                "html": ["font-weight:"]
            },
            {
                "tag": "nested lists",
                "source": "- bir\n  - iki\n    - üç\n- dört",
                "contains": ["bir", "iki", "üç", "dört"],
                "absent": ["- "],
                "html": ["<ul", "<li"]
            },
            {
                "tag": "table",
                "source": "| Ad | Değer |\n|---|---|\n| a | 1 |\n| b | 2 |",
                "contains": ["Ad", "Değer", "a", "2"],
                "absent": ["|", "---"],
                "html": ["<table"]
            },
            {
                "tag": "block quote and link",
                "source": "> alıntı [site](https://zinth.invalid)",
                "contains": ["alıntı site"],
                "absent": ["](", ">"],
                "html": ["href=\"https://zinth.invalid\""]
            },
            {
                "tag": "image is a link, never an image",
                "source": "![resim](http://127.0.0.1:9/r.png)",
                "contains": ["resim"],
                "absent": [],
                "html": ["href=\"http://127.0.0.1:9/r.png\""]
            },
            {
                "tag": "raw HTML is literal",
                "source": "<img src=\"http://127.0.0.1:9/t.gif\"><script>x</script>",
                "contains": ["<img src=\"http://127.0.0.1:9/t.gif\"><script>x</script>"],
                "absent": [],
                "html": []
            },
            {
                "tag": "inline code is monospace",
                "source": "`std::vector`",
                "contains": ["std::vector"],
                "absent": ["`"],
                "html": ["monospace"]
            }
        ];
    }

    function test_rendering(row) {
        probe.text = Markdown.safeText(row.source);
        var plain = probe.getText(0, probe.length);
        for (var i = 0; i < row.contains.length; ++i)
            verify(plain.indexOf(row.contains[i]) >= 0, "shows " + row.contains[i] + " in " + plain);
        for (var k = 0; k < row.absent.length; ++k)
            verify(plain.indexOf(row.absent[k]) < 0, "hides " + row.absent[k] + " in " + plain);
        // Switching the format turns the document into HTML, which names what was built.
        probe.textFormat = TextEdit.RichText;
        var html = probe.text;
        probe.textFormat = TextEdit.MarkdownText;
        verify(html.indexOf("<img") < 0, "no image in " + html);
        for (var h = 0; h < row.html.length; ++h)
            verify(html.indexOf(row.html[h]) >= 0, row.html[h] + " in " + html);
    }

    function test_links_recoloured() {
        probe.text = "[a](https://a.invalid) ve [b](mailto:b@zinth.invalid) ve `[c](x)`";
        probe.textFormat = TextEdit.RichText;
        var html = probe.text;
        probe.textFormat = TextEdit.MarkdownText;
        var coloured = Markdown.recolourLinks(html, "#a78bfa");
        compare(coloured.split("color:#a78bfa;").length - 1, 2, coloured);
        // Only link spans change: the rest of the document is as the reader made it.
        compare(coloured.replace(/color:#a78bfa;/g, ""), html.replace(/(<a [^>]*>\s*<span style="[^"]*?)color:#[0-9a-fA-F]{6};/g, "$1"));
    }

    function test_openable_links_data() {
        return [
            {
                "tag": "https",
                "link": "https://zinth.invalid",
                "open": true
            },
            {
                "tag": "http upper case",
                "link": "HTTP://zinth.invalid",
                "open": true
            },
            {
                "tag": "mail",
                "link": "mailto:a@zinth.invalid",
                "open": true
            },
            {
                "tag": "file",
                "link": "file:///etc/passwd",
                "open": false
            },
            {
                "tag": "script",
                "link": "javascript:alert(1)",
                "open": false
            }
        ];
    }

    function test_openable_links(row) {
        compare(Markdown.isOpenableLink(row.link), row.open);
    }

    function test_error_codes_data() {
        return [
            {
                "tag": "envelope code",
                "data": {
                    "error": {
                        "code": "quota_exhausted",
                        "message": "x"
                    }
                },
                "message": "x",
                "status": 429,
                "code": "quota_exhausted"
            },
            {
                "tag": "repository's not-found code",
                "data": {
                    "error": {
                        "code": "conversation_not_found",
                        "message": "Conversation not found"
                    }
                },
                "message": "Conversation not found",
                "status": 500,
                "code": "not_found"
            },
            {
                "tag": "stream message of the shared allowance",
                "data": null,
                "message": "Global monthly token quota exhausted",
                "status": -1,
                "code": "global_quota_exhausted"
            },
            {
                "tag": "stream message of a lost session",
                "data": null,
                "message": "Invalid or expired session",
                "status": -1,
                "code": "unauthorized"
            },
            {
                "tag": "no connection",
                "data": null,
                "message": "Backend'e bağlanılamadı (127.0.0.1:8080)",
                "status": 0,
                "code": "network_error"
            },
            {
                "tag": "gateway failure as a server error",
                "data": {
                    "error": {
                        "code": "ambrel_error",
                        "message": "Ambrel API unavailable"
                    }
                },
                "message": "Ambrel API unavailable",
                "status": 502,
                "code": "server_error"
            },
            {
                "tag": "unknown stream message",
                "data": null,
                "message": "Ambrel API unavailable",
                "status": -1,
                "code": ""
            }
        ];
    }

    function test_error_codes(row) {
        compare(Errors.codeOf(row.data, row.message, row.status), row.code);
    }

    function test_error_texts() {
        var table = {
            "error_not_found": "Sohbet bulunamadı"
        };
        function translate(key) {
            return table.hasOwnProperty(key) ? table[key] : key;
        }
        compare(Errors.describe(translate, "not_found", "Conversation not found"), "Sohbet bulunamadı (Conversation not found)");
        compare(Errors.describe(translate, "not_found", ""), "Sohbet bulunamadı");
        compare(Errors.describe(translate, "", "Ambrel API unavailable"), "Ambrel API unavailable");
        compare(Errors.describe(translate, "teapot", "kısa"), "kısa");
    }

    TextEdit {
        id: probe
        visible: false
        textFormat: TextEdit.MarkdownText
    }
}
