// The message composer card: text, attachments by name, tool menus, security and model pills, send.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import "../common"

Rectangle {
    id: composer

    required property var rootObj
    property alias text: input.text
    property alias textArea: input
    property alias securityMenu: securityMenu
    property var attachedFiles: []
    property string securityMode: "ask"
    readonly property string selectedModelName: rootObj.selectedModel
    property bool isDictating: false
    property bool busy: false
    readonly property bool dark: rootObj.darkTheme
    readonly property bool hasText: input.text.trim() !== ""
    readonly property var modelEntries: [
        {
            "key": "AUTO",
            "title": "AUTO",
            "tag": "Akıllı / Tavsiye",
            "description": "En uygun modeli otomatik seçer"
        },
        {
            "key": "ZINTH-1",
            "title": "ZINTH-1",
            "tag": "Dengeli",
            "description": "Genel amaçlı günlük analiz ve sohbet"
        },
        {
            "key": "ZINTH-1 Fast",
            "title": "ZINTH-1 Fast",
            "tag": "Ultra Hızlı",
            "description": "Anında yanıt ve düşük gecikme"
        },
        {
            "key": "ZINTH-1 Coder",
            "title": "ZINTH-1 Coder",
            "tag": "Kodlama",
            "description": "Yazılım geliştirme ve mimari"
        },
        {
            "key": "ZINTH-1 Reasoning",
            "title": "ZINTH-1 Reasoning",
            "tag": "Derin Düşünme",
            "description": "Karmaşık mantık ve matematik"
        }
    ]
    readonly property var securityIcons: ({
            "ask": "shield",
            "auto": "check",
            "full": "bolt"
        })
    readonly property var securityKeys: ({
            "ask": "ask_every_time",
            "auto": "auto_approve",
            "full": "full_access"
        })

    signal send(string messageText)
    // When set, called with the message instead of emitting send; the text and the attachments are
    // cleared only when it returns true.
    property var acceptSend: null
    // Where the composer sits under a conversation: function(toEnd) that scrolls it to its first or
    // last message, for Ctrl+Home and Ctrl+End, which the text field would otherwise keep for itself.
    property var scrollConversation: null

    function setText(value) {
        input.text = value;
        input.cursorPosition = input.length;
        input.forceActiveFocus();
    }

    function insertText(value) {
        var at = input.cursorPosition;
        input.insert(at, value);
        input.cursorPosition = at + value.length;
        input.forceActiveFocus();
    }

    function submit() {
        var message = input.text.trim();
        if (message === "" || busy)
            return;
        if (attachedFiles.length > 0) {
            var prefix = "";
            for (var i = 0; i < attachedFiles.length; ++i)
                prefix += "📎 " + attachedFiles[i].name + "\n";
            message = prefix + "\n" + message;
        }
        if (acceptSend) {
            if (acceptSend(message) !== true)
                return;
        } else {
            send(message);
        }
        attachedFiles = [];
        input.text = "";
    }

    function addFile(url, name) {
        var files = attachedFiles.slice();
        files.push({
            "url": String(url),
            "name": name
        });
        attachedFiles = files;
    }

    function removeFile(index) {
        if (index < 0 || index >= attachedFiles.length)
            return;
        var files = attachedFiles.slice();
        files.splice(index, 1);
        attachedFiles = files;
    }

    // The last element of a path or file URL, split at both kinds of separator.
    function lastPathElement(url) {
        var text = String(url);
        var parts = text.split(/[\/\\]/).filter(function (p) {
            return p !== "";
        });
        var last = parts.length > 0 ? parts[parts.length - 1] : text;
        try {
            return decodeURIComponent(last);
        } catch (e) {
            return last;
        }
    }

    function toggleDictation() {
        isDictating = !isDictating;
        rootObj.showToast(isDictating ? "Sesli dikte aktif..." : "Sesli dikte durduruldu", false);
    }

    implicitHeight: column.implicitHeight + 20
    radius: 18
    color: dark ? "#12121a" : "#ffffff"
    border.color: input.activeFocus ? "#1a5d44" : (dark ? "#262632" : "#e4e4e7")
    border.width: input.activeFocus ? 1.5 : 1

    FileDialog {
        id: fileDialog
        title: "Dosya Ekle"
        onAccepted: composer.addFile(selectedFile, composer.lastPathElement(selectedFile))
    }

    FolderDialog {
        id: folderDialog
        title: "Klasör Ekle"
        onAccepted: composer.addFile(selectedFolder, composer.lastPathElement(selectedFolder) + "/")
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 14
        anchors.rightMargin: 12
        spacing: 6

        Flow {
            Layout.fillWidth: true
            visible: composer.attachedFiles.length > 0
            spacing: 6

            Repeater {
                model: composer.attachedFiles

                delegate: Rectangle {
                    id: chip
                    required property int index
                    required property var modelData
                    width: chipRow.implicitWidth + 16
                    height: 26
                    radius: 8
                    color: composer.dark ? "#1c1c27" : "#f4f4f5"
                    border.color: composer.dark ? "#2a2a36" : "#e4e4e7"

                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 6

                        Text {
                            textFormat: Text.PlainText
                            text: "📎"
                            font.pixelSize: 12
                        }

                        Text {
                            textFormat: Text.PlainText
                            text: chip.modelData.name
                            color: composer.rootObj.theme.textPrimary
                            font.pixelSize: 12
                        }

                        Text {
                            textFormat: Text.PlainText
                            text: "✕"
                            color: removeMouse.containsMouse ? "#ef4444" : composer.rootObj.theme.textMuted
                            font.pixelSize: 11

                            MouseArea {
                                id: removeMouse
                                anchors.fill: parent
                                anchors.margins: -4
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: composer.removeFile(chip.index)
                            }
                        }
                    }
                }
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(input.implicitHeight, 48), 220)

            TextArea {
                id: input
                placeholderText: composer.rootObj.t("dictate_placeholder")
                wrapMode: TextArea.Wrap
                color: composer.rootObj.theme.textPrimary
                placeholderTextColor: composer.rootObj.theme.textMuted
                selectionColor: "#7c3aed"
                font.pixelSize: 14
                leftPadding: 2
                rightPadding: 2
                topPadding: 6
                bottomPadding: 6
                background: null

                Keys.onPressed: function (event) {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !(event.modifiers & Qt.ShiftModifier)) {
                        event.accepted = true;
                        composer.submit();
                    } else if (event.key === Qt.Key_Backtab) {
                        // The shortcut the tools menu shows for a plan.
                        event.accepted = true;
                        composer.insertText("/plan ");
                    } else if ((event.key === Qt.Key_Home || event.key === Qt.Key_End) && (event.modifiers & Qt.ControlModifier) && composer.scrollConversation) {
                        event.accepted = true;
                        composer.scrollConversation(event.key === Qt.Key_End);
                    } else if (event.key === Qt.Key_Tab) {
                        // Tab leaves the field for the controls around it instead of typing a tab.
                        event.accepted = true;
                        var next = input.nextItemInFocusChain(true);
                        if (next)
                            next.forceActiveFocus(Qt.TabFocusReason);
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Rectangle {
                id: plusButton
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                radius: 15
                color: plusMouse.containsMouse || toolsMenu.opened ? composer.rootObj.theme.surfaceHover : "transparent"
                border.color: composer.rootObj.theme.borderColor

                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: toolsMenu.opened ? "✕" : "+"
                    color: composer.rootObj.theme.textSecondary
                    font.pixelSize: toolsMenu.opened ? 12 : 17
                }

                MouseArea {
                    id: plusMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: toolsMenu.opened ? toolsMenu.close() : toolsMenu.open()
                }

                MenuPopup {
                    id: toolsMenu
                    rootObj: composer.rootObj
                    y: -height - 8
                    entries: [
                        {
                            "key": "goal",
                            "icon": "rocket",
                            "title": "Goal",
                            "badge": "/goal"
                        },
                        {
                            "key": "plan",
                            "icon": "layers",
                            "title": "Plan",
                            "badge": "Shift+Tab"
                        },
                        {
                            "key": "ppt",
                            "icon": "chart",
                            "title": "PPT"
                        },
                        {
                            "key": "sites",
                            "icon": "globe",
                            "title": "Sites"
                        },
                        {
                            "separator": true
                        },
                        {
                            "key": "chats",
                            "icon": "clock",
                            "title": composer.rootObj.t("task_history")
                        },
                        {
                            "key": "plugins",
                            "icon": "puzzle",
                            "title": composer.rootObj.t("plugins")
                        },
                        {
                            "key": "skills",
                            "icon": "book",
                            "title": composer.rootObj.t("skills_library"),
                            "badge": "›"
                        }
                    ]
                    onTriggered: function (entry) {
                        switch (entry.key) {
                        case "goal":
                            composer.insertText("/goal ");
                            break;
                        case "plan":
                            composer.insertText("/plan ");
                            break;
                        case "ppt":
                            composer.insertText("Lütfen şu konu için PowerPoint sunusu hazırla:\n\nBaşlık: ");
                            break;
                        case "sites":
                            composer.insertText("Lütfen şu web sitesini oluştur:\n\nSite: ");
                            break;
                        default:
                            composer.rootObj.navigate(entry.key);
                        }
                    }
                }
            }

            IconButton {
                id: clipButton
                rootObj: composer.rootObj
                icon: "clip"
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                radius: 15
                onClicked: attachMenu.opened ? attachMenu.close() : attachMenu.open()

                MenuPopup {
                    id: attachMenu
                    rootObj: composer.rootObj
                    menuWidth: 200
                    y: -height - 8
                    entries: [
                        {
                            "key": "file",
                            "icon": "doc",
                            "title": composer.rootObj.t("add_file")
                        },
                        {
                            "key": "folder",
                            "icon": "folder",
                            "title": composer.rootObj.t("add_folder")
                        }
                    ]
                    onTriggered: function (entry) {
                        if (entry.key === "file")
                            fileDialog.open();
                        else
                            folderDialog.open();
                    }
                }
            }

            Pill {
                id: securityPill
                rootObj: composer.rootObj
                icon: composer.securityIcons[composer.securityMode]
                label: composer.rootObj.t(composer.securityKeys[composer.securityMode])
                tint: composer.securityMode === "full" ? "#f59e0b" : composer.securityMode === "auto" ? "#10b981" : composer.rootObj.theme.textSecondary
                highlighted: securityMenu.opened
                onClicked: securityMenu.opened ? securityMenu.close() : securityMenu.open()

                MenuPopup {
                    id: securityMenu
                    rootObj: composer.rootObj
                    menuWidth: 340
                    y: -height - 8
                    checkedKey: composer.securityMode
                    entries: [
                        {
                            "key": "ask",
                            "icon": "shield",
                            "title": composer.rootObj.t("ask_every_time"),
                            "description": composer.rootObj.t("ask_every_time_desc")
                        },
                        {
                            "key": "auto",
                            "icon": "check",
                            "title": composer.rootObj.t("auto_approve"),
                            "description": composer.rootObj.t("auto_approve_desc")
                        },
                        {
                            "key": "full",
                            "icon": "bolt",
                            "title": composer.rootObj.t("full_access"),
                            "description": composer.rootObj.t("full_access_desc")
                        }
                    ]
                    onTriggered: function (entry) {
                        composer.securityMode = entry.key;
                    }
                }
            }

            Pill {
                id: modelPill
                rootObj: composer.rootObj
                icon: "sparkle_accent"
                tint: "#7c3aed"
                label: composer.selectedModelName
                trailing: modelMenu.opened ? "▴" : "▾"
                highlighted: modelMenu.opened
                onClicked: modelMenu.opened ? modelMenu.close() : modelMenu.open()

                MenuPopup {
                    id: modelMenu
                    rootObj: composer.rootObj
                    menuWidth: 320
                    y: -height - 8
                    checkedKey: composer.selectedModelName
                    entries: composer.modelEntries.concat([
                        {
                            "separator": true
                        },
                        {
                            "key": "__manage",
                            "icon": "sliders",
                            "title": composer.rootObj.t("manage_models")
                        }
                    ])
                    onTriggered: function (entry) {
                        if (entry.key === "__manage")
                            composer.rootObj.navigate("models");
                        else
                            composer.rootObj.selectedModel = entry.key;
                    }
                }
            }

            Item {
                Layout.fillWidth: true
            }

            IconButton {
                rootObj: composer.rootObj
                icon: "mic"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: 16
                foreground: composer.isDictating ? "#ef4444" : composer.rootObj.theme.textSecondary
                color: composer.isDictating ? (composer.dark ? "#3b1111" : "#fee2e2") : (hovered ? composer.rootObj.theme.surfaceHover : "transparent")
                onClicked: composer.toggleDictation()
            }

            Rectangle {
                id: sendButton
                objectName: "sendButton"
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                radius: 17
                color: composer.hasText ? (sendMouse.containsMouse ? "#237556" : "#1a5d44") : (sendMouse.containsMouse ? composer.rootObj.theme.surfaceHover : (composer.dark ? "#1c1c27" : "#f4f4f5"))
                opacity: composer.hasText && composer.busy ? 0.5 : 1

                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: composer.hasText
                    text: "↑"
                    color: "#ffffff"
                    font.pixelSize: 17
                    font.weight: Font.Bold
                }

                Icon {
                    anchors.centerIn: parent
                    visible: !composer.hasText
                    width: 17
                    height: 17
                    name: "waveform"
                    color: composer.rootObj.theme.textSecondary
                }

                MouseArea {
                    id: sendMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (composer.hasText)
                            composer.submit();
                        else
                            composer.insertText("Sesli komut dinleniyor... ");
                    }
                }
            }
        }
    }
}
