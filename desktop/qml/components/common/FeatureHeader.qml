// The large header of a product page: a title in one or two lines (the second in violet), a line and actions.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: header

    required property var rootObj
    property string title: ""
    property string accentTitle: ""
    property string subtitle: ""
    property bool refreshable: true
    property alias actions: actionRow.data

    signal refresh

    spacing: 16

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: header.title
            wrapMode: Text.Wrap
            color: header.rootObj.theme.textPrimary
            font.pixelSize: header.accentTitle !== "" ? 30 : 26
            font.weight: Font.Bold
            font.letterSpacing: -0.6
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: header.accentTitle !== ""
            text: header.accentTitle
            color: "#7c3aed"
            font.pixelSize: 30
            font.weight: Font.Bold
            font.letterSpacing: -0.6
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.topMargin: 6
            visible: text !== ""
            text: header.subtitle
            wrapMode: Text.Wrap
            color: header.rootObj.theme.textSecondary
            font.pixelSize: 13
        }
    }

    Row {
        id: actionRow
        Layout.alignment: Qt.AlignTop
        spacing: 8
    }

    IconButton {
        objectName: "refreshButton"
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 34
        Layout.preferredHeight: 34
        visible: header.refreshable
        rootObj: header.rootObj
        icon: "refresh"
        radius: 9
        border.color: header.rootObj.theme.borderColor
        onClicked: header.refresh()
    }
}
