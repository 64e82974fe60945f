// The open conversation's part of the chat header: its title (click to rename), its instructions and its
// export. It reads the conversation from the backend whenever another one is opened.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"
import "../../js/api.js" as Api
import "../../js/errors.js" as Errors

RowLayout {
    id: header

    required property var rootObj
    property string token: ""
    property string conversationId: ""
    // Shown while no conversation is open.
    property string emptyTitle: "New Task"
    property var conversation: null
    property bool renaming: false
    readonly property string title: conversation && conversation.title ? conversation.title : (conversationId !== "" ? "Yeni Sohbet" : emptyTitle)
    readonly property int maxInstructions: 8000
    property alias titleField: titleField
    property alias instructionsDialog: instructionsDialog
    property alias exporter: exporter

    function failureText(error, data, status) {
        return rootObj.errorText(Errors.codeOf(data, error, status), error);
    }

    function reload() {
        renaming = false;
        conversation = null;
        if (!token || conversationId === "")
            return;
        var asked = conversationId;
        Api.get("/conversations/" + encodeURIComponent(asked) + "?limit=1", token, function (error, data) {
            // The window may have closed while the answer was on its way.
            if (header && asked === header.conversationId && !error && data && data.conversation)
                header.conversation = data.conversation;
        });
    }

    function change(fields, failurePrefix) {
        var id = conversationId;
        Api.changeConversation(token, id, fields, function (error, data, status) {
            if (error) {
                rootObj.showToast(failurePrefix + failureText(error, data, status), true);
                return;
            }
            if (id === header.conversationId && data && data.conversation)
                header.conversation = data.conversation;
            rootObj.conversationsChanged();
        });
    }

    function rename(text) {
        renaming = false;
        var trimmed = text.trim();
        if (trimmed === "" || (conversation && trimmed === conversation.title))
            return;
        change({
            "title": trimmed
        }, "Sohbet yeniden adlandırılamadı: ");
    }

    function saveInstructions(text) {
        change({
            "instructions": text
        }, "Talimatlar kaydedilemedi: ");
    }

    spacing: 8
    onConversationIdChanged: reload()
    onTokenChanged: reload()

    Text {
        id: titleText
        objectName: "conversationTitle"
        // Gives way first when the header is narrow, never wider than the title itself.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        visible: !header.renaming
        textFormat: Text.PlainText
        text: header.title
        elide: Text.ElideRight
        color: header.rootObj.theme.textPrimary
        font.pixelSize: 14
        font.weight: Font.DemiBold

        MouseArea {
            anchors.fill: parent
            enabled: header.conversationId !== ""
            cursorShape: enabled ? Qt.IBeamCursor : Qt.ArrowCursor
            onClicked: header.renaming = true
        }
    }

    TextField {
        id: titleField
        objectName: "conversationTitleField"
        Layout.preferredWidth: 320
        visible: header.renaming
        maximumLength: 200
        font.pixelSize: 14
        onVisibleChanged: if (visible) {
            text = header.conversation && header.conversation.title ? header.conversation.title : "";
            selectAll();
            forceActiveFocus();
        }
        onAccepted: header.rename(text)
        Keys.onEscapePressed: header.renaming = false
        onActiveFocusChanged: if (!activeFocus && header.renaming)
            header.renaming = false
    }

    HeaderButton {
        objectName: "instructionsButton"
        visible: header.conversationId !== ""
        rootObj: header.rootObj
        icon: "sliders"
        label: "Talimatlar"
        checked: header.conversation !== null && header.conversation.instructions !== undefined && header.conversation.instructions !== ""
        onClicked: instructionsDialog.open()
    }

    HeaderButton {
        objectName: "exportButton"
        visible: header.conversationId !== ""
        rootObj: header.rootObj
        icon: "download"
        label: "Dışa aktar"
        onClicked: exportMenu.open()

        MenuPopup {
            id: exportMenu
            objectName: "exportMenu"
            y: parent.height + 4
            rootObj: header.rootObj
            menuWidth: 220
            entries: [
                {
                    "key": "md",
                    "icon": "doc",
                    "title": "Markdown (.md)"
                },
                {
                    "key": "json",
                    "icon": "code",
                    "title": "JSON (.json)",
                    "description": "Her sürümüyle"
                }
            ]
            onTriggered: function (entry) {
                exportMenu.close();
                exporter.exportConversation(header.conversationId, header.title, entry.key);
            }
        }
    }

    ConversationExport {
        id: exporter
        rootObj: header.rootObj
        token: header.token
    }

    Popup {
        id: instructionsDialog
        objectName: "instructionsDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 520
        modal: true
        focus: true
        padding: 22
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: {
            instructionsArea.text = header.conversation && header.conversation.instructions ? header.conversation.instructions : "";
            instructionsArea.forceActiveFocus();
        }

        background: Rectangle {
            radius: 14
            color: header.rootObj.theme.surfaceColor
            border.color: header.rootObj.theme.borderColor
        }

        contentItem: ColumnLayout {
            spacing: 12

            Text {
                textFormat: Text.PlainText
                text: "Bu sohbetin talimatları"
                color: header.rootObj.theme.textPrimary
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }

            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                text: "Her mesajda modele, profilin sistem isteminden sonra gönderilir."
                color: header.rootObj.theme.textSecondary
                font.pixelSize: 12
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: 200

                TextArea {
                    id: instructionsArea
                    objectName: "instructionsArea"
                    wrapMode: TextArea.Wrap
                    placeholderText: "Örneğin: Yanıtları kısa ve madde madde ver."
                    font.pixelSize: 13
                }
            }

            RowLayout {
                Layout.fillWidth: true

                Text {
                    objectName: "instructionsCount"
                    textFormat: Text.PlainText
                    text: instructionsArea.length + " / " + header.maxInstructions
                    color: instructionsArea.length > header.maxInstructions ? "#ef4444" : header.rootObj.theme.textMuted
                    font.pixelSize: 12
                }

                Item {
                    Layout.fillWidth: true
                }

                DialogButton {
                    rootObj: header.rootObj
                    label: "Vazgeç"
                    onClicked: instructionsDialog.close()
                }

                DialogButton {
                    objectName: "saveInstructionsButton"
                    rootObj: header.rootObj
                    primary: true
                    label: "Kaydet"
                    enabled: instructionsArea.length <= header.maxInstructions
                    onClicked: {
                        header.saveInstructions(instructionsArea.text);
                        instructionsDialog.close();
                    }
                }
            }
        }
    }
}
