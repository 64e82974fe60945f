// A gallery of named palettes; choosing one marks it active without recolouring the window.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"

Popup {
    id: modal

    required property var rootObj
    property string activeName: "Meridian"
    readonly property bool dark: rootObj.darkTheme
    readonly property var palettes: [
        {
            "name": "Meridian",
            "description": "Violet accents on calm neutrals; the ZINTH default.",
            "colours": ["#7c3aed", "#18181b", "#f4f4f5"]
        },
        {
            "name": "Forest",
            "description": "Deep greens for long focused sessions.",
            "colours": ["#1a5d44", "#0f2a20", "#e7f3ee"]
        },
        {
            "name": "Harbor",
            "description": "Cool blues with crisp contrast.",
            "colours": ["#2563eb", "#0b1f3a", "#e8f0fe"]
        },
        {
            "name": "Ember",
            "description": "Warm oranges for energetic work.",
            "colours": ["#ea580c", "#2b1306", "#fff1e6"]
        },
        {
            "name": "Rosewood",
            "description": "Soft pinks over dark plum.",
            "colours": ["#db2777", "#2a0d1c", "#fde7f1"]
        },
        {
            "name": "Graphite",
            "description": "Monochrome for distraction-free reading.",
            "colours": ["#475569", "#0f172a", "#f1f5f9"]
        },
        {
            "name": "Lagoon",
            "description": "Teal and aqua, light and airy.",
            "colours": ["#0891b2", "#052e36", "#e0f7fa"]
        },
        {
            "name": "Saffron",
            "description": "Golden yellows with earthy browns.",
            "colours": ["#f59e0b", "#2d1f05", "#fef6e4"]
        },
        {
            "name": "Aurora",
            "description": "Green-to-violet gradients of the night sky.",
            "colours": ["#10b981", "#1e1b4b", "#ecfdf5"]
        }
    ]

    function choose(name) {
        activeName = name;
        rootObj.showToast("Tasarım Sistemi uygulandı: " + name, false);
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 560
    height: Math.min(600, parent ? parent.height - 80 : 600)
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle {
        color: modal.dark ? "#99000000" : "#4d000000"
    }

    background: Rectangle {
        radius: 14
        color: modal.dark ? "#14141c" : "#ffffff"
        border.color: modal.dark ? "#23232e" : "#e4e4e7"
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Design Systems"
                color: modal.dark ? "#f0f0f5" : "#18181b"
                font.pixelSize: 17
                font.weight: Font.Bold
            }

            IconButton {
                rootObj: modal.rootObj
                icon: "x"
                onClicked: modal.close()
            }
        }

        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: modal.palettes

            delegate: Rectangle {
                id: row
                required property var modelData
                readonly property bool active: modal.activeName === modelData.name
                width: ListView.view.width
                height: 62
                radius: 10
                color: rowMouse.containsMouse ? (modal.dark ? "#1a1a24" : "#f4f4f7") : "transparent"
                border.color: active ? "#7c3aed" : (modal.dark ? "#23232e" : "#ececed")
                border.width: active ? 1.5 : 1

                Row {
                    id: swatches
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: -6

                    Repeater {
                        model: row.modelData.colours

                        delegate: Rectangle {
                            required property string modelData
                            width: 24
                            height: 24
                            radius: 12
                            color: modelData
                            border.color: modal.dark ? "#14141c" : "#ffffff"
                            border.width: 2
                        }
                    }
                }

                Column {
                    anchors.left: swatches.right
                    anchors.leftMargin: 16
                    anchors.right: badge.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3

                    Text {
                        textFormat: Text.PlainText
                        text: row.modelData.name
                        color: modal.dark ? "#f0f0f5" : "#18181b"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }

                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: row.modelData.description
                        elide: Text.ElideRight
                        color: modal.dark ? "#9d9da8" : "#6e6e78"
                        font.pixelSize: 12
                    }
                }

                Rectangle {
                    id: badge
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.active
                    width: activeText.implicitWidth + 14
                    height: 22
                    radius: 11
                    color: modal.dark ? "#1e1a2e" : "#f5f3ff"

                    Text {
                        id: activeText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: "Active"
                        color: "#7c3aed"
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }

                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: modal.choose(row.modelData.name)
                }
            }
        }
    }
}
