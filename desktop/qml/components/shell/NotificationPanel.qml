// The list of notifications raised by views, opened from the bell in the title bar.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: panel

    required property var rootObj

    width: 340
    height: Math.min(420, header.height + Math.max(72, list.contentHeight) + 24)
    padding: 12
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    background: Rectangle {
        color: panel.rootObj.theme.surfaceColor
        border.color: panel.rootObj.theme.borderColor
        radius: 12
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            id: header
            Layout.fillWidth: true

            Text {
                textFormat: Text.PlainText
                text: "Bildirimler"
                color: panel.rootObj.theme.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }

            Text {
                textFormat: Text.PlainText
                text: panel.rootObj.notifications.count + " kayıt"
                color: panel.rootObj.theme.textMuted
                font.pixelSize: 12
            }
        }

        Text {
            textFormat: Text.PlainText
            visible: panel.rootObj.notifications.count === 0
            text: "Henüz bildirim yok."
            color: panel.rootObj.theme.textMuted
            font.pixelSize: 13
            Layout.fillWidth: true
            Layout.topMargin: 18
            horizontalAlignment: Text.AlignHCenter
        }

        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: count > 0
            clip: true
            spacing: 6
            model: panel.rootObj.notifications

            delegate: Rectangle {
                id: row
                required property string text
                required property string level
                required property string time
                width: ListView.view.width
                height: rowText.implicitHeight + 18
                radius: 8
                color: panel.rootObj.theme.surfaceHover

                Rectangle {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: row.level === "success" ? panel.rootObj.theme.success : row.level === "error" ? panel.rootObj.theme.danger : row.level === "warning" ? panel.rootObj.theme.warning : panel.rootObj.theme.accent
                }

                Text {
                    id: rowText
                    textFormat: Text.PlainText
                    x: 26
                    width: parent.width - 26 - timeText.width - 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.text
                    wrapMode: Text.Wrap
                    color: panel.rootObj.theme.textPrimary
                    font.pixelSize: 13
                }

                Text {
                    id: timeText
                    textFormat: Text.PlainText
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.time
                    color: panel.rootObj.theme.textMuted
                    font.pixelSize: 11
                }
            }
        }
    }
}
