// The message composer card: text, attached files, tool menus, security and model pills, send.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Zinth.Files
import "../common"
import "../../js/api.js" as Api
import "../../js/errors.js" as Errors

Rectangle {
    id: composer

    required property var rootObj
    property alias text: input.text
    property alias textArea: input
    property alias securityMenu: securityMenu
    // Files for the next message, each {key, name, size, type, phase ("uploading", "ready" or "failed"),
    // id (once uploaded), error (the reason of a refusal)}. Refused ones are shown, never sent.
    property var attachedFiles: []
    property int attachmentSerial: 0
    readonly property int maxAttachments: 5
    readonly property real maxAttachmentBytes: 1048576
    readonly property bool uploading: attachedFiles.some(function (f) {
        return f.phase === "uploading";
    })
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

    // `attachments` are the uploaded files, each {id, name, type, size}.
    signal send(string messageText, var attachments)
    // When set, called with the message and the attachments instead of emitting send; the text and the
    // attachments are cleared only when it returns true.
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
        if (uploading) {
            rootObj.showToast(rootObj.t("attach_wait"), false);
            return;
        }
        var files = readyAttachments();
        if (acceptSend) {
            if (acceptSend(message, files) !== true)
                return;
        } else {
            send(message, files);
        }
        attachedFiles = [];
        input.text = "";
    }

    function readyAttachments() {
        return attachedFiles.filter(function (f) {
            return f.phase === "ready";
        }).map(function (f) {
            return {
                "id": f.id,
                "name": f.name,
                "type": f.type,
                "size": f.size
            };
        });
    }

    function updateAttachment(key, changes) {
        attachedFiles = attachedFiles.map(function (f) {
            return f.key === key ? Object.assign({}, f, changes) : f;
        });
    }

    // A refusal, shown on its chip and in a toast; code is the backend's or the reader's.
    function refusalText(code, message) {
        var text = Errors.normalised(code) !== "" ? rootObj.errorText(code, "") : rootObj.t("attach_" + code);
        return text !== "" && text !== "attach_" + code ? text : message;
    }

    // Reads a local file and uploads it; its chip shows the upload, then the size or the refusal.
    function addFile(url, name) {
        var kept = attachedFiles.filter(function (f) {
            return f.phase !== "failed";
        });
        if (kept.length >= maxAttachments) {
            rootObj.showToast(rootObj.t("attach_too_many"), true);
            return;
        }
        var read = LocalFiles.read(url, maxAttachmentBytes);
        var key = ++attachmentSerial;
        var file = {
            "key": key,
            "name": read.name ? read.name : (name ? name : lastPathElement(url)),
            "size": read.size ? read.size : 0,
            "type": read.type ? read.type : "",
            "phase": "uploading",
            "id": "",
            "error": ""
        };
        if (read.error) {
            file.phase = "failed";
            file.error = refusalText(read.error === "too_large" ? "file_too_large" : read.error, read.error);
            attachedFiles = attachedFiles.concat([file]);
            rootObj.showToast(rootObj.t("attach_refused") + file.error, true);
            return;
        }
        attachedFiles = attachedFiles.concat([file]);
        Api.uploadAttachment(rootObj.sessionToken, file.name, file.type, read.data, function (error, data, status) {
            // The window may have closed meanwhile.
            if (!composer)
                return;
            var stored = data && data.attachment ? data.attachment : null;
            if (!error && stored && stored.id) {
                composer.updateAttachment(key, {
                    "phase": "ready",
                    "id": stored.id,
                    "type": stored.type
                });
                return;
            }
            var code = data && data.error ? data.error.code : "";
            var reason = composer.refusalText(code, error);
            composer.updateAttachment(key, {
                "phase": "failed",
                "error": reason
            });
            composer.rootObj.showToast(composer.rootObj.t("attach_refused") + reason, true);
        });
    }

    // Picked, dropped or pasted: a folder gives the files directly inside it.
    function addUrls(urls) {
        for (var i = 0; i < urls.length; ++i) {
            var inside = LocalFiles.filesIn(urls[i]);
            if (inside.length > 0) {
                addUrls(inside);
                continue;
            }
            addFile(urls[i], "");
        }
    }

    // Files on the clipboard are attached instead of pasted as text; a picture is refused. False when
    // the clipboard holds neither, so the text is pasted as usual.
    function pasteFiles() {
        var urls = LocalFiles.clipboardFiles();
        if (urls.length > 0) {
            addUrls(urls);
            return true;
        }
        if (!LocalFiles.clipboardHasImage())
            return false;
        var reason = rootObj.errorText("unsupported_type", "");
        attachedFiles = attachedFiles.concat([{
                "key": ++attachmentSerial,
                "name": "image",
                "size": 0,
                "type": "image",
                "phase": "failed",
                "id": "",
                "error": reason
            }]);
        rootObj.showToast(rootObj.t("attach_refused") + reason, true);
        return true;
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
        fileMode: FileDialog.OpenFiles
        onAccepted: composer.addUrls(selectedFiles)
    }

    FolderDialog {
        id: folderDialog
        title: "Klasör Ekle"
        onAccepted: {
            var inside = LocalFiles.filesIn(selectedFolder);
            if (inside.length === 0)
                composer.rootObj.showToast(composer.rootObj.t("attach_refused") + composer.rootObj.t("attach_directory"), true);
            composer.addUrls(inside);
        }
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

                delegate: AttachmentChip {
                    required property int index
                    required property var modelData
                    objectName: "composerAttachment"
                    name: modelData.name
                    size: modelData.size
                    phase: modelData.phase
                    error: modelData.error
                    uploadingLabel: composer.rootObj.t("attach_uploading")
                    removable: true
                    dark: composer.dark
                    textColour: composer.rootObj.theme.textPrimary
                    mutedColour: composer.rootObj.theme.textMuted
                    onRemoveRequested: composer.removeFile(index)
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
                    if (event.matches(StandardKey.Paste) && composer.pasteFiles()) {
                        event.accepted = true;
                    } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !(event.modifiers & Qt.ShiftModifier)) {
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
                            "key": "attach",
                            "icon": "clip",
                            "title": composer.rootObj.t("add_file")
                        },
                        {
                            "separator": true
                        },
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
                        case "attach":
                            fileDialog.open();
                            break;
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
