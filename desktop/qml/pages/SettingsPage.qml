// The settings page: for now the lasting choices of the window, language and theme.
import QtQuick
import QtQuick.Layouts
import "../components"

StandInPage {
    id: page

    title: "Settings"
    subtitle: "Appearance & Themes"
    icon: "gear"

    Text {
        text: page.rootObj.t("language")
        color: page.rootObj.textPrimary
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    Flow {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: page.rootObj.languages

            delegate: Rectangle {
                id: tile
                required property var modelData
                readonly property bool current: page.rootObj.appLanguage === modelData.code
                width: 132
                height: 40
                radius: 9
                color: current ? (page.rootObj.darkTheme ? "#1e1a2e" : "#f5f3ff") : (tileMouse.containsMouse ? page.rootObj.surfaceHover : page.rootObj.surfaceColor)
                border.color: current ? "#7c3aed" : page.rootObj.borderColor

                Text {
                    anchors.centerIn: parent
                    text: tile.modelData.flag + "  " + tile.modelData.name
                    color: page.rootObj.textPrimary
                    font.pixelSize: 13
                }

                MouseArea {
                    id: tileMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.rootObj.setLanguage(tile.modelData.code)
                }
            }
        }
    }

    Text {
        Layout.topMargin: 10
        text: page.rootObj.t("theme")
        color: page.rootObj.textPrimary
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    Row {
        spacing: 8

        HeaderButton {
            rootObj: page.rootObj
            icon: page.rootObj.darkTheme ? "moon" : "sun"
            label: page.rootObj.darkTheme ? "Pure Dark (Saf Siyah)" : "Pure Light (Saf Beyaz)"
            onClicked: page.rootObj.toggleTheme()
        }

        HeaderButton {
            rootObj: page.rootObj
            icon: "layers"
            label: "Open Design Systems..."
            onClicked: page.rootObj.openDesignModal()
        }
    }
}
