// What a page shows when it has nothing yet: a glyph in a soft tile, a title, a line and a button.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: empty

    required property var rootObj
    property string icon: "sparkle"
    property string title: ""
    property string text: ""
    property string buttonLabel: ""
    property string buttonIcon: "plus"

    signal activated

    spacing: 10

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: 6
        width: 64
        height: 64
        radius: 18
        color: empty.rootObj.darkTheme ? "#1e1a2e" : "#f5f3ff"
        border.color: empty.rootObj.darkTheme ? "#2e2650" : "#ede9fe"

        Icon {
            anchors.centerIn: parent
            width: 28
            height: 28
            name: empty.icon
            color: "#7c3aed"
        }
    }

    Text {
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignHCenter
        text: empty.title
        visible: text !== ""
        color: empty.rootObj.theme.textPrimary
        font.pixelSize: 17
        font.weight: Font.DemiBold
    }

    Text {
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 420
        text: empty.text
        visible: text !== ""
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: empty.rootObj.theme.textSecondary
        font.pixelSize: 13
    }

    ActionButton {
        objectName: "emptyStateButton"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        visible: empty.buttonLabel !== ""
        rootObj: empty.rootObj
        primary: true
        icon: empty.buttonIcon
        label: empty.buttonLabel
        onClicked: empty.activated()
    }
}
