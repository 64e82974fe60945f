// A user message being changed where it stands: drawn like its bubble, Enter sends the new text as a
// new version of the message, Shift+Enter makes a new line, Esc leaves the message as it was.
import QtQuick
import QtQuick.Controls

Item {
    id: editor

    required property string original
    property real listWidth: 600
    property string hint: "Enter gönderir · Esc vazgeçer"
    readonly property real bubbleWidth: Math.min(listWidth * 0.8, 680)
    property alias textArea: input

    signal submitted(string text)
    signal cancelled

    function submit() {
        var text = input.text.trim();
        if (text === "")
            return;
        submitted(text);
    }

    width: listWidth
    implicitHeight: card.height
    Component.onCompleted: {
        input.text = original;
        input.cursorPosition = input.length;
        input.forceActiveFocus();
    }

    Rectangle {
        id: card
        x: editor.width - width
        width: editor.bubbleWidth
        height: input.implicitHeight + hintText.implicitHeight + 32
        radius: 14
        color: "#2a1f5c"
        border.color: "#7c3aed"

        TextArea {
            id: input
            objectName: "messageEditorInput"
            x: 8
            y: 6
            width: parent.width - 16
            wrapMode: TextArea.Wrap
            textFormat: TextEdit.PlainText
            color: "#e8e8ee"
            selectionColor: "#7c3aed"
            font.pixelSize: 15
            background: null
            Keys.onPressed: function (event) {
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !(event.modifiers & Qt.ShiftModifier)) {
                    event.accepted = true;
                    editor.submit();
                } else if (event.key === Qt.Key_Escape) {
                    event.accepted = true;
                    editor.cancelled();
                } else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                    // Tab leaves the field, as everywhere else in the window.
                    event.accepted = true;
                    var next = input.nextItemInFocusChain(event.key === Qt.Key_Tab);
                    if (next)
                        next.forceActiveFocus(event.key === Qt.Key_Tab ? Qt.TabFocusReason : Qt.BacktabFocusReason);
                }
            }
        }

        Text {
            id: hintText
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            textFormat: Text.PlainText
            text: editor.hint
            color: "#a1a1b5"
            font.pixelSize: 11
        }
    }
}
