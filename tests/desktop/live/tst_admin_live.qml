// The admin page of a real window against the real backend: dashboard numbers of known usage, revoking sessions.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/js/api.js" as Api
import "qrc:/qml/js/format.js" as Format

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
        verify(find(shell, "sidebar_admin").visible);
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

    Component {
        id: shellComponent
        Shell {}
    }
}
