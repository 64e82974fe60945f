// A small menu of rows (icon, title, tag or badge, description) that reports the chosen row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: menu

    required property var rootObj
    property var entries: []
    property string checkedKey: ""
    property int menuWidth: 260
    readonly property bool dark: rootObj.darkTheme

    signal triggered(var entry)

    width: menuWidth
    padding: 6
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    background: Rectangle {
        radius: 12
        color: menu.dark ? "#16161f" : "#ffffff"
        border.color: menu.dark ? "#2a2a36" : "#e4e4e7"
    }

    contentItem: Column {
        spacing: 2

        Repeater {
            model: menu.entries

            delegate: Item {
                id: row
                required property var modelData
                readonly property bool separator: modelData.separator === true
                readonly property bool checked: menu.checkedKey !== "" && modelData.key === menu.checkedKey
                width: menu.availableWidth
                // A description wraps onto more lines instead of being cut off.
                height: separator ? 9 : Math.max(modelData.description ? 50 : 34, rowText.implicitHeight + 16)

                Rectangle {
                    visible: row.separator
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: menu.dark ? "#2a2a36" : "#ececed"
                }

                Rectangle {
                    visible: !row.separator
                    anchors.fill: parent
                    radius: 8
                    color: rowMouse.containsMouse ? (menu.dark ? "#1f1f2b" : "#f4f4f7") : row.checked ? (menu.dark ? "#1a1728" : "#f7f5ff") : "transparent"

                    Icon {
                        id: rowIcon
                        visible: !!row.modelData.icon
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        name: row.modelData.icon ? row.modelData.icon : "dots"
                        color: row.checked ? "#7c3aed" : (menu.dark ? "#9d9da8" : "#6e6e78")
                    }

                    Column {
                        id: rowText
                        anchors.left: rowIcon.visible ? rowIcon.right : parent.left
                        anchors.leftMargin: 10
                        anchors.right: trailing.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        Row {
                            spacing: 8

                            Text {
                                textFormat: Text.PlainText
                                text: row.modelData.title ? row.modelData.title : ""
                                color: menu.dark ? "#f0f0f5" : "#18181b"
                                font.pixelSize: 13
                                font.weight: row.checked ? Font.DemiBold : Font.Normal
                            }

                            Rectangle {
                                visible: !!row.modelData.tag
                                anchors.verticalCenter: parent.verticalCenter
                                width: tagText.implicitWidth + 10
                                height: 17
                                radius: 5
                                color: menu.dark ? "#1e1a2e" : "#f5f3ff"

                                Text {
                                    id: tagText
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: row.modelData.tag ? row.modelData.tag : ""
                                    color: "#7c3aed"
                                    font.pixelSize: 11
                                    font.weight: Font.Medium
                                }
                            }
                        }

                        Text {
                            objectName: "menuDescription"
                            textFormat: Text.PlainText
                            visible: !!row.modelData.description
                            width: parent.width
                            text: row.modelData.description ? row.modelData.description : ""
                            wrapMode: Text.Wrap
                            color: menu.dark ? "#9d9da8" : "#6e6e78"
                            font.pixelSize: 12
                        }
                    }

                    Row {
                        id: trailing
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6

                        Text {
                            textFormat: Text.PlainText
                            visible: !!row.modelData.badge
                            text: row.modelData.badge ? row.modelData.badge : ""
                            color: menu.dark ? "#686877" : "#9999a4"
                            font.pixelSize: 12
                        }

                        Icon {
                            visible: row.checked
                            width: 14
                            height: 14
                            name: "check"
                            color: "#7c3aed"
                        }
                    }

                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            menu.close();
                            menu.triggered(row.modelData);
                        }
                    }
                }
            }
        }
    }
}
