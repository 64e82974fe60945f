// One attached file: name and size, while uploading a note, when refused the reason in red, and a
// remove button where it can still be taken off the message.
import QtQuick
import "../../js/format.js" as Format

Rectangle {
    id: chip

    required property string name
    required property real size
    // "ready", "uploading" or "failed".
    property string phase: "ready"
    property string error: ""
    property string uploadingLabel: ""
    property bool removable: false
    property bool dark: true
    property color textColour: dark ? "#e8e8ee" : "#18181b"
    property color mutedColour: "#8b8b99"
    readonly property bool failed: phase === "failed"

    signal removeRequested

    width: Math.min(chipRow.implicitWidth + 16, 420)
    height: 26
    radius: 8
    color: failed ? (dark ? "#3b1111" : "#fee2e2") : (dark ? "#1c1c27" : "#f4f4f5")
    border.color: failed ? "#ef4444" : (dark ? "#2a2a36" : "#e4e4e7")

    Row {
        id: chipRow
        anchors.verticalCenter: parent.verticalCenter
        x: 8
        spacing: 6

        Text {
            textFormat: Text.PlainText
            text: chip.failed ? "⚠" : "📎"
            color: "#ef4444"
            font.pixelSize: 12
        }

        Text {
            objectName: "attachmentName"
            textFormat: Text.PlainText
            text: chip.name
            elide: Text.ElideMiddle
            width: Math.min(implicitWidth, 200)
            color: chip.textColour
            font.pixelSize: 12
        }

        Text {
            objectName: "attachmentDetail"
            textFormat: Text.PlainText
            text: chip.failed ? chip.error : chip.phase === "uploading" ? chip.uploadingLabel : Format.fileSizeText(chip.size)
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 180)
            color: chip.failed ? "#ef4444" : chip.mutedColour
            font.pixelSize: 11
        }

        Text {
            objectName: "attachmentRemove"
            visible: chip.removable
            textFormat: Text.PlainText
            text: "✕"
            color: removeMouse.containsMouse ? "#ef4444" : chip.mutedColour
            font.pixelSize: 11

            MouseArea {
                id: removeMouse
                anchors.fill: parent
                anchors.margins: -4
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: chip.removeRequested()
            }
        }
    }
}
