// Replies as Markdown: a table of inputs and the structure the reply view draws of them in both themes
// (pieces, spacing, quote bar, tables, task lists, code colours), which links may open; the error
// codes and their texts.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/components/chat"
import "qrc:/qml/js/markdown.js" as Markdown
import "qrc:/qml/js/errors.js" as Errors

TestCase {
    id: testCase
    name: "Markdown"
    when: windowShown
    width: 900
    height: 900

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
        id: themeComponent
        Theme {}
    }

    SignalSpy {
        id: firstSpy
        signalName: "textChanged"
    }

    SignalSpy {
        id: lastSpy
        signalName: "textChanged"
    }

    // Rows of {tag, source, kinds: the pieces, shown: the characters of each rich-text piece, html:
    // parts of the pieces' html ({token} stands for the theme's value), qt: parts of the document that
    // Qt's reader makes of it, hidden: marks that are not shown, noHtml: what the html must not hold};
    // each row runs in both themes.
    function structureRows() {
        return [
            {
                "tag": "a heading stands apart from its paragraphs",
                "source": "giriş\n\n# Başlık\n\nparagraf **kalın** *eğik*",
                "kinds": ["text", "heading", "text"],
                "shown": ["giriş", "Başlık", "paragraf kalın eğik"],
                "html": ["font-size:22px", "<b>kalın</b>", "<i>eğik</i>"],
                "qt": ["font-weight:600", "font-style:italic"],
                "hidden": ["#", "**"],
                "noHtml": []
            },
            {
                "tag": "paragraphs are pieces of their own",
                "source": "bir\nsatır\n\niki",
                "kinds": ["text", "text"],
                "shown": ["bir satır", "iki"],
                "html": [],
                "qt": [],
                "hidden": [],
                "noHtml": []
            },
            {
                "tag": "block quote",
                "source": "> alıntı [site](https://zinth.invalid)\n>\n> ikinci",
                "kinds": ["quote"],
                "shown": ["alıntı site\nikinci"],
                "html": ["href=\"https://zinth.invalid\"", "color:{linkColor}", "margin-top:{replyBlockSpacing}px"],
                "qt": [],
                "hidden": [">"],
                "noHtml": []
            },
            {
                "tag": "nested and numbered lists",
                "source": "- bir\n  - iki\n- üç\n\n3. ilk\n4. ikinci",
                "kinds": ["text", "text"],
                "shown": ["bir\niki\nüç", "ilk\nikinci"],
                "html": ["<ul", "<li>", "<ol start=\"3\""],
                "qt": ["<ul", "<ol"],
                "hidden": ["- "],
                "noHtml": []
            },
            {
                "tag": "table",
                "source": "| Ad | Değer |\n|:---|---:|\n| a | 1 |\n| b | 2 |",
                "kinds": ["text"],
                "shown": ["Ad\nDeğer\na\n1\nb\n2"],
                "html": ["<table", "border-color:{replyTableBorder}", "<th align=\"left\">Ad", "<td align=\"right\">1"],
                "qt": ["<table", "font-weight:700", "align=\"right\""],
                "hidden": ["|", "---"],
                "noHtml": []
            },
            {
                "tag": "task list",
                "source": "- [x] bitti\n- [ ] kaldı",
                "kinds": ["text"],
                "shown": ["bitti\nkaldı"],
                "html": ["<li class=\"checked\">bitti", "<li class=\"unchecked\">kaldı"],
                "qt": ["class=\"checked\"", "class=\"unchecked\""],
                "hidden": ["[x]", "[ ]"],
                "noHtml": []
            },
            {
                "tag": "strikethrough",
                "source": "~~eski~~ yeni",
                "kinds": ["text"],
                "shown": ["eski yeni"],
                "html": ["<s>eski</s>"],
                "qt": ["line-through"],
                "hidden": ["~"],
                "noHtml": []
            },
            {
                "tag": "autolinks",
                "source": "bak https://zinth.invalid/a ve www.zinth.invalid ve <mailto:a@zinth.invalid>",
                "kinds": ["text"],
                "shown": ["bak https://zinth.invalid/a ve www.zinth.invalid ve mailto:a@zinth.invalid"],
                "html": ["<a href=\"https://zinth.invalid/a\"", "<a href=\"http://www.zinth.invalid\"", "<a href=\"mailto:a@zinth.invalid\""],
                "qt": ["href=\"https://zinth.invalid/a\""],
                "hidden": [],
                "noHtml": []
            },
            {
                "tag": "inline code has a background",
                "source": "`std::vector<int>` dizisi",
                "kinds": ["text"],
                "shown": ["std::vector<int> dizisi"],
                "html": ["background-color:{replyInlineCode}", "font-family:monospace", "std::vector&lt;int&gt;"],
                "qt": ["background-color:{replyInlineCode}"],
                "hidden": [],
                "noHtml": []
            },
            {
                "tag": "raw HTML is escaped",
                "source": "<b>kalın</b> <img src=\"http://127.0.0.1:9/t.gif\">\n\n<script>x</script>",
                "kinds": ["text", "text"],
                "shown": ["<b>kalın</b> <img src=\"http://127.0.0.1:9/t.gif\">", "<script>x</script>"],
                "html": ["&lt;b&gt;kalın&lt;/b&gt;", "&lt;script&gt;"],
                "qt": [],
                "hidden": [],
                "noHtml": ["<img", "<b>", "<script"]
            },
            {
                "tag": "an image becomes a link",
                "source": "![kedi](http://127.0.0.1:9/k.png) ve ![](http://127.0.0.1:9/a.png)",
                "kinds": ["text"],
                "shown": ["kedi ve http://127.0.0.1:9/a.png"],
                "html": ["<a href=\"http://127.0.0.1:9/k.png\"", "\">kedi</a>", "\">http://127.0.0.1:9/a.png</a>"],
                "qt": ["href=\"http://127.0.0.1:9/k.png\""],
                "hidden": [],
                "noHtml": ["<img"]
            },
            {
                "tag": "a rule between paragraphs",
                "source": "önce\n\n---\n\nsonra",
                "kinds": ["text", "rule", "text"],
                "shown": ["önce", "sonra"],
                "html": [],
                "qt": [],
                "hidden": [],
                "noHtml": []
            },
            {
                "tag": "code between texts",
                "source": "önce\n\n```cpp\nint a;\n```\nsonra",
                "kinds": ["text", "code", "text"],
                "shown": ["önce", "sonra"],
                "html": [],
                "qt": [],
                "hidden": [],
                "noHtml": []
            }
        ];
    }

    function bothThemes(rows) {
        var out = [];
        for (var t = 0; t < 2; ++t) {
            for (var i = 0; i < rows.length; ++i) {
                var row = Object.assign({}, rows[i]);
                row.dark = t === 1;
                row.tag = rows[i].tag + (row.dark ? " (dark)" : " (light)");
                out.push(row);
            }
        }
        return out;
    }

    function test_structure_data() {
        return bothThemes(structureRows());
    }

    function test_structure(row) {
        var theme = createTemporaryObject(themeComponent, testCase, {
            "dark": row.dark
        });
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "content": row.source,
            "theme": theme
        });
        waitForRendering(bubble);
        var list = pieces(bubble);
        compare(list.map(function (p) {
            return p.kind;
        }), row.kinds);

        // The space between pieces is the theme's, a heading's a little more.
        var reply = findAll(bubble, "replyContent")[0];
        compare(reply.spacing, theme.replyBlockSpacing);
        for (var i = 1; i < list.length; ++i) {
            var gap = list[i].y - (list[i - 1].y + list[i - 1].height);
            compare(gap, theme.replyBlockSpacing, "gap above piece " + i);
            if (list[i].kind === "heading")
                compare(list[i].item.topPadding, theme.replyHeadingSpacing, "a heading's own space above");
            verify(list[i].height > 0);
        }

        var texts = findAll(bubble, "markdownText");
        compare(texts.map(plainText), row.shown);
        // The html the renderer gave each piece; Qt's reading of it is checked below.
        var html = texts.map(function (t) {
            return t.html;
        }).join("\n");
        for (var h = 0; h < row.html.length; ++h) {
            var part = tokens(row.html[h], theme);
            verify(html.indexOf(part) >= 0, part + " in " + html);
        }
        var qt = texts.map(qtDocument).join("\n");
        for (var q = 0; q < row.qt.length; ++q) {
            var made = tokens(row.qt[q], theme);
            verify(qt.indexOf(made) >= 0, made + " in " + qt);
        }
        var shown = texts.map(plainText).join("\n");
        for (var a = 0; a < row.hidden.length; ++a)
            verify(shown.indexOf(row.hidden[a]) < 0, row.hidden[a] + " not shown in " + shown);
        for (var n = 0; n < row.noHtml.length; ++n)
            verify(html.indexOf(row.noHtml[n]) < 0, row.noHtml[n] + " not in " + html);
        for (var k = 0; k < texts.length; ++k)
            compare(texts[k].textFormat, Text.RichText);

        var quotes = findAll(bubble, "quoteBlock");
        compare(quotes.length, row.kinds.filter(function (kind) {
            return kind === "quote";
        }).length);
        for (var b = 0; b < quotes.length; ++b) {
            var bar = findAll(quotes[b], "quoteBar")[0];
            compare(String(bar.color), String(theme.replyQuoteBar));
            compare(bar.height, quotes[b].height);
            verify(bar.height > 0);
            compare(String(findAll(quotes[b], "markdownText")[0].color), String(theme.replyQuoteText));
        }
        var rules = findAll(bubble, "replyRule");
        for (var r = 0; r < rules.length; ++r)
            compare(String(rules[r].color), String(theme.replyRule));
    }

    // Rows of {tag, language, code, definition, coloured: positions that carry a colour}.
    function codeRows() {
        return [
            {
                "tag": "python",
                "language": "python",
                "code": "def f():\n    return 1",
                "definition": "Python",
                "coloured": [0, 13]
            },
            {
                "tag": "C++ by its file ending",
                "language": "cpp",
                "code": "int main() { return 0; }",
                "definition": "C++",
                "coloured": [0, 13]
            },
            {
                "tag": "an unknown language stays plain",
                "language": "zinthscript",
                "code": "def f() return 1",
                "definition": "",
                "coloured": []
            },
            {
                "tag": "no language stays plain",
                "language": "",
                "code": "int main() { return 0; }",
                "definition": "",
                "coloured": []
            }
        ];
    }

    function test_code_colours_data() {
        return codeRows();
    }

    function test_code_colours(row) {
        var colours = [];
        for (var t = 0; t < 2; ++t) {
            var theme = createTemporaryObject(themeComponent, testCase, {
                "dark": t === 1
            });
            var bubble = createTemporaryObject(bubbleComponent, testCase, {
                "content": "```" + row.language + "\n" + row.code + "\n```",
                "theme": theme
            });
            waitForRendering(bubble);
            var block = findAll(bubble, "codeBlock")[0];
            compare(String(block.color), String(theme.replyCodeBackground));
            compare(findAll(block, "codeText")[0].text, row.code);
            compare(findAll(block, "codeText")[0].textFormat, TextEdit.PlainText);
            var highlighter = block.highlighter;
            compare(highlighter.themeName, theme.replyCodeTheme);
            compare(highlighter.definitionName, row.definition);
            var seen = [];
            for (var p = 0; p < row.code.length; ++p) {
                if (row.code.charAt(p) !== " " && row.code.charAt(p) !== "\n" && highlighter.colourAt(p) !== "")
                    seen.push(p);
            }
            for (var c = 0; c < row.coloured.length; ++c)
                verify(seen.indexOf(row.coloured[c]) >= 0, "a colour at " + row.coloured[c] + " in " + seen);
            if (row.coloured.length === 0)
                compare(seen, [], "plain code");
            colours.push(row.coloured.length > 0 ? highlighter.colourAt(row.coloured[0]) : "");
        }
        // Each theme has its own colours.
        if (row.coloured.length > 0)
            verify(colours[0] !== colours[1], colours.join(" "));
    }

    // A growing reply redraws its last piece only; the pieces before it stay as they were.
    function test_growing_reply_redraws_its_last_piece() {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "content": "# Başlık\n\nilk paragraf\n\nson"
        });
        var before = findAll(bubble, "markdownText");
        compare(before.length, 3);
        firstSpy.clear();
        firstSpy.target = before[0];
        lastSpy.clear();
        lastSpy.target = before[2];
        var middle = before[1];
        bubble.content = "# Başlık\n\nilk paragraf\n\nson para";
        bubble.content = "# Başlık\n\nilk paragraf\n\nson paragraf **kalın**";
        var after = findAll(bubble, "markdownText");
        compare(after.length, 3);
        verify(after[0] === before[0] && after[1] === middle && after[2] === before[2], "the same items");
        compare(firstSpy.count, 0);
        compare(lastSpy.count, 2);
        compare(plainText(after[2]), "son paragraf kalın");
        // A new block becomes a new piece below.
        bubble.content += "\n\n```py\nx = 1";
        compare(findAll(bubble, "codeBlock").length, 1);
        compare(firstSpy.count, 0);
    }

    function test_theme_change_redraws_the_colours() {
        var theme = createTemporaryObject(themeComponent, testCase, {
            "dark": false
        });
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "content": "`kod`",
            "theme": theme
        });
        var text = findAll(bubble, "markdownText")[0];
        verify(text.text.indexOf(String(theme.replyInlineCode)) >= 0);
        theme.dark = true;
        tryVerify(function () {
            return text.text.indexOf(String(theme.replyInlineCode)) >= 0;
        }, 5000, text.text);
    }

    // The rich-text pieces of a reply and its code blocks and rules, top to bottom.
    function pieces(bubble) {
        var list = findAll(bubble, "replyPiece");
        list.sort(function (a, b) {
            return a.y - b.y;
        });
        return list;
    }

    function tokens(text, theme) {
        return text.replace(/\{(\w+)\}/g, function (all, name) {
            return String(theme[name]);
        });
    }

    // The characters a piece shows, read back from the document Qt's reader makes of its html, with a
    // line for each paragraph and table cell.
    function plainText(item) {
        probe.text = item.text;
        return probe.getText(0, probe.length).replace(/[\u2029\ufdd0\ufdd1]+/g, "\n").trim();
    }

    // The html Qt writes back of the document it made of a piece: what it understood.
    function qtDocument(item) {
        probe.text = item.text;
        return probe.text;
    }

    function findAll(item, name) {
        var found = [];
        if (item.objectName === name)
            found.push(item);
        for (var i = 0; i < item.children.length; ++i)
            found = found.concat(findAll(item.children[i], name));
        return found;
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
        textFormat: TextEdit.RichText
    }
}
