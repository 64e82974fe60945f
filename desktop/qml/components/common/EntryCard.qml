// One entry of a built-in list as a card of a grid: tile and badge, title, text, a footer and a button.
import QtQuick
import QtQuick.Layouts

Card {
    id: card

    property string emoji: ""
    property string icon: ""
    property color tint: "#7c3aed"
    property string title: ""
    property string description: ""
    property string footer: ""
    property string badge: ""
    property color badgeTint: "#10b981"
    property string buttonLabel: ""
    property string buttonIcon: ""
    property bool buttonPrimary: false

    signal activated

    implicitHeight: layout.implicitHeight + 32

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            Layout.fillWidth: true

            GlyphTile {
                rootObj: card.rootObj
                emoji: card.emoji
                icon: card.icon
                tint: card.tint
            }

            Item {
                Layout.fillWidth: true
            }

            Badge {
                Layout.alignment: Qt.AlignTop
                visible: card.badge !== ""
                rootObj: card.rootObj
                text: card.badge
                tint: card.badgeTint
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: card.title
            elide: Text.ElideRight
            color: card.rootObj.theme.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            text: card.description
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: card.rootObj.theme.textSecondary
            font.pixelSize: 12
            lineHeight: 1.15
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 2

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.footer
                elide: Text.ElideRight
                color: card.rootObj.theme.textMuted
                font.pixelSize: 11
            }

            ActionButton {
                objectName: "entryButton"
                visible: card.buttonLabel !== ""
                rootObj: card.rootObj
                compact: true
                primary: card.buttonPrimary
                icon: card.buttonIcon
                label: card.buttonLabel
                onClicked: card.activated()
            }
        }
    }
}
