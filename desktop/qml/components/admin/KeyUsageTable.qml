// The period's usage by personal API key: each key with its owner, tokens and requests, heaviest first as the
// backend sends them; revoked keys are marked.
import QtQuick
import "../common"
import "../../js/api.js" as Api
import "../../js/format.js" as Format

DataTable {
    id: table

    property string token: ""
    property string period: ""
    property var entries: []
    property bool loading: false
    property int serial: 0

    function reload() {
        if (!token || !period)
            return;
        var mine = ++serial;
        loading = true;
        Api.get("/admin/usage/keys?period=" + period, token, function (error, data) {
            if (!table || mine !== table.serial)
                return;
            table.loading = false;
            if (error) {
                table.rootObj.showToast(error, true);
                return;
            }
            table.entries = data && Array.isArray(data.keys) ? data.keys : [];
        });
    }

    columns: [
        {
            "title": rootObj.t("admin_key"),
            "share": 2.6
        },
        {
            "title": rootObj.t("admin_user"),
            "share": 2.6
        },
        {
            "title": rootObj.t("admin_tokens"),
            "share": 1.3
        },
        {
            "title": rootObj.t("admin_requests"),
            "share": 1
        }
    ]
    model: entries
    rowHeight: 50
    emptyText: entries.length === 0 ? rootObj.t(loading ? "admin_loading" : "admin_no_key_usage") : ""
    onPeriodChanged: if (visible)
        reload()
    onVisibleChanged: if (visible)
        reload()

    rowDelegate: Item {
        id: cells
        property var rowData: ({})
        objectName: "keyRow_" + (rowData.keyId || "")

        Column {
            x: table.columnX(0)
            width: table.columnWidth(0) - 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                objectName: "keyName"
                width: parent.width
                text: cells.rowData.name ? String(cells.rowData.name) : "-"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: table.rootObj.theme.textPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
            }

            Text {
                objectName: "keyRevoked"
                visible: cells.rowData.revoked === true
                text: table.rootObj.t("api_key_revoked")
                textFormat: Text.PlainText
                color: "#ef4444"
                font.pixelSize: 11
            }
        }

        Text {
            objectName: "keyUser"
            x: table.columnX(1)
            width: table.columnWidth(1) - 8
            anchors.verticalCenter: parent.verticalCenter
            text: cells.rowData.email ? String(cells.rowData.email) : "-"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: table.rootObj.theme.textSecondary
            font.pixelSize: 13
        }

        Text {
            objectName: "keyTokens"
            x: table.columnX(2)
            width: table.columnWidth(2) - 8
            anchors.verticalCenter: parent.verticalCenter
            text: Format.groupedNumber(cells.rowData.tokens || 0)
            textFormat: Text.PlainText
            color: table.rootObj.theme.textSecondary
            font.pixelSize: 13
        }

        Text {
            objectName: "keyRequests"
            x: table.columnX(3)
            width: table.columnWidth(3) - 8
            anchors.verticalCenter: parent.verticalCenter
            text: String(cells.rowData.requests || 0)
            textFormat: Text.PlainText
            color: table.rootObj.theme.textSecondary
            font.pixelSize: 13
        }
    }
}
