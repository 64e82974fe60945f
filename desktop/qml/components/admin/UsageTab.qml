// The period's usage: totals, the daily chart, and the ranked tables by model and by provider.
import QtQuick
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
    property var global: ({})
    property var models: []
    property var providers: []
    property var daily: []
    readonly property var series: AdminFormat.dailySeries(period, daily)
    readonly property real periodTokens: AdminFormat.count(global.inputTokens) + AdminFormat.count(global.outputTokens)
    property int pending: 0
    property alias chart: chart
    property alias modelTable: modelTable
    property alias providerTable: providerTable
    property alias exporter: exporter

    function reload() {
        if (!token || !period)
            return;
        var p = period;
        var query = "?period=" + p;
        pending = 4;
        function answer(apply) {
            return function (error, data) {
                if (!tab || p !== tab.period)
                    return;
                tab.pending -= 1;
                if (error) {
                    tab.rootObj.showToast(error, true);
                    return;
                }
                apply(data || {});
            };
        }
        Api.get("/admin/usage/global" + query, token, answer(function (data) {
            tab.global = data;
        }));
        Api.get("/admin/usage/daily" + query, token, answer(function (data) {
            tab.daily = Array.isArray(data.daily) ? data.daily : [];
        }));
        Api.get("/admin/usage/models" + query, token, answer(function (data) {
            tab.models = Array.isArray(data.models) ? data.models : [];
        }));
        Api.get("/admin/usage/providers" + query, token, answer(function (data) {
            tab.providers = Array.isArray(data.providers) ? data.providers : [];
        }));
    }

    // The shown period's daily series as CSV: to `fileUrl` when given, else where the dialog says.
    function exportCsv(fileUrl) {
        var text = AdminFormat.dailyCsv(series);
        if (fileUrl)
            return exporter.writeTo(fileUrl, text);
        exporter.save(AdminFormat.exportName("daily", period), text);
        return true;
    }

    spacing: 16
    onPeriodChanged: if (visible)
        reload()
    onVisibleChanged: if (visible)
        reload()

    GridLayout {
        Layout.fillWidth: true
        columns: 4
        columnSpacing: 14

        Repeater {
            model: [
                {
                    "label": tab.rootObj.t("admin_total_tokens"),
                    "value": tab.periodTokens,
                    "hint": tab.rootObj.t("admin_input_tokens") + " " + Format.shortNumber(tab.global.inputTokens) + " · " + tab.rootObj.t("admin_output_tokens") + " " + Format.shortNumber(tab.global.outputTokens),
                    "icon": "cpu",
                    "tint": "#7c3aed"
                },
                {
                    "label": tab.rootObj.t("admin_total_requests"),
                    "value": tab.global.totalRequests,
                    "hint": tab.period,
                    "icon": "chart",
                    "tint": "#3b82f6"
                },
                {
                    "label": tab.rootObj.t("admin_active_users"),
                    "value": tab.global.activeUsers,
                    "hint": "/ " + AdminFormat.count(tab.global.totalUsers),
                    "icon": "user",
                    "tint": "#10b981"
                },
                {
                    "label": tab.rootObj.t("admin_failures"),
                    "value": tab.global.failures,
                    "hint": tab.period,
                    "icon": "warning",
                    "tint": "#ef4444"
                }
            ]

            delegate: StatCard {
                required property int index
                required property var modelData
                objectName: "usageCard" + index
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                rootObj: tab.rootObj
                label: modelData.label
                value: Format.shortNumber(modelData.value)
                hint: modelData.hint
                icon: modelData.icon
                tint: modelData.tint
            }
        }
    }

    Card {
        Layout.fillWidth: true
        rootObj: tab.rootObj
        implicitHeight: chartColumn.implicitHeight + 36

        ColumnLayout {
            id: chartColumn
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 10

            RowLayout {
                Layout.fillWidth: true

                SectionTitle {
                    Layout.fillWidth: true
                    rootObj: tab.rootObj
                    text: tab.rootObj.t("admin_daily_title")
                    note: tab.period
                }

                ConsoleButton {
                    objectName: "exportDaily"
                    rootObj: tab.rootObj
                    glyph: "doc"
                    text: tab.rootObj.t("admin_export_csv")
                    onClicked: tab.exportCsv()
                }
            }

            UsageChart {
                id: chart
                Layout.fillWidth: true
                rootObj: tab.rootObj
                series: tab.series
            }
        }
    }

    SectionTitle {
        Layout.fillWidth: true
        rootObj: tab.rootObj
        text: tab.rootObj.t("admin_by_model")
    }

    BreakdownTable {
        id: modelTable
        objectName: "modelTable"
        Layout.fillWidth: true
        rootObj: tab.rootObj
        key: "model"
        entries: tab.models
        periodTokens: tab.periodTokens
    }

    SectionTitle {
        Layout.fillWidth: true
        rootObj: tab.rootObj
        text: tab.rootObj.t("admin_by_provider")
    }

    BreakdownTable {
        id: providerTable
        objectName: "providerTable"
        Layout.fillWidth: true
        rootObj: tab.rootObj
        key: "provider"
        entries: tab.providers
        periodTokens: tab.periodTokens
    }

    CsvExport {
        id: exporter
        rootObj: tab.rootObj
    }
}
