// The admin console's tabs against the scripted server: the requests each view sends, paging, the
// user panel's changes and refusals, the self-disable warning, the audit log, exports and plain text.
import QtQuick
import QtTest
import QtCore
import "qrc:/qml/js/adminFormat.js" as AdminFormat

ShellFixture {
    id: testCase
    name: "AdminConsole"
    when: windowShown

    readonly property string period: AdminFormat.periodList(new Date(), "")[0]
    readonly property var adminUser: ({
            "id": "u-1",
            "email": "dev@zinth.local",
            "name": "ZINTH Developer",
            "role": "admin",
            "status": "active",
            "isAdmin": true,
            "createdAt": "2026-01-01T00:00:00.000Z"
        })

    function signInAsAdmin() {
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-1",
            "user": adminUser
        }));
        fakeServer.respond("/admin/users?limit=1", 200, JSON.stringify({
            "users": [adminUser]
        }));
        fakeServer.respond("/admin/stats", 200, "{}");
    }

    function requestsTo(path) {
        return fakeServer.requests().filter(function (r) {
            return r.path === path;
        });
    }

    function summary(id, name, used, limit, override) {
        return {
            "userId": id,
            "email": id + "@zinth.local",
            "name": name,
            "status": "active",
            "inputTokens": used - Math.floor(used / 4),
            "outputTokens": Math.floor(used / 4),
            "requests": 2,
            "limit": limit,
            "quotaOverride": override
        };
    }

    function account(id, name, role, status) {
        return {
            "id": id,
            "email": id + "@zinth.local",
            "name": name,
            "role": role,
            "status": status,
            "isAdmin": role === "admin",
            "createdAt": "2026-06-01T00:00:00.000Z",
            "lastSeenAt": "2026-12-20T10:00:00.000Z"
        };
    }

    function usersPath(offset) {
        return "/admin/usage/users?period=" + period + "&limit=50&offset=" + offset;
    }

    function openAdmin(tab) {
        var shell = createShell();
        var page = child(shell, "adminPage");
        shell.navigate("admin");
        page.showTab(tab);
        return {
            "shell": shell,
            "page": page
        };
    }

    // Users u-1 (the administrator) and u-2 on the first page; the panel opened on `id`.
    function openPanel(id) {
        signInAsAdmin();
        fakeServer.respond("/admin/users?limit=" + AdminFormat.ALL_USERS, 200, JSON.stringify({
            "users": [adminUser, account("u-2", "Ayşe Yılmaz", "user", "active")]
        }));
        fakeServer.respond(usersPath(0), 200, JSON.stringify({
            "users": [summary("u-1", "ZINTH Developer", 1000, 2500000, 0), summary("u-2", "Ayşe Yılmaz", 2100000, 2500000, 0)]
        }));
        fakeServer.respond("/admin/users/" + id, 200, JSON.stringify({
            "user": id === "u-1" ? adminUser : account("u-2", "Ayşe Yılmaz", "user", "active")
        }));
        var opened = openAdmin("users");
        var tab = opened.page.usersTab;
        tryVerify(function () {
            return tab.rows.length === 2;
        }, 5000);
        tab.openPanel(tab.rows[id === "u-1" ? 0 : 1]);
        var panel = tab.panel;
        tryVerify(function () {
            return panel.user !== null;
        }, 5000);
        opened.tab = tab;
        opened.panel = panel;
        return opened;
    }

    function patchesTo(id) {
        return fakeServer.requests().filter(function (r) {
            return r.method === "PATCH" && r.path === "/admin/users/" + id;
        });
    }

    function readFile(url) {
        var xhr = new XMLHttpRequest();
        xhr.open("GET", url, false);
        xhr.send();
        return xhr.responseText;
    }

    // A file URL in the temporary folder (the folder comes as a URL already); each run overwrites it.
    function tempFile(name) {
        return String(StandardPaths.writableLocation(StandardPaths.TempLocation)) + "/zinth-admin-console-" + name;
    }

    function test_sidebar_entry_follows_the_backend_data() {
        return [
            {
                "tag": "listed administrator with the stored role user",
                "role": "user",
                "status": 200,
                "visible": true
            },
            {
                "tag": "stored role admin without being listed",
                "role": "admin",
                "status": 403,
                "visible": false
            }
        ];
    }

    function test_sidebar_entry_follows_the_backend(data) {
        var user = account("u-1", "ZINTH Developer", data.role, "active");
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-1",
            "user": user
        }));
        fakeServer.respond("/admin/users?limit=1", data.status, data.status === 200 ? "{\"users\":[]}" : "{\"error\":{\"code\":\"forbidden\",\"message\":\"Admin access required\",\"details\":{}}}");
        var shell = createShell();
        tryVerify(function () {
            return requestsTo("/admin/users?limit=1").length === 1;
        }, 5000);
        var entry = child(shell, "sidebar_admin");
        tryCompare(entry, "visible", data.visible, 5000);
        compare(requestsTo("/admin/users?limit=1")[0].headers["authorization"], "Bearer tok-1");
        // Another session asks again and starts without the entry.
        fakeServer.respond("/admin/users?limit=1", 403, "{}");
        shell.acceptSession("tok-2", user);
        compare(entry.visible, false);
        tryVerify(function () {
            return requestsTo("/admin/users?limit=1").length === 2;
        }, 5000);
        wait(50);
        compare(entry.visible, false);
    }

    function test_usage_tab_requests_chart_and_tables() {
        signInAsAdmin();
        var query = "?period=" + period;
        fakeServer.respond("/admin/usage/global" + query, 200, JSON.stringify({
            "period": period,
            "inputTokens": 3000,
            "outputTokens": 1000,
            "requests": 0,
            "activeUsers": 2,
            "totalUsers": 3,
            "failures": 1,
            "totalRequests": 6
        }));
        fakeServer.respond("/admin/usage/daily" + query, 200, JSON.stringify({
            "daily": [
                {
                    "day": period + "-02",
                    "inputTokens": 1000,
                    "outputTokens": 200,
                    "requests": 2
                },
                {
                    "day": period + "-05",
                    "inputTokens": 2000,
                    "outputTokens": 800,
                    "requests": 4
                }
            ]
        }));
        fakeServer.respond("/admin/usage/models" + query, 200, JSON.stringify({
            "models": [
                {
                    "model": "small-<b>model</b>",
                    "provider": "p1",
                    "inputTokens": 1000,
                    "outputTokens": 0,
                    "requests": 2
                },
                {
                    "model": "large",
                    "provider": "p2",
                    "inputTokens": 2000,
                    "outputTokens": 1000,
                    "requests": 4
                }
            ]
        }));
        fakeServer.respond("/admin/usage/providers" + query, 200, JSON.stringify({
            "providers": [
                {
                    "provider": "p2",
                    "inputTokens": 2000,
                    "outputTokens": 1000,
                    "requests": 4
                }
            ]
        }));
        var opened = openAdmin("usage");
        var tab = opened.page.usageTab;
        verify(tab.visible);
        tryCompare(tab, "pending", 0, 5000);
        // One request per view, each for the shown period.
        var paths = ["/admin/usage/global", "/admin/usage/daily", "/admin/usage/models", "/admin/usage/providers"];
        for (var i = 0; i < paths.length; ++i)
            compare(requestsTo(paths[i] + query).length, 1, paths[i]);
        compare(tab.series.length, AdminFormat.daysInMonth(period));
        var totals = AdminFormat.seriesTotals(tab.series);
        compare([totals.inputTokens, totals.outputTokens, totals.requests], [3000, 1000, 6]);
        var chart = tab.chart;
        compare(chart.axisMax, 5000);
        compare(chart.requestLine.count, tab.series.length);
        compare(chart.requestLine.at(4).y, 5000, "the busiest day's requests reach the top");
        compare(chart.requestLine.at(1).y, 2500);
        compare(chart.requestLine.at(0).y, 0, "a day without usage is zero");
        chart.hoveredIndex = 4;
        var caption = findChild(chart, "hoverCaption");
        compare(caption.text, period + "-05 · Girdi token 2.000 · Çıktı token 800 · İstek 4");
        compare(caption.textFormat, Text.PlainText);
        compare(findChild(opened.page, "usageCard0").value, "4.0K");
        compare(findChild(opened.page, "usageCard1").value, "6");
        // Ranked by tokens, shares of the period's 4000 tokens.
        compare(tab.modelTable.rankedEntries.map(function (e) {
            return e.model;
        }), ["large", "small-<b>model</b>"]);
        tryVerify(function () {
            return findChild(tab.modelTable, "modelRow_large") !== null;
        }, 5000);
        compare(findChild(findChild(tab.modelTable, "modelRow_large"), "shareText").text, "75.0%");
        compare(findChild(findChild(tab.providerTable, "providerRow_p2"), "tokensCell").text, "3.000");
        var odd = findChild(tab.modelTable, "modelRow_small-<b>model</b>");
        verify(odd !== null);
        verifyPlain(odd);
    }

    // Every text inside an item that shows angle brackets is drawn as plain text.
    function verifyPlain(item) {
        if (item.hasOwnProperty("textFormat") && typeof item.text === "string" && item.text.indexOf("<") >= 0)
            compare(item.textFormat, Text.PlainText, item.text);
        for (var i = 0; i < item.children.length; ++i)
            verifyPlain(item.children[i]);
    }

    function test_period_list_ends_at_the_oldest_month_with_usage() {
        signInAsAdmin();
        var now = new Date();
        var older = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - 2, 15));
        fakeServer.respond("/admin/users?limit=" + AdminFormat.ALL_USERS, 200, JSON.stringify({
            "users": [adminUser,
                {
                    "id": "u-0",
                    "createdAt": older.toISOString()
                }
            ].map(function (u) {
                var copy = JSON.parse(JSON.stringify(u));
                if (copy.id === "u-1")
                    copy.createdAt = now.toISOString();
                return copy;
            })
        }));
        // The oldest month has no usage and is left out; the one after it has.
        var months = AdminFormat.periodList(now, older.toISOString());
        fakeServer.respond("/admin/usage/global?period=" + months[2], 200, JSON.stringify({
            "period": months[2],
            "inputTokens": 0,
            "outputTokens": 0,
            "totalRequests": 0
        }));
        fakeServer.respond("/admin/usage/global?period=" + months[1], 200, JSON.stringify({
            "period": months[1],
            "inputTokens": 0,
            "outputTokens": 0,
            "totalRequests": 1
        }));
        var opened = openAdmin("usage");
        var picker = opened.page.periodPicker;
        tryVerify(function () {
            return requestsTo("/admin/usage/global?period=" + months[1]).length === 1 && opened.page.periods.length === 2;
        }, 5000);
        wait(100);
        compare(opened.page.periods, months.slice(0, 2));
        compare(requestsTo("/admin/usage/global?period=" + months[0]).length, 1, "the current month is only asked for by the usage view");
        compare(opened.page.period, opened.page.periods[0], "the current month first");
        verify(picker.visible);
        picker.currentIndex = 1;
        var oldest = opened.page.periods[1];
        tryVerify(function () {
            return requestsTo("/admin/usage/daily?period=" + oldest).length === 1;
        }, 5000, "the views follow the chosen month");
        compare(opened.page.usageTab.series.length, AdminFormat.daysInMonth(oldest));
        opened.page.showTab("users");
        tryVerify(function () {
            return requestsTo("/admin/usage/users?period=" + oldest + "&limit=50&offset=0").length === 1;
        }, 5000);
    }

    function test_users_paging_and_search() {
        signInAsAdmin();
        var first = [];
        for (var i = 0; i < 50; ++i)
            first.push(summary("p" + i, "Kişi " + i, 1000 * (50 - i), 2500000, 0));
        fakeServer.respond(usersPath(0), 200, JSON.stringify({
            "users": first
        }));
        fakeServer.respond(usersPath(50), 200, JSON.stringify({
            "users": [summary("q1", "Son Kişi", 10, 100, 100)]
        }));
        var opened = openAdmin("users");
        var tab = opened.page.usersTab;
        tryVerify(function () {
            return tab.rows.length === 50;
        }, 5000);
        verify(tab.hasNext);
        var previous = findChild(tab, "previousPage");
        var next = findChild(tab, "nextPage");
        verify(!previous.enabled);
        verify(next.enabled);
        next.clicked();
        tryVerify(function () {
            return tab.rows.length === 1;
        }, 5000);
        compare(requestsTo(usersPath(50)).length, 1);
        verify(!tab.hasNext);
        verify(previous.enabled);
        compare(findChild(tab, "pageText").text, "Sayfa 2");
        previous.clicked();
        tryVerify(function () {
            return tab.rows.length === 50;
        }, 5000);
        compare(requestsTo(usersPath(0)).length, 2);

        // A search lists accounts and takes their usage from the period's summaries.
        var hitsPath = "/admin/users?q=" + encodeURIComponent("ayşe") + "&limit=50&offset=0";
        fakeServer.respond(hitsPath, 200, JSON.stringify({
            "users": [account("p3", "Ayşe Bir", "admin", "active"), account("z9", "Ayşe Kapalı", "user", "disabled")]
        }));
        fakeServer.respond("/admin/usage/users?period=" + period + "&limit=" + AdminFormat.ALL_USERS + "&offset=0", 200, JSON.stringify({
            "users": first
        }));
        tab.searchField.text = "ayşe";
        tab.searchField.accepted();
        tryVerify(function () {
            return tab.rows.length === 2 && tab.rows[0].userId === "p3";
        }, 5000);
        compare(requestsTo(hitsPath).length, 1);
        compare(tab.rows[0].used, 47000);
        compare(tab.rows[0].role, "admin");
        compare(tab.rows[1].limit, -1, "a disabled account has no summary");
        tryVerify(function () {
            return findChild(tab.table, "usageRow_z9") !== null;
        }, 5000);
        var row = findChild(tab.table, "usageRow_z9");
        compare(findChild(row, "rowStatus").text, "Devre dışı");
        compare(findChild(findChild(row, "rowUsage"), "usageText").text, "0 / -");
    }

    function test_usage_bar_colours_follow_the_allowance() {
        signInAsAdmin();
        fakeServer.respond(usersPath(0), 200, JSON.stringify({
            "users": [summary("a", "A", 100, 100, 100), summary("b", "B", 85, 100, 100), summary("c", "C", 10, 100, 100)]
        }));
        var opened = openAdmin("users");
        var tab = opened.page.usersTab;
        tryVerify(function () {
            return findChild(tab.table, "usageRow_c") !== null;
        }, 5000);
        var expected = {
            "a": "#ef4444",
            "b": "#f59e0b",
            "c": "#10b981"
        };
        for (var id in expected) {
            var fill = findChild(findChild(findChild(tab.table, "usageRow_" + id), "rowUsage"), "usageFill");
            verify(Qt.colorEqual(fill.color, expected[id]), id + ": " + fill.color);
        }
    }

    function test_failed_change_leaves_the_controls() {
        var opened = openPanel("u-2");
        var panel = opened.panel;
        var row = function () {
            return opened.tab.rows[1];
        };
        compare(findChild(panel.contentItem, "panelName").text, "Ayşe Yılmaz");
        compare(findChild(panel.contentItem, "roleNote").text, "Konsola erişimi yalnızca ayarlardaki yönetici listesi belirler; rol bunu değiştirmez.");
        var status = findChild(panel.contentItem, "statusChoice");
        compare(status.current, "active");
        fakeServer.respond("/admin/users/u-2", 500, "{\"error\":{\"code\":\"invalid_status\",\"message\":\"Unknown account status\",\"details\":{}}}");
        findChild(status, "choice_disabled").clicked();
        tryCompare(panel, "busy", false, 5000);
        compare(patchesTo("u-2").length, 1);
        compare(JSON.parse(patchesTo("u-2")[0].body), {
            "status": "disabled"
        });
        compare(panel.errorText, "Güncellenemedi: Unknown account status");
        compare(status.current, "active", "the control shows the stored state");
        compare(row().status, "active");

        // A refused allowance keeps the stored value in the field.
        panel.allowanceField.text = "7000";
        findChild(panel.contentItem, "applyAllowance").clicked();
        tryCompare(panel, "busy", false, 5000);
        compare(patchesTo("u-2").length, 2);
        compare(panel.allowanceField.text, "0");
        compare(row().limit, 2500000);
    }

    function test_allowance_entry_is_checked_before_sending_data() {
        return [
            {
                "tag": "negative",
                "text": "-5"
            },
            {
                "tag": "not a number",
                "text": "bir milyon"
            },
            {
                "tag": "fraction",
                "text": "2.5"
            }
        ];
    }

    function test_allowance_entry_is_checked_before_sending(data) {
        var opened = openPanel("u-2");
        var panel = opened.panel;
        panel.allowanceField.text = data.text;
        panel.allowanceField.forceActiveFocus();
        keyClick(Qt.Key_Return);
        compare(panel.allowanceError, "Kota 0 veya daha büyük bir tam sayı olmalı.");
        compare(findChild(panel.contentItem, "allowanceError").text, panel.allowanceError);
        wait(100);
        compare(patchesTo("u-2").length, 0, "nothing was sent");
    }

    function test_allowance_role_and_status_changes() {
        var opened = openPanel("u-2");
        var panel = opened.panel;
        // Enter in the field applies it.
        var changed = account("u-2", "Ayşe Yılmaz", "user", "active");
        fakeServer.respond("/admin/users/u-2", 200, JSON.stringify({
            "user": changed
        }));
        panel.allowanceField.text = "9000";
        panel.allowanceField.forceActiveFocus();
        keyClick(Qt.Key_Return);
        tryVerify(function () {
            return patchesTo("u-2").length === 1;
        }, 5000);
        compare(JSON.parse(patchesTo("u-2")[0].body), {
            "quota_override": 9000
        });
        tryCompare(panel, "busy", false, 5000);
        compare(panel.errorText, "");
        compare(opened.tab.rows[1].limit, 9000);
        compare(opened.tab.rows[1].quotaOverride, 9000);
        compare(panel.allowanceField.text, "9000");
        tryCompare(toastOf(opened.shell), "text", "Kullanıcı güncellendi", 5000);

        changed.role = "admin";
        changed.isAdmin = true;
        fakeServer.respond("/admin/users/u-2", 200, JSON.stringify({
            "user": changed
        }));
        findChild(findChild(panel.contentItem, "roleChoice"), "choice_admin").clicked();
        tryVerify(function () {
            return patchesTo("u-2").length === 2;
        }, 5000);
        compare(JSON.parse(patchesTo("u-2")[1].body), {
            "role": "admin"
        });
        tryCompare(findChild(panel.contentItem, "roleChoice"), "current", "admin", 5000);
        compare(opened.tab.rows[1].isAdmin, true);

        changed.status = "disabled";
        fakeServer.respond("/admin/users/u-2", 200, JSON.stringify({
            "user": changed
        }));
        findChild(findChild(panel.contentItem, "statusChoice"), "choice_disabled").clicked();
        tryVerify(function () {
            return patchesTo("u-2").length === 3;
        }, 5000);
        compare(JSON.parse(patchesTo("u-2")[2].body), {
            "status": "disabled"
        });
        tryVerify(function () {
            return opened.tab.rows[1].status === "disabled";
        }, 5000);
        verify(!panel.confirmDialog.opened, "another user is disabled without a question");
        // Esc closes the panel.
        verify(panel.opened);
        keyClick(Qt.Key_Escape);
        tryCompare(panel, "opened", false, 5000);
    }

    function test_self_disable_and_self_revoke_ask_first() {
        var opened = openPanel("u-1");
        var panel = opened.panel;
        verify(panel.isSelf);
        var dialog = panel.confirmDialog;
        findChild(findChild(panel.contentItem, "statusChoice"), "choice_disabled").clicked();
        tryCompare(dialog, "opened", true, 5000);
        compare(dialog.message, "Kendi hesabınızı devre dışı bırakmak üzeresiniz; bu oturum da sona erer.");
        findChild(dialog.contentItem, "confirmCancel").clicked();
        tryCompare(dialog, "opened", false, 5000);
        wait(100);
        compare(patchesTo("u-1").length, 0, "cancelled: nothing sent");

        var disabled = JSON.parse(JSON.stringify(adminUser));
        disabled.status = "disabled";
        fakeServer.respond("/admin/users/u-1", 200, JSON.stringify({
            "user": disabled
        }));
        findChild(findChild(panel.contentItem, "statusChoice"), "choice_disabled").clicked();
        tryCompare(dialog, "opened", true, 5000);
        findChild(dialog.contentItem, "confirmGo").clicked();
        tryVerify(function () {
            return patchesTo("u-1").length === 1;
        }, 5000);
        compare(JSON.parse(patchesTo("u-1")[0].body), {
            "status": "disabled"
        });

        fakeServer.respond("/admin/users/u-1/revoke-sessions", 200, "{\"success\":true}");
        findChild(panel.contentItem, "panelRevoke").clicked();
        tryCompare(dialog, "opened", true, 5000);
        compare(dialog.message, "Kendi oturumlarınızı kapatmak üzeresiniz; bu pencere de oturumunu kaybeder.");
        wait(50);
        compare(requestsTo("/admin/users/u-1/revoke-sessions").length, 0);
        findChild(dialog.contentItem, "confirmGo").clicked();
        tryVerify(function () {
            return requestsTo("/admin/users/u-1/revoke-sessions").length === 1;
        }, 5000);
        compare(requestsTo("/admin/users/u-1/revoke-sessions")[0].method, "POST");
    }

    function test_rows_open_the_panel_from_the_keyboard() {
        signInAsAdmin();
        fakeServer.respond(usersPath(0), 200, JSON.stringify({
            "users": [summary("u-2", "Ayşe Yılmaz", 10, 100, 100)]
        }));
        fakeServer.respond("/admin/users/u-2", 200, JSON.stringify({
            "user": account("u-2", "Ayşe Yılmaz", "user", "active")
        }));
        var opened = openAdmin("users");
        var tab = opened.page.usersTab;
        tryVerify(function () {
            return findChild(tab.table, "usageRow_u-2") !== null;
        }, 5000);
        var row = findChild(tab.table, "usageRow_u-2");
        verify(row.activeFocusOnTab);
        row.forceActiveFocus();
        keyClick(Qt.Key_Return);
        tryCompare(tab.panel, "opened", true, 5000);
        tryVerify(function () {
            return tab.panel.user !== null;
        }, 5000);
        compare(requestsTo("/admin/users/u-2").length, 1);
        verify(tab.panel.allowanceField.activeFocus, "the panel takes the keyboard");
    }

    function test_audit_log_paging_and_filter() {
        signInAsAdmin();
        var page = [];
        for (var i = 0; i < 100; ++i)
            page.push({
                "id": "a" + i,
                "actorId": "u-1",
                "actorEmail": i === 0 ? "<b>dev</b>@zinth.local" : "dev@zinth.local",
                "action": i % 2 === 0 ? "session_created" : "user_login",
                "target": "u-" + i,
                "details": i === 0 ? {
                    "ip": "127.0.0.1"
                } : {},
                "ip": "127.0.0.1",
                "createdAt": "2026-12-20T10:00:00.000Z"
            });
        fakeServer.respond("/admin/audit?limit=100&offset=0", 200, JSON.stringify({
            "entries": page
        }));
        fakeServer.respond("/admin/audit?limit=100&offset=100", 200, JSON.stringify({
            "entries": [
                {
                    "id": "last",
                    "action": "user_created",
                    "actorEmail": "",
                    "details": {},
                    "createdAt": "2026-11-01T00:00:00.000Z"
                }
            ]
        }));
        var opened = openAdmin("audit");
        var tab = opened.page.auditTab;
        tryVerify(function () {
            return tab.entries.length === 100;
        }, 5000);
        var more = findChild(tab, "auditMore");
        verify(more.visible);
        compare(more.text, "Daha fazla");
        more.clicked();
        tryVerify(function () {
            return tab.entries.length === 101;
        }, 5000);
        verify(!more.visible, "the last page was short");
        compare(tab.knownActions, ["session_created", "user_created", "user_login"]);
        tryVerify(function () {
            return findChild(tab.table, "auditRow_a0") !== null;
        }, 5000);
        var first = findChild(tab.table, "auditRow_a0");
        verifyPlain(first);
        var texts = [];
        for (var c = 0; c < first.children.length; ++c) {
            if (typeof first.children[c].text === "string")
                texts.push(first.children[c].text);
        }
        compare(texts, [AdminFormat.localTime("2026-12-20T10:00:00.000Z"), "session_created", "<b>dev</b>@zinth.local", "u-0 · {\"ip\":\"127.0.0.1\"}"]);

        fakeServer.respond("/admin/audit?limit=100&offset=0&action=user_created", 200, JSON.stringify({
            "entries": [
                {
                    "id": "last",
                    "action": "user_created",
                    "details": {},
                    "createdAt": "2026-11-01T00:00:00.000Z"
                }
            ]
        }));
        tab.filter.activated(2);
        compare(tab.action, "user_created");
        tryVerify(function () {
            return tab.entries.length === 1;
        }, 5000);
        compare(requestsTo("/admin/audit?limit=100&offset=0&action=user_created").length, 1);
        compare(tab.filter.currentIndex, 2);
        tab.filter.activated(0);
        tryVerify(function () {
            return tab.entries.length === 100;
        }, 5000);
        compare(tab.action, "");
    }

    function test_exports_write_csv_files() {
        signInAsAdmin();
        var query = "?period=" + period;
        fakeServer.respond("/admin/usage/daily" + query, 200, JSON.stringify({
            "daily": [
                {
                    "day": period + "-03",
                    "inputTokens": 12,
                    "outputTokens": 3,
                    "requests": 1
                }
            ]
        }));
        fakeServer.respond("/admin/usage/users" + query + "&limit=" + AdminFormat.ALL_USERS + "&offset=0", 200, JSON.stringify({
            "users": [summary("u-2", "Yılmaz, Ayşe", 100, 2500000, 0)]
        }));
        var opened = openAdmin("usage");
        var usage = opened.page.usageTab;
        tryVerify(function () {
            return usage.series[2] && usage.series[2].inputTokens === 12;
        }, 5000);
        var daily = tempFile("daily.csv");
        verify(usage.exportCsv(daily), usage.exporter.lastError);
        var lines = readFile(daily).split("\r\n");
        compare(lines[0], "day,inputTokens,outputTokens,requests");
        compare(lines[3], period + "-03,12,3,1");
        compare(lines.length, AdminFormat.daysInMonth(period) + 2);
        tryCompare(toastOf(opened.shell), "isError", false, 5000);

        var users = tempFile("users.csv");
        opened.page.usersTab.exportCsv(users);
        tryVerify(function () {
            return readFile(users) !== "";
        }, 5000);
        compare(readFile(users), "userId,email,name,status,inputTokens,outputTokens,requests,limit,quotaOverride\r\n" + "u-2,u-2@zinth.local,\"Yılmaz, Ayşe\",active,75,25,2,2500000,0\r\n");

        // A folder that does not exist: the reason is shown and nothing is claimed.
        verify(!usage.exportCsv("file:///nonexistent-zinth-folder/x.csv"));
        verify(usage.exporter.lastError !== "");
        compare(toastOf(opened.shell).isError, true);
    }

    function test_backend_texts_are_plain() {
        signInAsAdmin();
        var odd = account("u-7", "<b>Kalın</b> <img src=x>", "user", "active");
        odd.email = "<i>x</i>@zinth.local";
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": [odd]
        }));
        var s = summary("u-7", odd.name, 10, 100, 0);
        s.email = odd.email;
        fakeServer.respond(usersPath(0), 200, JSON.stringify({
            "users": [s]
        }));
        fakeServer.respond("/admin/users/u-7", 200, JSON.stringify({
            "user": odd
        }));
        var opened = openAdmin("users");
        var page = opened.page;
        tryVerify(function () {
            return findChild(page, "userRow_u-7") !== null && findChild(page.usersTab.table, "usageRow_u-7") !== null;
        }, 5000);
        verifyPlain(findChild(page, "userRow_u-7"));
        var row = findChild(page.usersTab.table, "usageRow_u-7");
        verifyPlain(row);
        compare(findChild(row, "rowName").text, "<b>Kalın</b> <img src=x>");
        page.usersTab.openPanel(page.usersTab.rows[0]);
        tryVerify(function () {
            return page.usersTab.panel.user !== null;
        }, 5000);
        verifyPlain(page.usersTab.panel.contentItem);
        compare(findChild(page.usersTab.panel.contentItem, "panelEmail").text, "<i>x</i>@zinth.local");
    }

    function test_tabs_follow_the_language_and_the_keyboard() {
        signInAsAdmin();
        var opened = openAdmin("overview");
        var page = opened.page;
        var tab = findChild(page, "adminTab_overview");
        compare(tab.text, "Genel Bakış");
        opened.shell.appLanguage = "de";
        compare(tab.text, "Übersicht");
        compare(findChild(page, "adminTab_audit").text, "Prüfprotokoll");
        opened.shell.appLanguage = "tr";
        tab.forceActiveFocus();
        keyClick(Qt.Key_Right);
        compare(page.currentTab, "usage");
        keyClick(Qt.Key_Left);
        keyClick(Qt.Key_Left);
        compare(page.currentTab, "audit");
        findChild(page, "adminTab_users").forceActiveFocus();
        keyClick(Qt.Key_Return);
        compare(page.currentTab, "users");
        verify(page.usersTab.visible);
        verify(!findChild(page, "overviewTab").visible);
    }
}
