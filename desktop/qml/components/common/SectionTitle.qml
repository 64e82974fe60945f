// The heading of a group of content on a page, with an optional count or note at the right.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: section

    required property var rootObj
    property string text: ""
    property string note: ""

    spacing: 8

    Text {
        textFormat: Text.PlainText
        text: section.text
        color: section.rootObj.theme.textPrimary
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }

    Text {
        textFormat: Text.PlainText
        visible: section.note !== ""
        text: section.note
        color: section.rootObj.theme.textMuted
        font.pixelSize: 12
    }

    Item {
        Layout.fillWidth: true
    }
}
