// The frame of a page whose full content has not been built yet: its title, a line and a way back.
import QtQuick
import QtQuick.Layouts

Item {
    id: page

    property string token: ""
    property var user: null
    required property var rootObj
    property string title: ""
    property string subtitle: ""
    property string icon: "layers"
    default property alias extra: extraColumn.data

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 36
        spacing: 10

        Row {
            spacing: 12

            Rectangle {
                width: 40
                height: 40
                radius: 11
                color: page.rootObj.darkTheme ? "#1e1a2e" : "#f5f3ff"

                Icon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    name: page.icon
                    color: "#7c3aed"
                }
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3

                Text {
                    text: page.title
                    color: page.rootObj.textPrimary
                    font.pixelSize: 22
                    font.weight: Font.Bold
                }

                Text {
                    text: page.subtitle
                    color: page.rootObj.textSecondary
                    font.pixelSize: 13
                }
            }
        }

        ColumnLayout {
            id: extraColumn
            Layout.fillWidth: true
            Layout.topMargin: 18
            spacing: 12
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
