// Components on their own: the composer's editing and submission, message bubbles, the toast.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/components/chat"
import "qrc:/qml/components/shell"
TestCase {
    id: testCase
    name: "Components"
    when: windowShown
    width: 900
    height: 600

    // The window functions that components call, with what they were called with.
    QtObject {
        id: fakeRoot
        property bool darkTheme: false
        property string selectedModel: "AUTO"
        property var toasts: []
        property var pages: []
        readonly property Theme theme: Theme {}
        property string sessionToken: ""
        function t(key) {
            return key;
        }
        function errorText(code, message) {
            return code;
        }
        function showToast(text, isError) {
            toasts.push(text);
        }
        function navigate(page) {
            pages.push(page);
        }
    }

    Component {
        id: composerComponent
        Composer {
            width: 700
            rootObj: fakeRoot
        }
    }

    Component {
        id: bubbleComponent
        MessageBubble {
            listWidth: 600
            reasoning: ""
            timestamp: "12:00"
            estimated: false
        }
    }

    Component {
        id: toastComponent
        Toast {
            rootObj: fakeRoot
        }
    }

    SignalSpy {
        id: sendSpy
        signalName: "send"
    }

    SignalSpy {
        id: copySpy
        signalName: "copyRequested"
    }

    // Reads a piece's rich text as Qt does, to read back the characters it shows.
    TextEdit {
        id: probe
        visible: false
        textFormat: TextEdit.RichText
    }

    function makeComposer() {
        var composer = createTemporaryObject(composerComponent, testCase);
        sendSpy.clear();
        sendSpy.target = composer;
        fakeRoot.toasts = [];
        fakeRoot.pages = [];
        return composer;
    }

    function test_submit_trims_and_clears() {
        var composer = makeComposer();
        composer.setText("  merhaba dünya \n");
        composer.submit();
        compare(sendSpy.count, 1);
        compare(sendSpy.signalArguments[0][0], "merhaba dünya");
        compare(composer.text, "");
    }

    function test_blank_or_busy_does_not_submit() {
        var composer = makeComposer();
        composer.setText("   ");
        composer.submit();
        compare(sendSpy.count, 0);
        composer.busy = true;
        composer.setText("metin");
        composer.submit();
        compare(sendSpy.count, 0);
        compare(composer.text, "metin");
    }

    // Files that cannot be read are refused on their chips and never sent; chips can be taken off.
    function test_attachments() {
        var composer = makeComposer();
        composer.addFile("file:///nonexistent-zinth/bir.txt", "");
        composer.addFile("file:///nonexistent-zinth/iki.md", "");
        composer.addFile("file:///nonexistent-zinth/uc.md", "");
        composer.removeFile(2);
        composer.removeFile(7);
        compare(composer.attachedFiles.map(function (f) {
            return f.name + " " + f.phase;
        }), ["bir.txt failed", "iki.md failed"]);
        composer.setText("Oku");
        composer.submit();
        compare(sendSpy.signalArguments[0][0], "Oku");
        compare(sendSpy.signalArguments[0][1], []);
        compare(composer.attachedFiles.length, 0);
    }

    function test_last_path_element_data() {
        return [
            {
                "tag": "file url",
                "url": "file:///home/ayse/belge.pdf",
                "name": "belge.pdf"
            },
            {
                "tag": "windows path",
                "url": "C:\\Users\\ayse\\not.txt",
                "name": "not.txt"
            },
            {
                "tag": "mixed separators",
                "url": "file:///C:/proje\\src\\main.cpp",
                "name": "main.cpp"
            },
            {
                "tag": "folder with trailing slash",
                "url": "file:///D:/zinth/",
                "name": "zinth"
            },
            {
                "tag": "encoded name",
                "url": "file:///tmp/rapor%20son.pdf",
                "name": "rapor son.pdf"
            }
        ];
    }

    function test_last_path_element(row) {
        var composer = makeComposer();
        compare(composer.lastPathElement(row.url), row.name);
    }

    function test_return_submits_and_shift_return_breaks_the_line() {
        var composer = makeComposer();
        composer.setText("satır");
        keyClick(Qt.Key_Return, Qt.ShiftModifier);
        compare(sendSpy.count, 0);
        compare(composer.text, "satır\n");
        keyClick(Qt.Key_B);
        keyClick(Qt.Key_Enter);
        compare(sendSpy.count, 1);
        compare(sendSpy.signalArguments[0][0], "satır\nb");
    }

    function test_shift_tab_starts_a_plan() {
        var composer = makeComposer();
        composer.setText("");
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier);
        compare(composer.text, "/plan ");
        verify(composer.textArea.activeFocus);
    }

    function test_insert_text_at_the_cursor() {
        var composer = makeComposer();
        composer.setText("önce sonra");
        composer.textArea.cursorPosition = 5;
        composer.insertText("/goal ");
        compare(composer.text, "önce /goal sonra");
        compare(composer.textArea.cursorPosition, 11);
    }

    function test_dictation_toggle() {
        var composer = makeComposer();
        composer.toggleDictation();
        verify(composer.isDictating);
        composer.toggleDictation();
        verify(!composer.isDictating);
        compare(fakeRoot.toasts, ["Sesli dikte aktif...", "Sesli dikte durduruldu"]);
    }

    function test_model_pill_follows_the_window() {
        var composer = makeComposer();
        compare(composer.selectedModelName, "AUTO");
        fakeRoot.selectedModel = "ZINTH-1 Fast";
        compare(composer.selectedModelName, "ZINTH-1 Fast");
        fakeRoot.selectedModel = "AUTO";
    }

    function test_bubble_text_format_data() {
        return [
            {
                "tag": "assistant Markdown is rendered",
                "role": "assistant",
                "content": "**kalın** yazı",
                "shown": "kalın yazı"
            },
            {
                "tag": "assistant raw HTML stays text",
                "role": "assistant",
                "content": "<b>kalın</b> yazı",
                "shown": "<b>kalın</b> yazı"
            },
            {
                "tag": "assistant plain text",
                "role": "assistant",
                "content": "a < b",
                "shown": "a < b"
            }
        ];
    }

    function test_bubble_text_format(row) {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": row.role,
            "content": row.content
        });
        compare(bubble.bubbleWidth, 480);
        var texts = findAll(bubble, "markdownText");
        compare(texts.length, 1);
        compare(texts[0].textFormat, Text.RichText);
        // What is drawn: the Markdown's text without its marks, and a literal "<" where the source had one.
        compare(renderedText(texts[0]), row.shown);
    }

    function test_links_take_the_theme_colour() {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": "assistant",
            "content": "[site](https://zinth.invalid) ve düz metin",
            "theme": fakeRoot.theme
        });
        var item = findAll(bubble, "markdownText")[0];
        var drawn = item.text;
        verify(drawn.indexOf("href=\"https://zinth.invalid\"") >= 0, drawn);
        // What Qt's reader made of it: the link in the theme's colour, not the palette's.
        probe.text = drawn;
        var read = probe.text;
        verify(read.indexOf("color:" + String(fakeRoot.theme.linkColor)) >= 0, read);
        verify(read.indexOf("color:#0000ff") < 0, read);
    }

    function test_user_text_stays_literal() {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": "user",
            "content": "**kalın** <b>yazı</b>"
        });
        compare(findAll(bubble, "markdownText").length, 0);
        var body = findChild(bubble, "userBody");
        compare(body.textFormat, TextEdit.PlainText);
        compare(body.length, "**kalın** <b>yazı</b>".length);
    }

    function test_bubble_code_blocks_data() {
        return [
            {
                "tag": "fence with a language",
                "content": "Örnek:\n\n```python\nprint('merhaba')\n```\nbitti",
                "languages": ["python"],
                "codes": ["print('merhaba')"],
                "texts": 2
            },
            {
                "tag": "fence without a language",
                "content": "```\nls -la\n```",
                "languages": ["code"],
                "codes": ["ls -la"],
                "texts": 0
            },
            {
                "tag": "an open fence while streaming",
                "content": "Bak:\n~~~js\nlet a = 1;",
                "languages": ["js"],
                "codes": ["let a = 1;"],
                "texts": 1
            }
        ];
    }

    function test_bubble_code_blocks(row) {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": "assistant",
            "content": row.content
        });
        var blocks = findAll(bubble, "codeBlock");
        compare(blocks.length, row.codes.length);
        for (var i = 0; i < blocks.length; ++i) {
            compare(findChild(blocks[i], "codeLanguage").text, row.languages[i]);
            var code = findChild(blocks[i], "codeText");
            compare(code.text, row.codes[i]);
            compare(code.textFormat, TextEdit.PlainText);
            compare(code.font.family, bubble.monospaceFamily);
        }
        compare(findAll(bubble, "markdownText").length, row.texts);
    }

    function test_copy_code_hands_out_the_block() {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": "assistant",
            "content": "```sh\necho 1\necho 2\n```"
        });
        copySpy.clear();
        copySpy.target = bubble;
        findChild(bubble, "copyCodeButton").clicked();
        compare(copySpy.count, 1);
        compare(copySpy.signalArguments[0][0], "echo 1\necho 2");
    }

    function test_stopped_mark() {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": "assistant",
            "content": "Yarım",
            "stopped": true,
            "stoppedLabel": "Durduruldu"
        });
        var mark = findChild(bubble, "stoppedMark");
        verify(bubble.showsStoppedMark);
        verify(mark.text.indexOf("Durduruldu") >= 0);
        bubble.stopped = false;
        verify(!bubble.showsStoppedMark);
        bubble.role = "user";
        bubble.stopped = true;
        verify(!bubble.showsStoppedMark, "a user's message is never marked");
    }

    // The text a reply piece draws, read back from a plain copy of its document.
    function renderedText(item) {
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

    function test_bubble_width_is_capped() {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": "user",
            "content": "x",
            "listWidth": 2000
        });
        compare(bubble.bubbleWidth, 680);
    }

    function test_toast_hides_by_itself() {
        var toast = createTemporaryObject(toastComponent, testCase);
        toast.show("Bilgi", false);
        verify(toast.shown);
        tryCompare(toast, "shown", false, 5000);
    }
}
