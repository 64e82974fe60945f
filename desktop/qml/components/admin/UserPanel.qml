// The side panel of one user: details from the backend and the controls that change the account.
// Every change is one request; the controls always show the stored state the backend last answered.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import "../../js/api.js" as Api
import "../../js/adminFormat.js" as AdminFormat
import "../../js/format.js" as Format

Popup {
    id: panel

    required property var rootObj
    property string token: ""
    // The table's row the panel was opened from, and the user record the backend last answered.
    property var row: null
    property var user: null
    readonly property string userId: row ? row.userId : ""
    readonly property bool isSelf: !!(rootObj.currentUser && rootObj.currentUser.id === userId)
    // The override last known to be stored (user records do not carry it).
    property real storedOverride: 0
    property string errorText: ""
    property string allowanceError: ""
    property bool busy: false
    property alias allowanceField: allowanceField
    property alias confirmDialog: confirm
    // What the confirmation dialog, when accepted, goes on with.
    property var pendingStep: null

    // The answered user and, after an allowance change, the stored override.
    signal userUpdated(var user, var override)

    function openFor(entry) {
        row = entry;
        user = null;
        errorText = "";
        allowanceError = "";
        storedOverride = entry.quotaOverride > 0 ? entry.quotaOverride : 0;
        allowanceField.text = String(storedOverride);
        open();
        allowanceField.forceActiveFocus();
        var id = entry.userId;
        Api.get("/admin/users/" + encodeURIComponent(id), token, function (error, data) {
            if (!panel || id !== panel.userId)
                return;
            if (error) {
                panel.errorText = error;
                return;
            }
            panel.user = data && data.user ? data.user : null;
        });
    }

    // Sends one change; on success the answered user replaces the shown one, on failure the
    // backend's message is shown and the controls return to the stored state.
    function send(body, override) {
        var id = userId;
        busy = true;
        errorText = "";
        Api.patch("/admin/users/" + encodeURIComponent(id), token, body, function (error, data) {
            if (!panel || id !== panel.userId)
                return;
            panel.busy = false;
            if (error || !data || !data.user) {
                panel.errorText = panel.rootObj.t("admin_update_failed") + (error ? error : "HTTP 200");
                panel.allowanceField.text = String(panel.storedOverride);
                return;
            }
            panel.user = data.user;
            if (override !== undefined) {
                panel.storedOverride = override;
                panel.allowanceField.text = String(override);
            }
            panel.rootObj.showToast(panel.rootObj.t("admin_saved"), false);
            panel.userUpdated(data.user, override === undefined ? null : override);
        });
    }

    function applyAllowance() {
        var parsed = AdminFormat.parseAllowance(allowanceField.text);
        if (!parsed.ok) {
            allowanceError = rootObj.t("admin_allowance_invalid");
            return;
        }
        allowanceError = "";
        send({
            "quota_override": parsed.value
        }, parsed.value);
    }

    function setRole(role) {
        if (user && user.role !== role)
            send({
                "role": role
            });
    }

    function setStatus(status) {
        if (!user || user.status === status)
            return;
        if (status === "disabled" && isSelf) {
            pendingStep = function () {
                panel.send({
                    "status": status
                });
            };
            confirm.ask(rootObj.t("admin_self_disable_warning"));
            return;
        }
        send({
            "status": status
        });
    }

    function revokeSessions() {
        if (isSelf) {
            pendingStep = panel.sendRevoke;
            confirm.ask(rootObj.t("admin_self_revoke_warning"));
            return;
        }
        sendRevoke();
    }

    function sendRevoke() {
        var id = userId;
        busy = true;
        errorText = "";
        Api.post("/admin/users/" + encodeURIComponent(id) + "/revoke-sessions", token, {}, function (error) {
            if (!panel)
                return;
            panel.busy = false;
            if (error) {
                panel.errorText = panel.rootObj.t("admin_update_failed") + error;
                return;
            }
            panel.rootObj.showToast(panel.rootObj.t("admin_revoked"), false);
        });
    }

    x: parent ? parent.width - width : 0
    y: 0
    width: 400
    height: parent ? parent.height : 600
    padding: 0
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: panel.rootObj.theme.surfaceColor
        border.color: panel.rootObj.theme.borderColor

        Rectangle {
            width: 1
            height: parent.height
            color: panel.rootObj.theme.borderColor
        }
    }

    contentItem: Flickable {
        contentHeight: body.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: body
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 14

            RowLayout {
                Layout.fillWidth: true

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: panel.rootObj.t("admin_panel_title")
                    color: panel.rootObj.theme.textPrimary
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }

                ConsoleButton {
                    objectName: "closePanel"
                    rootObj: panel.rootObj
                    glyph: "x"
                    text: ""
                    Accessible.name: panel.rootObj.t("admin_close_panel")
                    onClicked: panel.close()
                }
            }

            Text {
                objectName: "panelName"
                Layout.fillWidth: true
                text: panel.user ? (panel.user.name || "-") : (panel.row ? (panel.row.name || "-") : "")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: panel.rootObj.theme.textPrimary
                font.pixelSize: 15
                font.weight: Font.Medium
            }

            Text {
                objectName: "panelEmail"
                Layout.fillWidth: true
                text: panel.user ? (panel.user.email || "-") : (panel.row ? (panel.row.email || "-") : "")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: panel.rootObj.theme.textSecondary
                font.pixelSize: 13
            }

            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 12
                rowSpacing: 6

                Repeater {
                    model: [
                        {
                            "label": panel.rootObj.t("admin_created"),
                            "value": panel.user ? AdminFormat.localTime(panel.user.createdAt) : "-"
                        },
                        {
                            "label": panel.rootObj.t("admin_last_seen"),
                            "value": panel.user ? AdminFormat.localTime(panel.user.lastSeenAt) : "-"
                        },
                        {
                            "label": panel.rootObj.t("admin_usage_limit"),
                            "value": panel.row ? Format.groupedNumber(panel.row.used) + " / " + (panel.row.limit >= 0 ? Format.groupedNumber(panel.row.limit) : "-") : "-"
                        }
                    ]

                    delegate: Item {
                        required property var modelData
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        implicitHeight: 18

                        Text {
                            textFormat: Text.PlainText
                            text: parent.modelData.label
                            color: panel.rootObj.theme.textMuted
                            font.pixelSize: 12
                        }

                        Text {
                            anchors.right: parent.right
                            text: parent.modelData.value
                            textFormat: Text.PlainText
                            color: panel.rootObj.theme.textSecondary
                            font.pixelSize: 12
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                visible: panel.errorText !== ""
                implicitHeight: panelError.implicitHeight + 16
                radius: 8
                color: panel.rootObj.darkTheme ? "#2a1014" : "#fef2f2"

                Text {
                    id: panelError
                    objectName: "panelError"
                    x: 10
                    y: 8
                    width: parent.width - 20
                    text: panel.errorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#ef4444"
                    font.pixelSize: 12
                }
            }

            Text {
                textFormat: Text.PlainText
                text: panel.rootObj.t("admin_allowance")
                color: panel.rootObj.theme.textPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                TextField {
                    id: allowanceField
                    objectName: "allowanceField"
                    Layout.fillWidth: true
                    enabled: !panel.busy
                    inputMethodHints: Qt.ImhDigitsOnly
                    selectByMouse: true
                    color: panel.rootObj.theme.textPrimary
                    font.pixelSize: 13
                    onAccepted: panel.applyAllowance()
                    onTextEdited: panel.allowanceError = ""

                    background: Rectangle {
                        radius: 8
                        color: panel.rootObj.theme.surfaceColor
                        border.color: panel.allowanceError !== "" ? "#ef4444" : (allowanceField.activeFocus ? "#7c3aed" : panel.rootObj.theme.borderColor)
                        border.width: allowanceField.activeFocus ? 2 : 1
                    }
                }

                ConsoleButton {
                    objectName: "applyAllowance"
                    rootObj: panel.rootObj
                    primary: true
                    enabled: !panel.busy
                    text: panel.rootObj.t("admin_apply")
                    onClicked: panel.applyAllowance()
                }
            }

            Text {
                textFormat: Text.PlainText
                objectName: "allowanceError"
                Layout.fillWidth: true
                text: panel.allowanceError !== "" ? panel.allowanceError : panel.rootObj.t("admin_allowance_hint")
                wrapMode: Text.Wrap
                color: panel.allowanceError !== "" ? "#ef4444" : panel.rootObj.theme.textMuted
                font.pixelSize: 12
            }

            Text {
                textFormat: Text.PlainText
                text: panel.rootObj.t("admin_role")
                color: panel.rootObj.theme.textPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
            }

            ChoiceRow {
                id: roleChoice
                objectName: "roleChoice"
                rootObj: panel.rootObj
                enabled: !panel.busy && panel.user !== null
                current: panel.user ? panel.user.role : ""
                options: [
                    {
                        "value": "user",
                        "label": panel.rootObj.t("admin_role_user")
                    },
                    {
                        "value": "admin",
                        "label": panel.rootObj.t("admin_role_admin")
                    }
                ]
                onChosen: function (value) {
                    panel.setRole(value);
                }
            }

            Text {
                textFormat: Text.PlainText
                objectName: "roleNote"
                Layout.fillWidth: true
                text: panel.rootObj.t("admin_role_note")
                wrapMode: Text.Wrap
                color: panel.rootObj.theme.textMuted
                font.pixelSize: 12
            }

            Text {
                textFormat: Text.PlainText
                text: panel.rootObj.t("admin_status")
                color: panel.rootObj.theme.textPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
            }

            ChoiceRow {
                id: statusChoice
                objectName: "statusChoice"
                rootObj: panel.rootObj
                enabled: !panel.busy && panel.user !== null
                current: panel.user ? panel.user.status : ""
                tint: current === "disabled" ? "#ef4444" : "#10b981"
                options: [
                    {
                        "value": "active",
                        "label": panel.rootObj.t("admin_status_active")
                    },
                    {
                        "value": "disabled",
                        "label": panel.rootObj.t("admin_status_disabled")
                    }
                ]
                onChosen: function (value) {
                    panel.setStatus(value);
                }
            }

            ConsoleButton {
                objectName: "panelRevoke"
                Layout.topMargin: 6
                rootObj: panel.rootObj
                glyph: "x"
                enabled: !panel.busy
                text: panel.rootObj.t("admin_revoke")
                onClicked: panel.revokeSessions()
            }
        }
    }

    AdminConfirmDialog {
        id: confirm
        rootObj: panel.rootObj
        onConfirmed: {
            var step = panel.pendingStep;
            panel.pendingStep = null;
            if (step)
                step();
        }
    }
}
