// The greeting of the home page and of an empty chat: an illustration, the title and the prompt line.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: hero

    required property var rootObj
    readonly property bool dark: rootObj.darkTheme
    readonly property bool coding: rootObj.appMode === "coding"

    spacing: 14

    // The picture follows the mode; each drawing repaints itself when the theme changes.
    Item {
        objectName: "heroArt"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: hero.coding ? 170 : 80
        Layout.preferredHeight: 72

        CodingIllustration {
            objectName: "codingArt"
            anchors.fill: parent
            visible: hero.coding
            dark: hero.dark
        }

        GeneralIllustration {
            objectName: "generalArt"
            anchors.fill: parent
            visible: !hero.coding
            dark: hero.dark
        }
    }

    Text {
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignHCenter
        text: "Beyond Coding"
        color: hero.rootObj.theme.textPrimary
        font.pixelSize: 34
        font.weight: Font.Bold
        font.letterSpacing: -0.5
    }

    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 8

        Text {
            textFormat: Text.PlainText
            visible: text !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: hero.rootObj.t("what_can")
            color: hero.rootObj.theme.textSecondary
            font.pixelSize: 17
        }

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: pillText.implicitWidth + 22
            height: 28
            radius: 14
            color: pillMouse.containsMouse ? (hero.dark ? "#241d3d" : "#ede9fe") : (hero.dark ? "#1d1838" : "#f5f3ff")
            border.color: hero.dark ? "#3b2f6b" : "#ddd6fe"

            Text {
                id: pillText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "ZINTH ▾"
                color: "#7c3aed"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }

            MouseArea {
                id: pillMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: hero.rootObj.showToast("ZINTH v2.0 Ultra-Low Latency Engine", false)
            }
        }

        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: hero.rootObj.t("help_build")
            color: hero.rootObj.theme.textSecondary
            font.pixelSize: 17
        }
    }
}
