// The admin page: dashboard cards with shortened numbers, the user table, revoking sessions, refusals.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "Admin"
    when: windowShown

    readonly property var adminUser: ({
            "id": "u-1",
            "email": "dev@zinth.local",
            "name": "ZINTH Developer",
            "role": "admin",
            "isAdmin": true
        })
    readonly property string forbidden: "{\"error\":{\"code\":\"forbidden\",\"message\":\"Admin access required\",\"details\":{}}}"

    function signInAsAdmin() {
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-1",
            "user": adminUser
        }));
    }

    function users() {
        return [
            {
                "id": "u-1",
                "name": "ZINTH Developer",
                "email": "dev@zinth.local",
                "isAdmin": true,
                "createdAt": "2026-11-02T12:00:00.000Z"
            },
            {
                "id": "u-2",
                "name": "ayşe yılmaz",
                "email": "ayse@example.com",
                "isAdmin": false,
                "created_at": "2026-12-18T12:00:00.000Z"
            },
            {
                "userId": "u-3",
                "name": "",
                "email": ""
            }
        ];
    }

    function showAdmin(shell) {
        var page = child(shell, "adminPage");
        shell.navigate("admin");
        verify(page.visible);
        return page;
    }

    function cardValues(page) {
        var values = [];
        for (var i = 0; i < 4; ++i)
            values.push(findChild(page, "statCard" + i).value);
        return values;
    }

    // Every text drawn inside an item, depth first, leaving out icon glyphs.
    function textsIn(item) {
        var found = [];
        var glyph = /^[\ue000-\uf8ff]$/;
        if (item.hasOwnProperty("font") && typeof item.text === "string" && item.visible && !glyph.test(item.text))
            found.push(item.text);
        for (var i = 0; i < item.children.length; ++i)
            found = found.concat(textsIn(item.children[i]));
        return found;
    }

    function requestsTo(path) {
        return fakeServer.requests().filter(function (r) {
            return r.path === path;
        });
    }

    function test_cards_shorten_the_numbers_data() {
        return [
            {
                "tag": "all keys",
                "stats": {
                    "total_users": 999,
                    "active_users": 1000,
                    "monthly_tokens": 2500000,
                    "total_tokens": 9100000,
                    "total_requests": 48213
                },
                "values": ["999", "1.0K", "2.5M", "48.2K"]
            },
            {
                "tag": "total tokens when the month is missing",
                "stats": {
                    "total_users": 3,
                    "active_users": 1,
                    "total_tokens": 1234,
                    "total_requests": 7
                },
                "values": ["3", "1", "1.2K", "7"]
            },
            {
                "tag": "a month of zero is still the month",
                "stats": {
                    "monthly_tokens": 0,
                    "total_tokens": 5000
                },
                "values": ["0", "0", "0", "0"]
            },
            {
                "tag": "empty answer",
                "stats": {},
                "values": ["0", "0", "0", "0"]
            }
        ];
    }

    function test_cards_shorten_the_numbers(data) {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, JSON.stringify(data.stats));
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": []
        }));
        var shell = createShell();
        var page = showAdmin(shell);
        tryCompare(page, "loadingUsers", false, 5000);
        tryVerify(function () {
            return requestsTo("/admin/users").length === 1;
        }, 5000);
        compare(cardValues(page), data.values);
        compare(page.errorText, "");
    }

    function test_card_labels_and_hints() {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, "{}");
        var shell = createShell();
        var page = showAdmin(shell);
        tryVerify(function () {
            return requestsTo("/admin/users").length === 1;
        }, 5000);
        tryCompare(page, "loadingUsers", false, 5000);
        var labels = [];
        var hints = [];
        for (var i = 0; i < 4; ++i) {
            labels.push(findChild(page, "statCard" + i).label);
            hints.push(findChild(page, "statCard" + i).hint);
        }
        compare(labels, ["Toplam Kullanıcı", "Aktif Kullanıcı", "Bu Ay Token", "Toplam İstek"]);
        compare(hints, ["Kayıtlı hesap", "Son dönem", "Ortak havuz", "Tüm zamanlar"]);
    }

    function test_user_table_rows() {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, "{}");
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": users()
        }));
        var shell = createShell();
        var page = showAdmin(shell);
        tryVerify(function () {
            return findChild(page, "userRow_u-3") !== null;
        }, 5000);
        var first = textsIn(findChild(page, "userRow_u-1"));
        compare(first, ["Z", "ZINTH Developer", "dev@zinth.local", "Yönetici", "02.11.2026", "Kapat"]);
        var second = textsIn(findChild(page, "userRow_u-2"));
        compare(second, ["A", "ayşe yılmaz", "ayse@example.com", "Kullanıcı", "18.12.2026", "Kapat"]);
        // A row without name, address or date, identified by "userId".
        var third = textsIn(findChild(page, "userRow_u-3"));
        compare(third, ["?", "-", "-", "Kullanıcı", "-", "Kapat"]);
        compare(page.userTable.emptyText, "");
    }

    // Names and addresses come from users: shown as typed, never read as markup that loads anything.
    function test_user_texts_are_plain() {
        signInAsAdmin();
        var name = "<img src=\"" + fakeServer.url + "/name.png\"><b>Kalın</b>";
        var email = "<img src='" + fakeServer.url + "/email.png'>@zinth.local";
        fakeServer.respond("/admin/stats", 200, "{}");
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": [{
                    "id": "u-9",
                    "name": name,
                    "email": email,
                    "isAdmin": false,
                    "createdAt": "2026-12-18T10:00:00.000Z"
                }]
        }));
        var shell = createShell();
        var page = showAdmin(shell);
        tryVerify(function () {
            return findChild(page, "userRow_u-9") !== null;
        }, 5000);
        waitForRendering(page);
        wait(300);
        var texts = textsIn(findChild(page, "userRow_u-9"));
        verify(texts.indexOf(name) >= 0, texts);
        verify(texts.indexOf(email) >= 0, texts);
        compare(fakeServer.requestCount("/name.png"), 0);
        compare(fakeServer.requestCount("/email.png"), 0);
    }

    function test_user_list_as_a_bare_array_and_empty_texts() {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, "{}");
        fakeServer.respond("/admin/users", 200, JSON.stringify(users().slice(0, 2)));
        var shell = createShell();
        var page = showAdmin(shell);
        tryVerify(function () {
            return page.userList.length === 2;
        }, 5000);
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": []
        }));
        page.loadUsers();
        tryCompare(page, "loadingUsers", false, 5000);
        compare(page.userList.length, 0);
        compare(page.userTable.emptyText, "Henüz kullanıcı yok veya veri alınamadı.");
        page.loadUsers();
        compare(page.userTable.emptyText, "Yükleniyor...");
        tryCompare(page, "loadingUsers", false, 5000);
    }

    function test_refusal_shows_the_backend_message_and_keeps_the_list() {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, JSON.stringify({
            "total_users": 2500000
        }));
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": users()
        }));
        var shell = createShell();
        var page = showAdmin(shell);
        tryVerify(function () {
            return page.userList.length === 3;
        }, 5000);
        fakeServer.respond("/admin/stats", 403, forbidden);
        fakeServer.respond("/admin/users", 403, forbidden);
        var usersBefore = requestsTo("/admin/users").length;
        mouseClick(findChild(page, "reloadButton"));
        tryCompare(page, "errorText", "Admin access required", 5000);
        var line = findChild(page, "adminError");
        verify(line.visible);
        verify(textsIn(line).indexOf("Yönetim verileri alınamadı: Admin access required") >= 0);
        // The user list is still asked for, and its refusal changes nothing.
        tryVerify(function () {
            return requestsTo("/admin/users").length === usersBefore + 1;
        }, 5000);
        tryCompare(page, "loadingUsers", false, 5000);
        compare(page.userList.length, 3);
        compare(cardValues(page)[0], "2.5M");
        // A later success clears the line.
        fakeServer.respond("/admin/stats", 200, "{}");
        page.reload();
        tryCompare(page, "errorText", "", 5000);
        verify(!line.visible);
    }

    function test_non_administrator_sees_the_refusal() {
        fakeServer.respond("/admin/stats", 403, forbidden);
        fakeServer.respond("/admin/users", 403, forbidden);
        var shell = createShell();
        compare(child(shell, "sidebar_admin").visible, false, "no admin entry for a plain user");
        var page = showAdmin(shell);
        tryCompare(page, "errorText", "Admin access required", 5000);
        tryCompare(page, "loadingUsers", false, 5000);
        compare(page.userTable.emptyText, "Henüz kullanıcı yok veya veri alınamadı.");
        compare(requestsTo("/admin/stats")[0].headers["authorization"], "Bearer tok-1");
    }

    function test_sidebar_entry_for_administrators() {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, "{}");
        fakeServer.respond("/admin/users?limit=1", 200, JSON.stringify({
            "users": [adminUser]
        }));
        var shell = createShell();
        var entry = child(shell, "sidebar_admin");
        tryVerify(function () {
            return entry.visible;
        }, 5000, "the backend admitted the session");
        compare(entry.label, "Yönetim Paneli");
        // The entry appears with the sign-in; the click waits for the sidebar to be drawn with it.
        waitForRendering(shell.contentItem);
        mouseClick(entry);
        compare(shell.currentPage, "admin");
        verify(entry.active);
        tryVerify(function () {
            return requestsTo("/admin/stats").length === 1;
        }, 5000);
    }

    function test_revoking_sessions() {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, "{}");
        fakeServer.respond("/admin/users", 200, JSON.stringify({
            "users": users()
        }));
        fakeServer.respond("/admin/users/u-2/revoke-sessions", 200, "{\"success\":true}");
        var shell = createShell();
        var page = showAdmin(shell);
        tryVerify(function () {
            return findChild(page, "userRow_u-2") !== null;
        }, 5000);
        var before = shell.notifications.count;
        // The rows exist before the table has placed them; clicks wait for a drawn frame.
        waitForRendering(page);
        mouseClick(findChild(findChild(page, "userRow_u-2"), "revokeButton"));
        tryCompare(toastOf(shell), "text", "Kullanıcı oturumları sonlandırıldı", 5000);
        compare(toastOf(shell).isError, false);
        var posts = requestsTo("/admin/users/u-2/revoke-sessions");
        compare(posts.length, 1);
        compare(posts[0].method, "POST");
        compare(JSON.parse(posts[0].body), {});
        compare(posts[0].headers["authorization"], "Bearer tok-1");
        compare(shell.notifications.count, before + 1);
        compare(shell.notifications.get(0).text, "Kullanıcı oturumları sonlandırıldı");
        compare(shell.notifications.get(0).level, "info");
        // The row named by "userId" works the same way.
        fakeServer.respond("/admin/users/u-3/revoke-sessions", 200, "{\"success\":true}");
        findChild(findChild(page, "userRow_u-3"), "revokeButton").clicked();
        tryVerify(function () {
            return requestsTo("/admin/users/u-3/revoke-sessions").length === 1;
        }, 5000);
    }

    function test_failed_revoke_shows_the_error() {
        signInAsAdmin();
        fakeServer.respond("/admin/stats", 200, "{}");
        fakeServer.respond("/admin/users/u-9/revoke-sessions", 500, "{\"error\":{\"code\":\"not_found\",\"message\":\"User not found\",\"details\":{}}}");
        var shell = createShell();
        var page = showAdmin(shell);
        var before = shell.notifications.count;
        page.revokeUserSessions("u-9");
        tryCompare(toastOf(shell), "text", "Oturum sonlandırılamadı: User not found", 5000);
        verify(toastOf(shell).isError);
        compare(shell.notifications.count, before);
        page.revokeUserSessions("");
        wait(100);
        compare(fakeServer.requests().filter(function (r) {
            return r.path.indexOf("revoke-sessions") >= 0;
        }).length, 1);
    }
}
