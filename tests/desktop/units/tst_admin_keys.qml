// The usage by API key below the users of the admin console, against the scripted server: the request with the
// period, the rows as the backend ranks them, the revoked mark, a new request for another period, the empty text
// and plain texts.
import QtQuick
import QtTest
import "qrc:/qml/js/adminFormat.js" as AdminFormat

ShellFixture {
    id: testCase
    name: "AdminKeys"
    when: windowShown

    // The months the console offers before it knows the oldest account: the current one.
    readonly property var periods: AdminFormat.periodList(new Date(), "")
    readonly property var adminUser: ({
            "id": "u-1",
            "email": "dev@zinth.local",
            "name": "ZINTH Developer",
            "role": "admin",
            "status": "active",
            "isAdmin": true,
            "createdAt": "2020-01-01T00:00:00.000Z"
        })

    function keyPath(period) {
        return "/admin/usage/keys?period=" + period;
    }

    function keyUsage(id, name, email, tokens, requests, revoked) {
        return {
            "keyId": id,
            "name": name,
            "userId": "u-" + id,
            "email": email,
            "revoked": revoked,
            "inputTokens": tokens - 10,
            "outputTokens": 10,
            "tokens": tokens,
            "requests": requests
        };
    }

    function openUsersTab() {
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-1",
            "user": adminUser
        }));
        fakeServer.respond("/admin/users?limit=1", 200, JSON.stringify({
            "users": [adminUser]
        }));
        fakeServer.respond("/admin/stats", 200, "{}");
        // Everything else the users tab asks for, so that only the key table's answers can fail.
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": [adminUser]
        }));
        fakeServer.respond("/admin/users?limit=" + AdminFormat.ALL_USERS, 200, JSON.stringify({
            "users": [adminUser]
        }));
        fakeServer.respond("/admin/usage/users?period=" + periods[0] + "&limit=50&offset=0", 200, JSON.stringify({
            "users": []
        }));
        var shell = createShell();
        var page = child(shell, "adminPage");
        shell.navigate("admin");
        page.showTab("users");
        return page;
    }

    function requestsTo(path) {
        return fakeServer.requests().filter(function (r) {
            return r.path === path && r.method === "GET";
        });
    }

    function test_usage_by_key_follows_the_period() {
        fakeServer.respond(keyPath(periods[0]), 200, JSON.stringify({
            "keys": [keyUsage("k-1", "Editor <b>plug-in</b>", "ayse@zinth.local", 125000, 40, false),
                keyUsage("k-2", "Eski betik", "mehmet@zinth.local", 900, 3, true)]
        }));
        var page = openUsersTab();
        var table = page.usersTab.keyUsage;
        tryVerify(function () {
            return findChild(table, "keyRow_k-2") !== null;
        }, 5000);
        compare(requestsTo(keyPath(periods[0]))[0].headers["authorization"], "Bearer tok-1");
        compare(table.rowCount, 2);

        var first = findChild(table, "keyRow_k-1");
        compare(findChild(first, "keyName").text, "Editor <b>plug-in</b>");
        compare(findChild(first, "keyName").textFormat, Text.PlainText);
        compare(findChild(first, "keyUser").text, "ayse@zinth.local");
        compare(findChild(first, "keyRequests").text, "40");
        verify(findChild(first, "keyTokens").text.indexOf("125") === 0);
        verify(!findChild(first, "keyRevoked").visible);
        var second = findChild(table, "keyRow_k-2");
        verify(findChild(second, "keyRevoked").visible);
        compare(findChild(second, "keyRevoked").text, page.rootObj.t("api_key_revoked"));
        // The column places its rows a frame after they are made.
        tryVerify(function () {
            return first.mapToItem(table, 0, 0).y < second.mapToItem(table, 0, 0).y;
        }, 5000, "rows keep the backend's order");

        // The account of 2020 opens the period list to earlier months.
        tryVerify(function () {
            return page.periods.length > 1;
        }, 5000);
        var earlier = page.periods[1];
        fakeServer.respond(keyPath(earlier), 200, JSON.stringify({
            "keys": []
        }));
        page.periodPicker.currentIndex = 1;
        tryVerify(function () {
            return requestsTo(keyPath(earlier)).length === 1 && table.rowCount === 0;
        }, 5000);
        compare(table.emptyText, page.rootObj.t("admin_no_key_usage"));
    }

    function test_refused_request_shows_a_toast() {
        fakeServer.respond(keyPath(periods[0]), 403, JSON.stringify({
            "error": {
                "code": "forbidden",
                "message": "Admin access required",
                "details": {}
            }
        }));
        var page = openUsersTab();
        var shell = page.rootObj;
        tryVerify(function () {
            return requestsTo(keyPath(periods[0])).length === 1;
        }, 5000);
        tryVerify(function () {
            return toastOf(shell).text.indexOf("Admin access required") >= 0;
        }, 5000, "toast: " + toastOf(shell).text);
        compare(page.usersTab.keyUsage.rowCount, 0);
    }
}
