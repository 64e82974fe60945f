// A user message being changed where it stands: drawn like its bubble with its files as removable chips,
// Enter sends the new text and the files left on it as a new version of the message, Shift+Enter makes a
// new line, Esc leaves the message as it was.
import QtQuick
import QtQuick.Controls

Item {
    id: editor

    required property string original
    // The message's files, each {id, name, type, size}.
    property var attachments: []
    // Those still on the new version.
    property var keptFiles: []
    property real listWidth: 600
    property string hint: "Enter gönderir · Esc vazgeçer"
    readonly property real bubbleWidth: Math.min(listWidth * 0.8, 680)
    property alias textArea: input

    signal submitted(string text, var files)
    signal cancelled

    function submit() {
        var text = input.text.trim();
        if (text === "")
            return;
        submitted(text, keptFiles);
    }

    function removeFile(index) {
        if (index < 0 || index >= keptFiles.length)
            return;
        var files = keptFiles.slice();
        files.splice(index, 1);
        keptFiles = files;
    }

    width: listWidth
    implicitHeight: card.height
    Component.onCompleted: {
        keptFiles = attachments ? attachments.slice() : [];
        input.text = original;
        input.cursorPosition = input.length;
        input.forceActiveFocus();
    }

    Rectangle {
        id: card
        x: editor.width - width
        width: editor.bubbleWidth
        height: input.y + input.implicitHeight + hintText.implicitHeight + 26
        radius: 14
        color: "#2a1f5c"
        border.color: "#7c3aed"

        Flow {
            id: files
            objectName: "editorAttachments"
            x: 14
            y: 12
            width: parent.width - 28
            visible: editor.keptFiles.length > 0
            spacing: 6

            Repeater {
                model: editor.keptFiles

                delegate: AttachmentChip {
                    required property int index
                    required property var modelData
                    objectName: "editorAttachment"
                    name: modelData.name
                    size: modelData.size
                    removable: true
                    dark: true
                    onRemoveRequested: editor.removeFile(index)
                }
            }
        }

        TextArea {
            id: input
            objectName: "messageEditorInput"
            x: 8
            y: files.visible ? files.y + files.height + 4 : 6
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
