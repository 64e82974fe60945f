// The signed-in user's API keys: create one (its secret shown this once, with a copy button), list and revoke.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../../js/api.js" as Api
import "../../js/format.js" as Format
import "../common"

ColumnLayout {
    id: panel
    objectName: "apiKeysPanel"

    required property var rootObj
    property string token: ""
    property var keys: []
    property bool loading: false
    property string errorText: ""
    // The secret of the key just created; the backend never gives it out again.
    property string newSecret: ""

    // Answers can arrive after the panel has gone (another category chosen); they are dropped then.
    function load() {
        if (!token) {
            keys = [];
            return;
        }
        loading = true;
        Api.listApiKeys(token, function (error, data) {
            if (!panel)
                return;
            panel.loading = false;
            panel.errorText = error ? error : "";
            if (!error)
                panel.keys = data && Array.isArray(data.keys) ? data.keys : [];
        });
    }

    function create() {
        var name = nameField.text.trim();
        if (name.length === 0 || !token)
            return;
        Api.createApiKey(token, name, function (error, data) {
            if (!panel)
                return;
            panel.errorText = error ? error : "";
            if (error)
                return;
            panel.newSecret = data && typeof data.key === "string" ? data.key : "";
            nameField.text = "";
            panel.load();
        });
    }

    function revoke(keyId) {
        Api.revokeApiKey(token, keyId, function (error) {
            if (!panel)
                return;
            panel.errorText = error ? error : "";
            if (error)
                return;
            panel.rootObj.showToast(panel.rootObj.t("api_key_revoked"), false);
            panel.load();
        });
    }

    // "zk-AbC…  •  Oluşturuldu 01.12.2026  •  Son kullanım 18.12.2026"
    function detailLine(key) {
        var used = key.lastUsedAt ? rootObj.t("api_key_last_used") + " " + Format.turkishDate(key.lastUsedAt) : rootObj.t("api_key_never_used");
        return String(key.prefix || "") + "…  •  " + rootObj.t("api_key_created") + " " + Format.turkishDate(key.createdAt) + "  •  " + used;
    }

    function copySecret() {
        secretField.selectAll();
        secretField.copy();
        secretField.deselect();
        rootObj.showToast(rootObj.t("api_key_copied"), false);
    }

    spacing: 16
    onTokenChanged: load()
    // The token's binding usually starts the first load already.
    Component.onCompleted: {
        if (!loading)
            load();
    }

    Text {
        textFormat: Text.PlainText
        objectName: "apiKeysSignIn"
        visible: !panel.token
        Layout.fillWidth: true
        text: panel.rootObj.t("api_key_sign_in")
        wrapMode: Text.Wrap
        color: panel.rootObj.theme.textSecondary
        font.pixelSize: 13
    }

    // Creation.
    Card {
        visible: !!panel.token
        Layout.fillWidth: true
        implicitHeight: createColumn.implicitHeight + 36
        rootObj: panel.rootObj

        ColumnLayout {
            id: createColumn
            x: 20
            y: 18
            width: parent.width - 40
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                TextField {
                    id: nameField
                    objectName: "apiKeyName"
                    Layout.fillWidth: true
                    placeholderText: panel.rootObj.t("api_key_name")
                    maximumLength: 100
                    onAccepted: panel.create()
                }

                ActionButton {
                    objectName: "apiKeyCreate"
                    rootObj: panel.rootObj
                    primary: true
                    icon: "plus"
                    label: panel.rootObj.t("api_key_create")
                    enabledLook: nameField.text.trim().length > 0
                    onClicked: panel.create()
                }
            }

            // The new secret, once.
            ColumnLayout {
                objectName: "apiKeySecretBox"
                visible: panel.newSecret !== ""
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "apiKeyOnce"
                    Layout.fillWidth: true
                    text: panel.rootObj.t("api_key_once")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#b45309"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    TextField {
                        id: secretField
                        objectName: "apiKeySecret"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        text: panel.newSecret
                        font.family: "monospace"
                    }

                    ActionButton {
                        objectName: "apiKeyCopy"
                        rootObj: panel.rootObj
                        icon: "doc"
                        label: panel.rootObj.t("api_key_copy")
                        onClicked: panel.copySecret()
                    }
                }
            }
        }
    }

    Text {
        objectName: "apiKeysError"
        visible: panel.errorText !== ""
        Layout.fillWidth: true
        text: panel.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#dc2626"
        font.pixelSize: 12
    }

    // The list.
    Card {
        visible: !!panel.token
        Layout.fillWidth: true
        implicitHeight: listColumn.implicitHeight + 12
        rootObj: panel.rootObj

        ColumnLayout {
            id: listColumn
            x: 20
            y: 6
            width: parent.width - 40
            spacing: 0

            Text {
                textFormat: Text.PlainText
                objectName: "apiKeysEmpty"
                visible: panel.keys.length === 0
                Layout.topMargin: 14
                Layout.bottomMargin: 14
                text: panel.loading ? panel.rootObj.t("api_key_loading") : panel.rootObj.t("api_key_empty")
                color: panel.rootObj.theme.textMuted
                font.pixelSize: 13
            }

            Repeater {
                model: panel.keys

                delegate: RowLayout {
                    id: keyRow
                    required property var modelData
                    required property int index
                    readonly property bool revoked: !!modelData.revokedAt
                    objectName: "apiKey_" + modelData.id
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    spacing: 12
                    opacity: revoked ? 0.55 : 1

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3

                        Text {
                            Layout.fillWidth: true
                            text: String(keyRow.modelData.name || "")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: panel.rootObj.theme.textPrimary
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }

                        Text {
                            Layout.fillWidth: true
                            text: panel.detailLine(keyRow.modelData)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: panel.rootObj.theme.textMuted
                            font.pixelSize: 11
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        visible: keyRow.revoked
                        text: panel.rootObj.t("api_key_revoked")
                        color: panel.rootObj.theme.textMuted
                        font.pixelSize: 12
                    }

                    ActionButton {
                        objectName: "apiKeyRevoke_" + keyRow.modelData.id
                        visible: !keyRow.revoked
                        rootObj: panel.rootObj
                        compact: true
                        icon: "trash"
                        label: panel.rootObj.t("api_key_revoke")
                        onClicked: panel.revoke(keyRow.modelData.id)
                    }
                }
            }
        }
    }
}
