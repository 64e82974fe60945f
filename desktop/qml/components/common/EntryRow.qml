// One entry of a built-in list as a wide row: tile, title with badges, a line of text, and a button.
import QtQuick
import QtQuick.Layouts

Card {
    id: row

    property string emoji: ""
    property string icon: ""
    property color tint: "#7c3aed"
    property string title: ""
    property string description: ""
    property string meta: ""
    property var badges: []
    property string buttonLabel: ""
    property string buttonIcon: ""
    property bool buttonPrimary: false
    property bool clickable: false

    signal activated
    signal clicked

    implicitHeight: Math.max(72, layout.implicitHeight + 28)
    hoverable: clickable

    MouseArea {
        anchors.fill: parent
        enabled: row.clickable
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 14

        GlyphTile {
            rootObj: row.rootObj
            emoji: row.emoji
            icon: row.icon
            tint: row.tint
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                spacing: 8

                Text {
                    textFormat: Text.PlainText
                    text: row.title
                    color: row.rootObj.theme.textPrimary
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }

                Repeater {
                    model: row.badges

                    delegate: Badge {
                        required property var modelData
                        rootObj: row.rootObj
                        text: modelData.text
                        tint: modelData.tint ? modelData.tint : "#7c3aed"
                    }
                }
            }

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                text: row.description
                elide: Text.ElideRight
                color: row.rootObj.theme.textSecondary
                font.pixelSize: 12
            }
        }

        Text {
            textFormat: Text.PlainText
            visible: row.meta !== ""
            text: row.meta
            color: row.rootObj.theme.textMuted
            font.pixelSize: 12
        }

        ActionButton {
            objectName: "entryButton"
            visible: row.buttonLabel !== ""
            rootObj: row.rootObj
            compact: true
            primary: row.buttonPrimary
            icon: row.buttonIcon
            label: row.buttonLabel
            onClicked: row.activated()
        }
    }
}
