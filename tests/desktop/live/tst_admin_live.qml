// The admin console of a real window against the real backend: dashboard numbers of known usage, the usage
// views and the user table against the backend's answers, allowance and status changes, revoking sessions.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/js/api.js" as Api
import "qrc:/qml/js/format.js" as Format
import "qrc:/qml/js/adminFormat.js" as AdminFormat

TestCase {
    id: testCase
    name: "AdminLive"
    when: windowShown

    function createShell() {
        var shell = createTemporaryObject(shellComponent, testCase);
        verify(shell !== null);
        tryVerify(function () {
            return shell.sessionToken !== "";
        }, 15000, "signed in by itself");
        return shell;
    }

    function find(shell, name) {
        return findChild(shell.contentItem, name);
    }

    // A second account, signed in through the same development route the window uses.
    function signInOther(email, name) {
        var result = null;
        Api.post("/auth/dev", "", {
            "email": email,
            "name": name,
            "picture": ""
        }, function (error, data) {
            result = error ? {
                "error": error
            } : data;
        });
        tryVerify(function () {
            return result !== null;
        }, 10000);
        verify(!result.error, result.error);
        return result;
    }

    function stats(token) {
        var answer = liveSystem.api("GET", "/admin/stats", token);
        compare(answer.status, 200);
        return answer.body;
    }

    function cardValues(page) {
        var values = [];
        for (var i = 0; i < 4; ++i)
            values.push(findChild(page, "statCard" + i).value);
        return values;
    }

    function test_dashboard_numbers_of_known_usage() {
        var shell = createShell();
        var token = shell.sessionToken;
        verify(shell.currentUser.isAdmin, "the development identity is an administrator here");
        tryVerify(function () {
            return find(shell, "sidebar_admin").visible;
        }, 10000, "the backend admits the session to the console");
        var before = stats(token);
        var stamp = Date.now();
        signInOther("zeynep." + stamp + "@zinth.local", "Zeynep Kaya");
        signInOther("mert." + stamp + "@zinth.local", "Mert Demir");
        // Three turns, one of them long enough to lift the month's tokens past a thousand.
        var chat = find(shell, "chatPage");
        var longText = "";
        while (longText.length < 6000)
            longText += "Uzun bir metin parçası, kota hesabı için. ";
        var texts = ["Merhaba", longText, "Teşekkürler"];
        for (var i = 0; i < texts.length; ++i) {
            shell.newChat();
            shell.openChat(texts[i]);
            tryCompare(chat, "isStreaming", false, 30000);
        }
        var now = stats(token);
        compare(now.total_users, before.total_users + 2);
        compare(now.total_requests, before.total_requests + 3);
        verify(now.monthly_tokens >= 1000, "tokens of the month: " + now.monthly_tokens);

        var page = find(shell, "adminPage");
        shell.navigate("admin");
        tryVerify(function () {
            return page.stats.total_requests === now.total_requests;
        }, 10000);
        compare(page.errorText, "");
        compare(cardValues(page), [Format.shortNumber(now.total_users), Format.shortNumber(now.active_users), Format.shortNumber(now.monthly_tokens), Format.shortNumber(now.total_requests)]);
        verify(/^\d+\.\dK$/.test(cardValues(page)[2]), "the month's tokens are written in thousands: " + cardValues(page)[2]);
        compare(cardValues(page)[3], String(now.total_requests));
        tryVerify(function () {
            return page.userList.length === now.total_users;
        }, 10000);
        var row = findChild(page, "userRow_" + shell.currentUser.id);
        verify(row !== null);
        verify(row.admin);
    }

    function test_revoking_ends_the_users_sessions() {
        var shell = createShell();
        var token = shell.sessionToken;
        var other = signInOther("deniz." + Date.now() + "@zinth.local", "Deniz Ak");
        compare(liveSystem.api("GET", "/auth/me", other.token).status, 200);
        var page = find(shell, "adminPage");
        shell.navigate("admin");
        tryVerify(function () {
            return findChild(page, "userRow_" + other.user.id) !== null;
        }, 10000);
        var row = findChild(page, "userRow_" + other.user.id);
        compare(row.admin, false);
        waitForRendering(page);
        mouseClick(findChild(row, "revokeButton"));
        tryCompare(findChild(shell, "toast"), "text", "Kullanıcı oturumları sonlandırıldı", 10000);
        compare(shell.notifications.get(0).level, "info");
        compare(liveSystem.api("GET", "/auth/me", other.token).status, 401);
        compare(liveSystem.api("GET", "/auth/me", token).status, 200, "the administrator's own session stays");
    }

    function test_non_administrator_sees_the_refusal() {
        var shell = createShell();
        var other = signInOther("ece." + Date.now() + "@zinth.local", "Ece Tan");
        verify(!other.user.isAdmin);
        shell.acceptSession(other.token, other.user);
        verify(!find(shell, "sidebar_admin").visible);
        var page = find(shell, "adminPage");
        shell.navigate("admin");
        tryCompare(page, "errorText", "Admin access required", 10000);
        tryCompare(page, "loadingUsers", false, 10000);
        compare(page.userList.length, 0);
        compare(cardValues(page), ["0", "0", "0", "0"]);
    }

    function answer(path, token) {
        var reply = liveSystem.api("GET", path, token);
        compare(reply.status, 200, path);
        return reply.body;
    }

    function chatTurns(shell, texts) {
        var chat = find(shell, "chatPage");
        for (var i = 0; i < texts.length; ++i) {
            shell.newChat();
            shell.openChat(texts[i]);
            tryCompare(chat, "isStreaming", false, 30000);
        }
    }

    function test_console_views_match_the_backend() {
        var shell = createShell();
        var token = shell.sessionToken;
        signInOther("leyla." + Date.now() + "@zinth.local", "Leyla Şahin");
        chatTurns(shell, ["Günlük kullanım grafiği için bir satır", "İkinci tur, biraz daha uzun bir metinle"]);
        var page = find(shell, "adminPage");
        shell.navigate("admin");
        page.showTab("usage");
        var usage = page.usageTab;
        var period = page.period;
        var daily = answer("/admin/usage/daily?period=" + period, token).daily;
        var global = answer("/admin/usage/global?period=" + period, token);
        var models = answer("/admin/usage/models?period=" + period, token).models;
        verify(daily.length >= 1, "the turns made usage today");
        tryVerify(function () {
            return usage.pending === 0 && usage.global.totalRequests === global.totalRequests;
        }, 10000);
        // The chart's series holds the backend's days and zeros elsewhere.
        var totals = AdminFormat.seriesTotals(usage.series);
        var input = 0, output = 0, requests = 0;
        for (var i = 0; i < daily.length; ++i) {
            input += daily[i].inputTokens;
            output += daily[i].outputTokens;
            requests += daily[i].requests;
            var index = Number(daily[i].day.substring(8)) - 1;
            compare(usage.series[index].inputTokens, daily[i].inputTokens, daily[i].day);
        }
        compare([totals.inputTokens, totals.outputTokens, totals.requests], [input, output, requests]);
        compare(totals.requests, global.totalRequests);
        compare(usage.chart.requestLine.count, usage.series.length);
        compare(usage.modelTable.rankedEntries.map(function (e) {
            return e.model + "/" + e.tokens + "/" + e.requests;
        }), models.map(function (m) {
            return m.model + "/" + (m.inputTokens + m.outputTokens) + "/" + m.requests;
        }));
        verify(models.length >= 1);

        page.showTab("users");
        var users = answer("/admin/usage/users?period=" + period + "&limit=50&offset=0", token).users;
        var tab = page.usersTab;
        tryVerify(function () {
            return tab.rows.length === users.length && !tab.loading;
        }, 10000);
        compare(tab.rows.map(function (r) {
            return r.userId + "/" + r.used + "/" + r.limit;
        }), users.map(function (u) {
            return u.userId + "/" + (u.inputTokens + u.outputTokens) + "/" + u.limit;
        }));
        var me = tab.rows.filter(function (r) {
            return r.userId === shell.currentUser.id;
        })[0];
        verify(me.used > 0, "the turns count for the administrator");
    }

    function test_allowance_and_status_reach_the_backend() {
        var shell = createShell();
        var token = shell.sessionToken;
        var other = signInOther("baran." + Date.now() + "@zinth.local", "Baran Yıldız");
        compare(answer("/quota", other.token).limit > 0, true);
        var page = find(shell, "adminPage");
        shell.navigate("admin");
        page.showTab("users");
        var tab = page.usersTab;
        tab.searchField.text = other.user.email;
        tab.searchField.accepted();
        tryVerify(function () {
            return tab.rows.length === 1 && tab.rows[0].userId === other.user.id;
        }, 10000);
        tab.openPanel(tab.rows[0]);
        var panel = tab.panel;
        tryVerify(function () {
            return panel.user !== null;
        }, 10000);
        verify(!panel.isSelf);

        panel.allowanceField.text = "12345";
        panel.applyAllowance();
        tryVerify(function () {
            return !panel.busy && tab.rows[0].limit === 12345;
        }, 10000);
        compare(panel.errorText, "");
        compare(answer("/quota", other.token).limit, 12345, "the override is the user's allowance");

        findChild(findChild(panel.contentItem, "statusChoice"), "choice_disabled").clicked();
        tryVerify(function () {
            return !panel.busy && panel.user.status === "disabled";
        }, 10000);
        compare(tab.rows[0].status, "disabled");
        compare(liveSystem.api("GET", "/auth/me", other.token).status, 401, "a disabled user's token is refused");
        compare(liveSystem.api("GET", "/auth/me", token).status, 200);
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
