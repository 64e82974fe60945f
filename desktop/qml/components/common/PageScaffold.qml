// The frame of a content page: a header with glyph, title, line and actions over a scrolling column.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: page

    property string token: ""
    property var user: null
    required property var rootObj
    property string title: ""
    property string subtitle: ""
    property string icon: "layers"
    property int contentMaxWidth: 1040
    property bool showHeader: true
    default property alias content: body.data
    property alias actions: actionRow.data
    property alias flickable: flick

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 80
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.round((flick.width - width) / 2)
            y: 36
            width: Math.min(flick.width - 80, page.contentMaxWidth)
            spacing: 24

            RowLayout {
                Layout.fillWidth: true
                visible: page.showHeader
                spacing: 14

                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    width: 44
                    height: 44
                    radius: 12
                    color: page.rootObj.darkTheme ? "#1e1a2e" : "#f5f3ff"
                    border.color: page.rootObj.darkTheme ? "#2e2650" : "#ede9fe"

                    Icon {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        name: page.icon
                        color: "#7c3aed"
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: page.title
                        elide: Text.ElideRight
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 24
                        font.weight: Font.Bold
                        font.letterSpacing: -0.3
                    }

                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: page.subtitle
                        wrapMode: Text.Wrap
                        color: page.rootObj.theme.textSecondary
                        font.pixelSize: 13
                    }
                }

                Row {
                    id: actionRow
                    Layout.alignment: Qt.AlignTop
                    spacing: 8
                }
            }

            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 16
            }
        }
    }
}
