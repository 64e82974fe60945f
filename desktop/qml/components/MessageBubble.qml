// One chat message: the user's text as typed, the assistant's with rich text and its reasoning box.
import QtQuick
import QtQuick.Layouts

Item {
    id: bubble

    required property string role
    required property string content
    required property string reasoning
    required property string timestamp
    required property bool estimated
    property real listWidth: 600
    readonly property bool fromUser: role === "user"
    readonly property real bubbleWidth: Math.min(listWidth * 0.8, 680)
    property alias contentText: body.text
    property alias contentFormat: body.textFormat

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
                    text: bubble.fromUser ? "Sen" : "ZINTH"
                    color: bubble.fromUser ? "#c4b5fd" : "#a78bfa"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }

                Text {
                    visible: bubble.timestamp !== ""
                    text: bubble.timestamp
                    color: "#8b8b99"
                    font.pixelSize: 12
                }

                Text {
                    visible: !bubble.fromUser && bubble.estimated
                    text: "• tahmini token"
                    color: "#8b8b99"
                    font.pixelSize: 12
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
                id: body
                Layout.fillWidth: true
                text: bubble.content
                textFormat: bubble.fromUser ? TextEdit.PlainText : TextEdit.AutoText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                color: "#e8e8ee"
                selectionColor: "#7c3aed"
                font.pixelSize: 15
                // Replies are model output: only web and mail links are opened.
                onLinkActivated: function (link) {
                    if (/^(https?:\/\/|mailto:)/i.test(link))
                        Qt.openUrlExternally(link);
                }
            }
        }
    }
}
