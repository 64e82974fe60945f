// The audit log, newest first, 100 entries at a time, optionally of one action only.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common"
import "../../js/api.js" as Api
import "../../js/adminFormat.js" as AdminFormat

ColumnLayout {
    id: tab

    required property var rootObj
    property string token: ""
    readonly property int pageSize: 100
    property var entries: []
    property string action: ""
    // Every action seen so far, for the filter.
    property var knownActions: []
    property bool loading: false
    property bool hasMore: false
    property int serial: 0
    property alias table: table
    property alias filter: filter

    function reload() {
        entries = [];
        hasMore = false;
        load();
    }

    function loadMore() {
        if (hasMore && !loading)
            load();
    }

    function load() {
        if (!token)
            return;
        var mine = ++serial;
        var path = "/admin/audit?limit=" + pageSize + "&offset=" + entries.length;
        if (action !== "")
            path += "&action=" + encodeURIComponent(action);
        loading = true;
        Api.get(path, token, function (error, data) {
            if (!tab || mine !== tab.serial)
                return;
            tab.loading = false;
            if (error) {
                tab.rootObj.showToast(error, true);
                return;
            }
            var page = data && Array.isArray(data.entries) ? data.entries : [];
            tab.entries = tab.entries.concat(page);
            tab.hasMore = page.length === tab.pageSize;
            var known = tab.knownActions.slice();
            for (var i = 0; i < page.length; ++i) {
                var name = String(page[i].action || "");
                if (name !== "" && known.indexOf(name) < 0)
                    known.push(name);
            }
            known.sort();
            if (known.join("\n") !== tab.knownActions.join("\n"))
                tab.knownActions = known;
        });
    }

    function filterBy(name) {
        action = name;
        reload();
    }

    spacing: 14
    onVisibleChanged: if (visible)
        reload()

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        ComboBox {
            id: filter
            objectName: "auditFilter"
            Layout.preferredWidth: 260
            implicitHeight: 32
            model: [tab.rootObj.t("admin_audit_all")].concat(tab.knownActions)
            focusPolicy: Qt.StrongFocus
            currentIndex: tab.action === "" ? 0 : tab.knownActions.indexOf(tab.action) + 1
            onActivated: function (index) {
                tab.filterBy(index <= 0 ? "" : tab.knownActions[index - 1]);
            }

            background: Rectangle {
                radius: 8
                color: tab.rootObj.theme.surfaceColor
                border.color: filter.activeFocus ? "#7c3aed" : tab.rootObj.theme.borderColor
                border.width: filter.activeFocus ? 2 : 1
            }

            delegate: ItemDelegate {
                required property int index
                required property string modelData
                width: filter.width
                highlighted: filter.highlightedIndex === index

                contentItem: Text {
                    text: parent.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: tab.rootObj.theme.textPrimary
                    font.pixelSize: 13
                }

                background: Rectangle {
                    color: parent.highlighted ? tab.rootObj.theme.surfaceHover : tab.rootObj.theme.surfaceColor
                }
            }

            contentItem: Text {
                leftPadding: 12
                verticalAlignment: Text.AlignVCenter
                text: filter.displayText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: tab.rootObj.theme.textPrimary
                font.pixelSize: 13
            }
        }

        Item {
            Layout.fillWidth: true
        }
    }

    DataTable {
        id: table
        objectName: "auditTable"
        Layout.fillWidth: true
        rootObj: tab.rootObj
        rowHeight: 44
        columns: [
            {
                "title": tab.rootObj.t("admin_audit_time"),
                "share": 1.6
            },
            {
                "title": tab.rootObj.t("admin_audit_action"),
                "share": 1.6
            },
            {
                "title": tab.rootObj.t("admin_user"),
                "share": 2
            },
            {
                "title": tab.rootObj.t("admin_audit_details"),
                "share": 3.4
            }
        ]
        model: tab.entries
        emptyText: tab.entries.length === 0 ? (tab.loading ? tab.rootObj.t("admin_loading") : tab.rootObj.t("admin_no_entries")) : ""

        rowDelegate: Item {
            id: cells
            property var rowData: ({})
            objectName: "auditRow_" + (rowData.id || "")

            Repeater {
                model: [AdminFormat.localTime(cells.rowData.createdAt), String(cells.rowData.action || ""), String(cells.rowData.actorEmail || "-"), AdminFormat.auditDetails(cells.rowData)]

                delegate: Text {
                    required property int index
                    required property string modelData
                    x: table.columnX(index)
                    width: table.columnWidth(index) - 10
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    text: modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: index === 1 ? tab.rootObj.theme.textPrimary : tab.rootObj.theme.textSecondary
                    font.pixelSize: 12
                    font.weight: index === 1 ? Font.Medium : Font.Normal
                }
            }
        }
    }

    ConsoleButton {
        objectName: "auditMore"
        Layout.alignment: Qt.AlignHCenter
        visible: tab.hasMore
        enabled: !tab.loading
        rootObj: tab.rootObj
        text: tab.rootObj.t("admin_load_more")
        onClicked: tab.loadMore()
    }
}
