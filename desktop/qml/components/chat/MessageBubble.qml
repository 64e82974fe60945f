// One chat message: the user's text as typed, the assistant's drawn from its Markdown (ReplyContent),
// and the reasoning box.
import QtQuick
import QtQuick.Layouts
import "../.."

Item {
    id: bubble

    required property string role
    required property string content
    required property string reasoning
    required property string timestamp
    required property bool estimated
    // The files sent with the message, each {name, size}.
    property var attachments: []
    property bool stopped: false
    property string stoppedLabel: "Durduruldu"
    property string copyLabel: "Kopyala"
    // The window's theme; the reply's pieces take their colours and spacing from it.
    property Theme theme: null
    property real listWidth: 600
    readonly property bool fromUser: role === "user"
    readonly property bool showsStoppedMark: !fromUser && stopped
    readonly property real bubbleWidth: Math.min(listWidth * 0.8, 680)
    readonly property string monospaceFamily: Qt.platform.os === "windows" ? "Consolas" : "monospace"

    signal copyRequested(string text)

    width: listWidth
    implicitHeight: card.height

    Rectangle {
        id: card
        x: bubble.fromUser ? bubble.width - width : 0
        width: bubble.bubbleWidth
        height: column.implicitHeight + 24
        radius: 14
        color: bubble.fromUser ? "#2a1f5c" : "#14141e"
        border.color: bubble.fromUser ? "#4c3a94" : "#24242f"

        ColumnLayout {
            id: column
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 8

            Row {
                spacing: 8

                Text {
                    textFormat: Text.PlainText
                    text: bubble.fromUser ? "Sen" : "ZINTH"
                    color: bubble.fromUser ? "#c4b5fd" : "#a78bfa"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }

                Text {
                    textFormat: Text.PlainText
                    visible: bubble.timestamp !== ""
                    text: bubble.timestamp
                    color: "#8b8b99"
                    font.pixelSize: 12
                }

                Text {
                    textFormat: Text.PlainText
                    visible: !bubble.fromUser && bubble.estimated
                    text: "• tahmini token"
                    color: "#8b8b99"
                    font.pixelSize: 12
                }
            }

            // The files sent with the message, as chips.
            Flow {
                objectName: "messageAttachments"
                Layout.fillWidth: true
                visible: attachmentRepeater.count > 0
                spacing: 6

                Repeater {
                    id: attachmentRepeater
                    model: bubble.attachments

                    delegate: AttachmentChip {
                        required property var modelData
                        objectName: "messageAttachment"
                        name: modelData.name
                        size: modelData.size
                        dark: true
                    }
                }
            }

            Rectangle {
                id: reasoningBox
                Layout.fillWidth: true
                visible: !bubble.fromUser && bubble.reasoning !== ""
                implicitHeight: reasoningColumn.implicitHeight + 16
                radius: 10
                color: "#1b1b28"
                border.color: "#2c2c3c"

                Column {
                    id: reasoningColumn
                    x: 10
                    y: 8
                    width: parent.width - 20
                    spacing: 4

                    Text {
                        textFormat: Text.PlainText
                        text: "Düşünce süreci"
                        color: "#a78bfa"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }

                    Text {
                        width: parent.width
                        text: bubble.reasoning
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: "#a1a1b5"
                        font.pixelSize: 13
                        font.italic: true
                    }
                }
            }

            TextEdit {
                id: userBody
                objectName: "userBody"
                Layout.fillWidth: true
                visible: bubble.fromUser
                text: bubble.fromUser ? bubble.content : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                color: "#e8e8ee"
                selectionColor: "#7c3aed"
                font.pixelSize: 15
            }

            // Only a reply is read as Markdown.
            Loader {
                Layout.fillWidth: true
                active: !bubble.fromUser
                visible: active

                sourceComponent: ReplyContent {
                    content: bubble.content
                    theme: bubble.theme
                    copyLabel: bubble.copyLabel
                    monospaceFamily: bubble.monospaceFamily
                    onCopyRequested: function (text) {
                        bubble.copyRequested(text);
                    }
                }
            }

            Text {
                objectName: "stoppedMark"
                textFormat: Text.PlainText
                visible: bubble.showsStoppedMark
                text: "■ " + bubble.stoppedLabel
                color: "#f59e0b"
                font.pixelSize: 12
            }
        }
    }
}
