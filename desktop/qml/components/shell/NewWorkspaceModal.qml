// The dialog that creates a local workspace: folder, name, icon, colour and the index switch.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import "../common"

Popup {
    id: modal

    required property var rootObj
    property string folder: "D:/zinth"
    property int iconIndex: 0
    property int colourIndex: 0
    property bool indexWorkspace: true
    readonly property bool dark: rootObj.darkTheme
    readonly property var icons: ["📁", "🚀", "💡", "🧪", "🎨", "📚", "🛠️", "🌐", "📦", "🔒", "⚡", "🧠", "🎯", "🌻"]
    readonly property var colours: ["#1a5d44", "#7c3aed", "#2563eb", "#0891b2", "#10b981", "#65a30d", "#f59e0b", "#ea580c", "#ef4444", "#db2777", "#9333ea", "#475569", "#0f766e", "#a16207"]

    signal workspaceCreated(string name, string folder, string icon, string colour)

    function lastPathElement(path) {
        var parts = String(path).split(/[\/\\]/).filter(function (p) {
            return p !== "";
        });
        return parts.length > 0 ? parts[parts.length - 1] : "";
    }

    function create() {
        var name = nameField.text.trim();
        workspaceCreated(name !== "" ? name : "zinth", folder, "folder", colours[colourIndex]);
        close();
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 520
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onOpened: nameField.text = ""

    Overlay.modal: Rectangle {
        color: modal.dark ? "#99000000" : "#4d000000"
    }

    background: Rectangle {
        radius: 14
        color: modal.dark ? "#14141c" : "#ffffff"
        border.color: modal.dark ? "#23232e" : "#e4e4e7"
    }

    FolderDialog {
        id: folderDialog
        title: "Klasör Seç"
        onAccepted: {
            var path = decodeURIComponent(String(selectedFolder).replace(/^file:\/\/\//, "").replace(/^file:\/\//, ""));
            modal.folder = path;
            nameField.text = modal.lastPathElement(path);
        }
    }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        property bool dark: false
        color: dark ? "#9d9da8" : "#52525b"
        font.pixelSize: 12
        font.weight: Font.Medium
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            textFormat: Text.PlainText
            text: "New workspace"
            color: modal.dark ? "#f0f0f5" : "#18181b"
            font.pixelSize: 17
            font.weight: Font.Bold
        }

        FieldLabel {
            dark: modal.dark
            text: "Location"
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            radius: 9
            color: modal.dark ? "#0f0f16" : "#fafafa"
            border.color: modal.dark ? "#2a2a36" : "#e4e4e7"

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Icon {
                    width: 16
                    height: 16
                    name: "desktop"
                    color: modal.dark ? "#9d9da8" : "#6e6e78"
                }

                Text {
                    textFormat: Text.PlainText
                    text: "This computer"
                    color: modal.dark ? "#f0f0f5" : "#18181b"
                    font.pixelSize: 13
                }
            }
        }

        FieldLabel {
            dark: modal.dark
            text: "Source folder"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 38
                radius: 9
                color: modal.dark ? "#0f0f16" : "#fafafa"
                border.color: modal.dark ? "#2a2a36" : "#e4e4e7"

                Text {
                    textFormat: Text.PlainText
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    verticalAlignment: Text.AlignVCenter
                    text: modal.folder
                    elide: Text.ElideMiddle
                    color: modal.dark ? "#f0f0f5" : "#18181b"
                    font.pixelSize: 13
                }
            }

            DialogButton {
                objectName: "browseButton"
                rootObj: modal.rootObj
                label: "Browse..."
                onClicked: folderDialog.open()
            }
        }

        FieldLabel {
            dark: modal.dark
            text: "Workspace name"
        }

        TextField {
            id: nameField
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            leftPadding: 12
            placeholderText: "Enter a name..."
            color: modal.dark ? "#f0f0f5" : "#18181b"
            placeholderTextColor: modal.dark ? "#686877" : "#9999a4"
            background: Rectangle {
                radius: 9
                color: modal.dark ? "#0f0f16" : "#fafafa"
                border.color: nameField.activeFocus ? "#7c3aed" : (modal.dark ? "#2a2a36" : "#e4e4e7")
            }
        }

        FieldLabel {
            dark: modal.dark
            text: "Icon"
        }

        Flow {
            Layout.fillWidth: true
            spacing: 6

            Repeater {
                model: modal.icons

                delegate: Rectangle {
                    required property int index
                    required property string modelData
                    width: 30
                    height: 30
                    radius: 8
                    color: modal.iconIndex === index ? (modal.dark ? "#1e1a2e" : "#f5f3ff") : "transparent"
                    border.color: modal.iconIndex === index ? "#7c3aed" : (modal.dark ? "#23232e" : "#ececed")

                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: parent.modelData
                        font.pixelSize: 15
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: modal.iconIndex = parent.index
                    }
                }
            }
        }

        FieldLabel {
            dark: modal.dark
            text: "Colour"
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: modal.colours

                delegate: Rectangle {
                    required property int index
                    required property string modelData
                    width: 24
                    height: 24
                    radius: 12
                    color: modelData
                    border.width: modal.colourIndex === index ? 2 : 0
                    border.color: modal.dark ? "#ffffff" : "#18181b"

                    MouseArea {
                        anchors.fill: parent
                        onClicked: modal.colourIndex = parent.index
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Index this workspace for search"
                color: modal.dark ? "#f0f0f5" : "#18181b"
                font.pixelSize: 13
            }

            ToggleSwitch {
                objectName: "indexSwitch"
                rootObj: modal.rootObj
                checked: modal.indexWorkspace
                onToggled: function (value) {
                    modal.indexWorkspace = value;
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            DialogButton {
                objectName: "cancelButton"
                rootObj: modal.rootObj
                label: "Cancel"
                onClicked: modal.close()
            }

            DialogButton {
                id: createButton
                objectName: "createButton"
                rootObj: modal.rootObj
                label: "Create"
                primary: true
                onClicked: modal.create()
            }
        }
    }
}
