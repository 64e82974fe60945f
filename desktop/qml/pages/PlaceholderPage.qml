// A page for features announced by name: the stored title and description and a way home.
import QtQuick
import QtQuick.Layouts
import "../components/common"
Item {
    id: page

    required property var rootObj
    property string title: ""
    property string description: ""

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 520)
        spacing: 12

        Icon {
            Layout.alignment: Qt.AlignHCenter
            width: 44
            height: 44
            name: "sparkle"
            color: "#7c3aed"
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.title
            wrapMode: Text.Wrap
            color: page.rootObj.theme.textPrimary
            font.pixelSize: 22
            font.weight: Font.Bold
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.description
            wrapMode: Text.Wrap
            color: page.rootObj.theme.textSecondary
            font.pixelSize: 14
        }

        HeaderButton {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            rootObj: page.rootObj
            icon: "home"
            label: "Ana Sayfaya dön"
            onClicked: page.rootObj.navigate("home")
        }
    }
}
