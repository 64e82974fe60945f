// The administrator's console: the dashboard numbers and the user list first, then the usage of a
// chosen month, users with their allowances, and the audit log, each on a tab of its own.
import QtQuick
import QtQuick.Layouts
import "../components/admin"
import "../components/common"
import "../components/admin"
import "../js/api.js" as Api
import "../js/adminFormat.js" as AdminFormat
import "../js/format.js" as Format

PageScaffold {
    id: page
    objectName: "adminPage"

    property var stats: ({})
    property string errorText: ""
    property var userList: []
    property bool loadingUsers: false
    readonly property var cards: [
        {
            "label": "Toplam Kullanıcı",
            "value": stats.total_users,
            "hint": "Kayıtlı hesap",
            "icon": "user",
            "tint": "#7c3aed"
        },
        {
            "label": "Aktif Kullanıcı",
            "value": stats.active_users,
            "hint": "Son dönem",
            "icon": "bolt",
            "tint": "#10b981"
        },
        {
            "label": "Bu Ay Token",
            "value": stats.monthly_tokens !== undefined ? stats.monthly_tokens : stats.total_tokens,
            "hint": "Ortak havuz",
            "icon": "cpu",
            "tint": "#f59e0b"
        },
        {
            "label": "Toplam İstek",
            "value": stats.total_requests,
            "hint": "Tüm zamanlar",
            "icon": "chart",
            "tint": "#3b82f6"
        }
    ]
    property alias userTable: userTable
    // "overview", "usage", "users" or "audit".
    property string currentTab: "overview"
    readonly property var tabNames: ["overview", "usage", "users", "audit"]
    // Every account the backend lists: the oldest one bounds the period list, and rows take roles from it.
    property var accounts: []
    property var periods: AdminFormat.periodList(new Date(), "")
    // Counts the renewals of the period list, so a late answer of an older one changes nothing.
    property int periodSerial: 0
    readonly property string period: periodPicker.period
    property alias periodPicker: periodPicker
    property alias usageTab: usageTab
    property alias usersTab: usersTab
    property alias auditTab: auditTab

    function reload() {
        if (!token)
            return;
        Api.get("/admin/stats", token, function (error, data) {
            // The window may have gone while the answer was on its way.
            if (!page)
                return;
            if (error) {
                errorText = error;
            } else {
                errorText = "";
                stats = data ? data : {};
            }
            loadUsers();
        });
        loadAccounts();
        if (currentTab === "usage")
            usageTab.reload();
        else if (currentTab === "users")
            usersTab.reload();
        else if (currentTab === "audit")
            auditTab.reload();
    }

    // No usage can be older than the oldest account, so its month bounds the period list; the months
    // at the old end without usage are then left out one by one.
    function loadAccounts() {
        Api.get("/admin/users?limit=" + AdminFormat.ALL_USERS, token, function (error, data) {
            if (!page || error || !data || !Array.isArray(data.users))
                return;
            accounts = data.users;
            trimPeriods(AdminFormat.periodList(new Date(), AdminFormat.earliest(data.users, "createdAt")), ++periodSerial);
        });
    }

    function trimPeriods(list, serial) {
        periods = list;
        if (list.length < 2)
            return;
        Api.get("/admin/usage/global?period=" + list[list.length - 1], token, function (error, data) {
            if (!page || error || !data || serial !== periodSerial)
                return;
            if (!AdminFormat.hasUsage(data))
                trimPeriods(list.slice(0, list.length - 1), serial);
        });
    }

    function showTab(name) {
        if (tabNames.indexOf(name) >= 0)
            currentTab = name;
    }

    function loadUsers() {
        if (!token)
            return;
        loadingUsers = true;
        Api.get("/admin/users", token, function (error, data) {
            if (!page)
                return;
            loadingUsers = false;
            if (error)
                return;
            if (Array.isArray(data))
                userList = data;
            else if (data && Array.isArray(data.users))
                userList = data.users;
        });
    }

    function revokeUserSessions(userId) {
        if (!token || !userId)
            return;
        Api.post("/admin/users/" + encodeURIComponent(userId) + "/revoke-sessions", token, {}, function (error) {
            if (error) {
                page.rootObj.showToast("Oturum sonlandırılamadı: " + error, true);
                return;
            }
            page.rootObj.showToast("Kullanıcı oturumları sonlandırıldı", false);
            page.rootObj.addNotification("Kullanıcı oturumları sonlandırıldı", "info");
        });
    }

    function cardValue(index) {
        return Format.shortNumber(cards[index].value);
    }

    title: "Yönetim Paneli"
    subtitle: "Kullanım istatistikleri, kayıtlı hesaplar ve oturumlar."
    icon: "shield"

    Component.onCompleted: reload()
    onVisibleChanged: if (visible)
        reload()
    onTokenChanged: if (visible)
        reload()

    actions: [
        PeriodPicker {
            id: periodPicker
            objectName: "periodPicker"
            visible: page.currentTab === "usage" || page.currentTab === "users"
            rootObj: page.rootObj
            periods: page.periods
        },
        ActionButton {
            objectName: "reloadButton"
            rootObj: page.rootObj
            icon: "refresh"
            label: "Yenile"
            onClicked: page.reload()
        }
    ]

    Row {
        objectName: "adminTabs"
        Layout.fillWidth: true
        spacing: 6

        Repeater {
            model: page.tabNames

            delegate: ConsoleButton {
                required property string modelData
                objectName: "adminTab_" + modelData
                rootObj: page.rootObj
                text: page.rootObj.t("admin_tab_" + modelData)
                selected: page.currentTab === modelData
                onClicked: page.showTab(modelData)
                Keys.onRightPressed: page.showTab(page.tabNames[(page.tabNames.indexOf(modelData) + 1) % page.tabNames.length])
                Keys.onLeftPressed: page.showTab(page.tabNames[(page.tabNames.indexOf(modelData) + page.tabNames.length - 1) % page.tabNames.length])
            }
        }
    }

    Rectangle {
        objectName: "adminError"
        Layout.fillWidth: true
        visible: page.errorText !== ""
        implicitHeight: errorLine.implicitHeight + 22
        radius: 10
        color: page.rootObj.darkTheme ? "#2a1014" : "#fef2f2"
        border.color: page.rootObj.darkTheme ? "#5b1a1f" : "#fecaca"

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 10

            Icon {
                width: 16
                height: 16
                name: "warning"
                color: "#ef4444"
            }

            Text {
                id: errorLine
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Yönetim verileri alınamadı: " + page.errorText
                wrapMode: Text.Wrap
                color: "#ef4444"
                font.pixelSize: 13
            }
        }
    }

    ColumnLayout {
        objectName: "overviewTab"
        Layout.fillWidth: true
        visible: page.currentTab === "overview"
        spacing: 16

        GridLayout {
            Layout.fillWidth: true
            columns: 4
            columnSpacing: 14

            Repeater {
                id: statCards
                model: page.cards

                delegate: StatCard {
                    required property int index
                    required property var modelData
                    objectName: "statCard" + index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    rootObj: page.rootObj
                    label: modelData.label
                    value: Format.shortNumber(modelData.value)
                    hint: modelData.hint
                    icon: modelData.icon
                    tint: modelData.tint
                }
            }
        }

        SectionTitle {
            Layout.fillWidth: true
            Layout.topMargin: 6
            rootObj: page.rootObj
            text: "Kullanıcı Listesi"
            note: page.userList.length > 0 ? page.userList.length + " hesap" : ""
        }

        DataTable {
            id: userTable
            objectName: "userTable"
            Layout.fillWidth: true
            rootObj: page.rootObj
            columns: [
                {
                    "title": "Ad",
                    "share": 3
                },
                {
                    "title": "E-posta",
                    "share": 3.4
                },
                {
                    "title": "Rol",
                    "share": 1.5
                },
                {
                    "title": "Kayıt",
                    "share": 1.4
                },
                {
                    "title": "İşlem",
                    "share": 1
                }
            ]
            model: page.userList
            emptyText: page.loadingUsers && page.userList.length === 0 ? "Yükleniyor..." : (page.userList.length === 0 ? "Henüz kullanıcı yok veya veri alınamadı." : "")

            rowDelegate: Item {
                id: cells
                property var rowData: ({})
                readonly property string name: rowData.name ? rowData.name : ""
                readonly property string userId: rowData.id ? rowData.id : (rowData.userId ? rowData.userId : "")
                readonly property bool admin: rowData.isAdmin === true
                objectName: "userRow_" + userId

                Row {
                    x: userTable.columnX(0)
                    width: userTable.columnWidth(0) - 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    Rectangle {
                        width: 30
                        height: 30
                        radius: 15
                        color: "#7c3aed"

                        Text {
                            anchors.centerIn: parent
                            text: cells.name.length > 0 ? cells.name.charAt(0).toUpperCase() : "?"
                            textFormat: Text.PlainText
                            color: "#ffffff"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 40
                        text: cells.name !== "" ? cells.name : "-"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                }

                Text {
                    x: userTable.columnX(1)
                    width: userTable.columnWidth(1) - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: cells.rowData.email ? cells.rowData.email : "-"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: page.rootObj.theme.textSecondary
                    font.pixelSize: 13
                }

                Badge {
                    x: userTable.columnX(2)
                    anchors.verticalCenter: parent.verticalCenter
                    rootObj: page.rootObj
                    text: cells.admin ? "Yönetici" : "Kullanıcı"
                    tint: cells.admin ? "#7c3aed" : page.rootObj.theme.textSecondary
                }

                Text {
                    textFormat: Text.PlainText
                    x: userTable.columnX(3)
                    width: userTable.columnWidth(3) - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: Format.turkishDate(cells.rowData.createdAt ? cells.rowData.createdAt : cells.rowData.created_at)
                    color: page.rootObj.theme.textSecondary
                    font.pixelSize: 13
                }

                ActionButton {
                    objectName: "revokeButton"
                    x: userTable.columnX(4)
                    anchors.verticalCenter: parent.verticalCenter
                    rootObj: page.rootObj
                    compact: true
                    icon: "x"
                    label: "Kapat"
                    onClicked: page.revokeUserSessions(cells.userId)
                }
            }
        }
    }

    UsageTab {
        id: usageTab
        objectName: "usageTab"
        Layout.fillWidth: true
        visible: page.currentTab === "usage"
        rootObj: page.rootObj
        token: page.token
        period: page.period
    }

    UsersTab {
        id: usersTab
        objectName: "usersTab"
        Layout.fillWidth: true
        visible: page.currentTab === "users"
        rootObj: page.rootObj
        token: page.token
        period: page.period
        accounts: page.accounts
        panelHost: page
    }

    AuditTab {
        id: auditTab
        objectName: "auditTab"
        Layout.fillWidth: true
        visible: page.currentTab === "audit"
        rootObj: page.rootObj
        token: page.token
    }
}
