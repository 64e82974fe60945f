// A ranked table of the period's usage by one key (model or provider) with a proportion bar each.
import QtQuick
import "../common"
import "../../js/adminFormat.js" as AdminFormat
import "../../js/format.js" as Format

DataTable {
    id: table

    // "model" or "provider": the first column, and whether a model's provider is shown under it.
    property string key: "model"
    // The backend's entries, any order; the table ranks them by tokens.
    property var entries: []
    property real periodTokens: 0
    readonly property var rankedEntries: AdminFormat.ranked(entries, periodTokens)

    columns: [
        {
            "title": rootObj.t(key === "model" ? "admin_model" : "admin_provider"),
            "share": 3
        },
        {
            "title": rootObj.t("admin_tokens"),
            "share": 1.4
        },
        {
            "title": rootObj.t("admin_requests"),
            "share": 1.1
        },
        {
            "title": rootObj.t("admin_share"),
            "share": 2.4
        }
    ]
    model: rankedEntries
    rowHeight: 50
    emptyText: rankedEntries.length === 0 ? rootObj.t("admin_no_usage") : ""

    rowDelegate: Item {
        id: cells
        property var rowData: ({})
        readonly property string name: String(rowData[table.key] || "")
        objectName: table.key + "Row_" + name

        Column {
            x: table.columnX(0)
            width: table.columnWidth(0) - 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                width: parent.width
                text: cells.name !== "" ? cells.name : "-"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: table.rootObj.theme.textPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
            }

            Text {
                visible: table.key === "model"
                width: parent.width
                text: String(cells.rowData.provider || "")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: table.rootObj.theme.textMuted
                font.pixelSize: 11
            }
        }

        Text {
            objectName: "tokensCell"
            x: table.columnX(1)
            width: table.columnWidth(1) - 8
            anchors.verticalCenter: parent.verticalCenter
            text: Format.groupedNumber(cells.rowData.tokens)
            textFormat: Text.PlainText
            color: table.rootObj.theme.textSecondary
            font.pixelSize: 13
        }

        Text {
            objectName: "requestsCell"
            x: table.columnX(2)
            width: table.columnWidth(2) - 8
            anchors.verticalCenter: parent.verticalCenter
            text: String(cells.rowData.requests || 0)
            textFormat: Text.PlainText
            color: table.rootObj.theme.textSecondary
            font.pixelSize: 13
        }

        Row {
            x: table.columnX(3)
            width: table.columnWidth(3) - 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 56
                height: 6
                radius: 3
                color: table.rootObj.darkTheme ? "#23232e" : "#ede9fe"

                Rectangle {
                    objectName: "shareFill"
                    width: parent.width * (cells.rowData.share || 0)
                    height: parent.height
                    radius: 3
                    color: "#7c3aed"
                }
            }

            Text {
                objectName: "shareText"
                anchors.verticalCenter: parent.verticalCenter
                text: AdminFormat.percentText(cells.rowData.share || 0)
                textFormat: Text.PlainText
                color: table.rootObj.theme.textSecondary
                font.pixelSize: 12
            }
        }
    }
}
