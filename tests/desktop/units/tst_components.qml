// Components on their own: the composer's editing and submission, message bubbles, the toast.
import QtQuick
import QtTest
import "qrc:/qml/components"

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
        readonly property color textPrimary: "#18181b"
        readonly property color textSecondary: "#6e6e78"
        readonly property color textMuted: "#9999a4"
        readonly property color surfaceColor: "#ffffff"
        readonly property color surfaceHover: "#f4f4f7"
        readonly property color borderColor: "#ececed"
        function t(key) {
            return key;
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

    function test_attachments() {
        var composer = makeComposer();
        composer.addFile("file:///C:/a/bir.txt", "bir.txt");
        composer.addFile("file:///C:/a/iki.md", "iki.md");
        composer.addFile("file:///C:/a/uc.md", "uc.md");
        composer.removeFile(2);
        composer.removeFile(7);
        compare(composer.attachedFiles.length, 2);
        composer.setText("Oku");
        composer.submit();
        compare(sendSpy.signalArguments[0][0], "📎 bir.txt\n📎 iki.md\n\nOku");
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
                "tag": "assistant markup is rendered",
                "role": "assistant",
                "content": "<b>kalın</b> yazı",
                "length": 10
            },
            {
                "tag": "user markup stays literal",
                "role": "user",
                "content": "<b>kalın</b> yazı",
                "length": 17
            },
            {
                "tag": "assistant plain text",
                "role": "assistant",
                "content": "a < b",
                "length": 5
            }
        ];
    }

    function test_bubble_text_format(row) {
        var bubble = createTemporaryObject(bubbleComponent, testCase, {
            "role": row.role,
            "content": row.content
        });
        compare(bubble.bubbleWidth, 480);
        compare(bubbleLength(bubble), row.length);
    }

    function bubbleLength(bubble) {
        // The TextEdit's length counts the characters shown, without markup.
        return textEditOf(bubble).length;
    }

    function textEditOf(item) {
        for (var i = 0; i < item.children.length; ++i) {
            var c = item.children[i];
            if (c.hasOwnProperty("selectByMouse") && c.hasOwnProperty("readOnly"))
                return c;
            var inner = textEditOf(c);
            if (inner)
                return inner;
        }
        return null;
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
