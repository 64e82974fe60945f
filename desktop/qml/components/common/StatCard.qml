// One dashboard figure: a label with a glyph, the shortened number and a hint below it.
import QtQuick
import QtQuick.Layouts

Card {
    id: card

    property string label: ""
    property string value: "0"
    property string hint: ""
    property string icon: "chart"
    property color tint: "#7c3aed"

    implicitHeight: 124

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.label
                elide: Text.ElideRight
                color: card.rootObj.theme.textSecondary
                font.pixelSize: 13
                font.weight: Font.Medium
            }

            GlyphTile {
                rootObj: card.rootObj
                icon: card.icon
                tint: card.tint
                size: 30
            }
        }

        Text {
            objectName: "statValue"
            textFormat: Text.PlainText
            text: card.value
            color: card.rootObj.theme.textPrimary
            font.pixelSize: 30
            font.weight: Font.Bold
            font.letterSpacing: -0.5
        }

        Text {
            textFormat: Text.PlainText
            text: card.hint
            color: card.rootObj.theme.textMuted
            font.pixelSize: 12
        }
    }
}
