// Users and their allowances in one period: the per-user summaries paged by 50, a search over names and
// addresses, and the side panel of the chosen user.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"
import "../../js/api.js" as Api
import "../../js/adminFormat.js" as AdminFormat
import "../../js/format.js" as Format

ColumnLayout {
    id: tab

    required property var rootObj
    property string token: ""
    property string period: ""
    // Every account as the backend lists them; gives the summaries' rows their roles.
    property var accounts: []
    readonly property int pageSize: 50
    property int offset: 0
    property string query: ""
    property var rows: []
    property bool loading: false
    property bool hasNext: false
    property int serial: 0
    property alias table: table
    property alias panel: panel
    property alias searchField: searchField
    property alias exporter: exporter
    property alias keyUsage: keyUsage
    // The item the side panel covers the right edge of (the page).
    property Item panelHost: null

    function reload() {
        if (!token || !period)
            return;
        var mine = ++serial;
        var q = query.trim();
        loading = true;
        if (q === "") {
            Api.get("/admin/usage/users?period=" + period + "&limit=" + pageSize + "&offset=" + offset, token, function (error, data) {
                if (!tab || mine !== tab.serial)
                    return;
                tab.loading = false;
                if (error) {
                    tab.rootObj.showToast(error, true);
                    return;
                }
                var accountsById = AdminFormat.byId(tab.accounts, "id");
                var list = data && Array.isArray(data.users) ? data.users : [];
                tab.rows = list.map(function (summary) {
                    return AdminFormat.summaryRow(summary, accountsById);
                });
                tab.hasNext = list.length === tab.pageSize;
            });
            return;
        }
        // A search lists accounts; their usage comes from all of the period's summaries.
        var hits = null;
        var summaries = null;
        function merge() {
            if (!tab || hits === null || summaries === null || mine !== tab.serial)
                return;
            tab.loading = false;
            var summariesById = AdminFormat.byId(summaries, "userId");
            tab.rows = hits.map(function (user) {
                return AdminFormat.searchRow(user, summariesById);
            });
            tab.hasNext = hits.length === tab.pageSize;
        }
        Api.get("/admin/users?q=" + encodeURIComponent(q) + "&limit=" + pageSize + "&offset=" + offset, token, function (error, data) {
            if (error && tab && mine === tab.serial)
                tab.rootObj.showToast(error, true);
            hits = !error && data && Array.isArray(data.users) ? data.users : [];
            merge();
        });
        Api.get("/admin/usage/users?period=" + period + "&limit=" + AdminFormat.ALL_USERS + "&offset=0", token, function (error, data) {
            summaries = !error && data && Array.isArray(data.users) ? data.users : [];
            merge();
        });
    }

    function search(text) {
        query = text;
        offset = 0;
        reload();
    }

    function nextPage() {
        if (!hasNext)
            return;
        offset += pageSize;
        reload();
    }

    function previousPage() {
        if (offset === 0)
            return;
        offset = Math.max(0, offset - pageSize);
        reload();
    }

    // The whole period's summaries as CSV: to `fileUrl` when given, else where the dialog says.
    function exportCsv(fileUrl) {
        var p = period;
        Api.get("/admin/usage/users?period=" + p + "&limit=" + AdminFormat.ALL_USERS + "&offset=0", token, function (error, data) {
            if (error) {
                tab.rootObj.showToast(tab.rootObj.t("admin_export_failed") + error, true);
                return;
            }
            var text = AdminFormat.usersCsv(data && Array.isArray(data.users) ? data.users : []);
            if (fileUrl)
                exporter.writeTo(fileUrl, text);
            else
                exporter.save(AdminFormat.exportName("users", p), text);
        });
    }

    function replaceRow(userId, change) {
        tab.rows = tab.rows.map(function (entry) {
            return entry.userId === userId ? change(entry) : entry;
        });
    }

    spacing: 14
    onPeriodChanged: {
        offset = 0;
        if (visible)
            reload();
    }
    onVisibleChanged: if (visible)
        reload()

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        TextField {
            id: searchField
            objectName: "userSearch"
            Layout.fillWidth: true
            placeholderText: tab.rootObj.t("admin_search_users")
            color: tab.rootObj.theme.textPrimary
            placeholderTextColor: tab.rootObj.theme.textMuted
            font.pixelSize: 13
            selectByMouse: true
            onAccepted: {
                searchDelay.stop();
                tab.search(text);
            }
            onTextEdited: searchDelay.restart()

            background: Rectangle {
                radius: 8
                color: tab.rootObj.theme.surfaceColor
                border.color: searchField.activeFocus ? "#7c3aed" : tab.rootObj.theme.borderColor
                border.width: searchField.activeFocus ? 2 : 1
            }

            Timer {
                id: searchDelay
                interval: 350
                onTriggered: tab.search(searchField.text)
            }
        }

        ConsoleButton {
            objectName: "exportUsers"
            rootObj: tab.rootObj
            glyph: "doc"
            text: tab.rootObj.t("admin_export_csv")
            onClicked: tab.exportCsv()
        }
    }

    DataTable {
        id: table
        objectName: "usageUserTable"
        Layout.fillWidth: true
        rootObj: tab.rootObj
        columns: [
            {
                "title": tab.rootObj.t("admin_user"),
                "share": 3.4
            },
            {
                "title": tab.rootObj.t("admin_usage_limit"),
                "share": 2.6
            },
            {
                "title": tab.rootObj.t("admin_requests"),
                "share": 1
            },
            {
                "title": tab.rootObj.t("admin_status"),
                "share": 1.3
            },
            {
                "title": tab.rootObj.t("admin_role"),
                "share": 1.3
            }
        ]
        model: tab.rows
        emptyText: tab.rows.length === 0 ? (tab.loading ? tab.rootObj.t("admin_loading") : tab.rootObj.t("admin_no_users")) : ""

        rowDelegate: Item {
            id: cells
            property var rowData: ({})
            objectName: "usageRow_" + (rowData.userId || "")
            activeFocusOnTab: true
            Keys.onReturnPressed: tab.openPanel(rowData)
            Keys.onEnterPressed: tab.openPanel(rowData)
            Keys.onSpacePressed: tab.openPanel(rowData)

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 6
                color: "transparent"
                border.color: "#7c3aed"
                border.width: 2
                visible: cells.activeFocus
            }

            TapHandler {
                onTapped: tab.openPanel(cells.rowData)
            }

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }

            Column {
                x: table.columnX(0)
                width: table.columnWidth(0) - 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    objectName: "rowName"
                    width: parent.width
                    text: cells.rowData.name ? cells.rowData.name : "-"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: tab.rootObj.theme.textPrimary
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }

                Text {
                    objectName: "rowEmail"
                    width: parent.width
                    text: cells.rowData.email ? cells.rowData.email : "-"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: tab.rootObj.theme.textMuted
                    font.pixelSize: 12
                }
            }

            UsageBar {
                objectName: "rowUsage"
                x: table.columnX(1)
                width: table.columnWidth(1) - 16
                anchors.verticalCenter: parent.verticalCenter
                rootObj: tab.rootObj
                used: cells.rowData.used || 0
                limit: cells.rowData.limit === undefined ? -1 : cells.rowData.limit
            }

            Text {
                x: table.columnX(2)
                anchors.verticalCenter: parent.verticalCenter
                text: String(cells.rowData.requests || 0)
                textFormat: Text.PlainText
                color: tab.rootObj.theme.textSecondary
                font.pixelSize: 13
            }

            Badge {
                objectName: "rowStatus"
                x: table.columnX(3)
                anchors.verticalCenter: parent.verticalCenter
                rootObj: tab.rootObj
                text: cells.rowData.status === "disabled" ? tab.rootObj.t("admin_status_disabled") : tab.rootObj.t("admin_status_active")
                tint: cells.rowData.status === "disabled" ? "#ef4444" : "#10b981"
            }

            Badge {
                objectName: "rowRole"
                x: table.columnX(4)
                anchors.verticalCenter: parent.verticalCenter
                visible: cells.rowData.role !== ""
                rootObj: tab.rootObj
                text: cells.rowData.isAdmin ? tab.rootObj.t("admin_role_admin") : tab.rootObj.t("admin_role_user")
                tint: cells.rowData.isAdmin ? "#7c3aed" : tab.rootObj.theme.textSecondary
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Text {
            textFormat: Text.PlainText
            objectName: "pageText"
            Layout.fillWidth: true
            text: tab.rootObj.t("admin_page") + " " + (Math.floor(tab.offset / tab.pageSize) + 1)
            color: tab.rootObj.theme.textMuted
            font.pixelSize: 12
        }

        ConsoleButton {
            objectName: "previousPage"
            rootObj: tab.rootObj
            enabled: tab.offset > 0 && !tab.loading
            text: tab.rootObj.t("admin_previous")
            onClicked: tab.previousPage()
        }

        ConsoleButton {
            objectName: "nextPage"
            rootObj: tab.rootObj
            enabled: tab.hasNext && !tab.loading
            text: tab.rootObj.t("admin_next")
            onClicked: tab.nextPage()
        }
    }

    SectionTitle {
        Layout.fillWidth: true
        Layout.topMargin: 10
        rootObj: tab.rootObj
        text: tab.rootObj.t("admin_by_key")
    }

    KeyUsageTable {
        id: keyUsage
        objectName: "keyUsageTable"
        Layout.fillWidth: true
        rootObj: tab.rootObj
        token: tab.token
        period: tab.period
    }

    function openPanel(entry) {
        if (entry && entry.userId)
            panel.openFor(entry);
    }

    UserPanel {
        id: panel
        parent: tab.panelHost ? tab.panelHost : tab
        rootObj: tab.rootObj
        token: tab.token
        onUserUpdated: function (user, override) {
            tab.replaceRow(user.id, function (entry) {
                var next = AdminFormat.applyUser(entry, user);
                return override === null ? next : AdminFormat.applyOverride(next, override);
            });
            panel.row = AdminFormat.applyUser(override === null ? panel.row : AdminFormat.applyOverride(panel.row, override), user);
        }
    }

    CsvExport {
        id: exporter
        rootObj: tab.rootObj
    }
}
