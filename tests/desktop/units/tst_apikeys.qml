// The settings category of personal API keys: the list as the backend gives it, a new key shown once with its
// warning and copy button, revoking, refusals shown as plain text, and the texts in another language.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "ApiKeys"
    when: windowShown

    readonly property string category: "API Anahtarları"

    function keyList() {
        return [
            {
                "id": "k-1",
                "userId": "u-1",
                "name": "Editor <b>plug-in</b>",
                "prefix": "zk-AbC",
                "createdAt": "2026-12-01T10:00:00.000Z",
                "lastUsedAt": "2026-12-18T09:30:00.000Z",
                "revokedAt": null
            },
            {
                "id": "k-2",
                "userId": "u-1",
                "name": "Old script",
                "prefix": "zk-xYz",
                "createdAt": "2026-11-02T10:00:00.000Z",
                "lastUsedAt": null,
                "revokedAt": "2026-11-20T10:00:00.000Z"
            }
        ];
    }

    function showKeys(shell) {
        var page = child(shell, "settingsPage");
        shell.navigate("settings");
        verify(page.visible);
        // The row is listed with the others (below the first screenful, hence selected directly).
        verify(findChild(page, "category_" + category) !== null);
        page.select(category);
        waitForRendering(page);
        var panel = findChild(page.content.item, "apiKeysPanel");
        verify(panel !== null);
        return panel;
    }

    function textsIn(item) {
        var found = [];
        var glyph = /^[\ue000-\uf8ff]$/;
        if (item.hasOwnProperty("font") && typeof item.text === "string" && item.visible && !glyph.test(item.text))
            found.push(item.text);
        for (var i = 0; i < item.children.length; ++i)
            found = found.concat(textsIn(item.children[i]));
        return found;
    }

    function requestsTo(method, path) {
        return fakeServer.requests().filter(function (r) {
            return r.method === method && r.path === path;
        });
    }

    function test_list_rows() {
        fakeServer.respond("/keys", 200, JSON.stringify({
            "keys": keyList()
        }));
        var shell = createShell();
        var panel = showKeys(shell);
        tryVerify(function () {
            return findChild(panel, "apiKey_k-2") !== null;
        }, 5000);
        compare(requestsTo("GET", "/keys")[0].headers["authorization"], "Bearer tok-1");
        // The name is shown as it came, markup and all.
        compare(textsIn(findChild(panel, "apiKey_k-1")), ["Editor <b>plug-in</b>", "zk-AbC…  •  Oluşturuldu 01.12.2026  •  Son kullanım 18.12.2026", "İptal et"]);
        compare(textsIn(findChild(panel, "apiKey_k-2")), ["Old script", "zk-xYz…  •  Oluşturuldu 02.11.2026  •  Hiç kullanılmadı", "İptal edildi"]);
        verify(findChild(panel, "apiKeyRevoke_k-2").visible === false);
        verify(!findChild(panel, "apiKeySecretBox").visible);
        verify(!findChild(panel, "apiKeysEmpty").visible);
    }

    function test_empty_list() {
        fakeServer.respond("/keys", 200, JSON.stringify({
            "keys": []
        }));
        var shell = createShell();
        var panel = showKeys(shell);
        tryCompare(panel, "loading", false, 5000);
        var empty = findChild(panel, "apiKeysEmpty");
        verify(empty.visible);
        compare(empty.text, "Henüz API anahtarınız yok.");
    }

    function test_create_shows_the_key_once_and_copies_it() {
        fakeServer.respond("/keys", 200, JSON.stringify({
            "keys": []
        }));
        var shell = createShell();
        var panel = showKeys(shell);
        tryCompare(panel, "loading", false, 5000);

        var secret = "zk-" + "Q".repeat(43);
        fakeServer.respond("/keys", 200, JSON.stringify({
            "id": "k-9",
            "name": "Terminal",
            "prefix": secret.substring(0, 6),
            "createdAt": "2026-12-20T10:00:00.000Z",
            "lastUsedAt": null,
            "revokedAt": null,
            "key": secret
        }));
        var field = findChild(panel, "apiKeyName");
        field.text = "  Terminal ";
        mouseClick(findChild(panel, "apiKeyCreate"));
        tryCompare(panel, "newSecret", secret, 5000);
        var posted = requestsTo("POST", "/keys");
        compare(posted.length, 1);
        compare(JSON.parse(posted[0].body), {
            "name": "Terminal"
        });
        verify(findChild(panel, "apiKeySecretBox").visible);
        compare(findChild(panel, "apiKeySecret").text, secret);
        compare(findChild(panel, "apiKeyOnce").text, "Bu anahtarı şimdi kopyalayın: bir daha gösterilmeyecek.");
        compare(field.text, "");
        // The list is read again after the creation.
        tryVerify(function () {
            return requestsTo("GET", "/keys").length === 2;
        }, 5000);

        mouseClick(findChild(panel, "apiKeyCopy"));
        compare(toastOf(shell).text, "Anahtar panoya kopyalandı");
    }

    function test_blank_name_sends_nothing() {
        fakeServer.respond("/keys", 200, JSON.stringify({
            "keys": []
        }));
        var shell = createShell();
        var panel = showKeys(shell);
        tryCompare(panel, "loading", false, 5000);
        findChild(panel, "apiKeyName").text = "   ";
        mouseClick(findChild(panel, "apiKeyCreate"));
        // A round trip after the click: a request the click had sent would have gone out before it.
        panel.load();
        tryVerify(function () {
            return requestsTo("GET", "/keys").length === 2;
        }, 5000);
        tryCompare(panel, "loading", false, 5000);
        compare(requestsTo("POST", "/keys").length, 0);
        compare(panel.newSecret, "");
    }

    function test_revoke_and_refusal() {
        fakeServer.respond("/keys", 200, JSON.stringify({
            "keys": keyList()
        }));
        var shell = createShell();
        var panel = showKeys(shell);
        tryVerify(function () {
            return findChild(panel, "apiKeyRevoke_k-1") !== null;
        }, 5000);

        fakeServer.respond("/keys/k-1", 200, JSON.stringify({
            "success": true
        }));
        mouseClick(findChild(panel, "apiKeyRevoke_k-1"));
        tryVerify(function () {
            return requestsTo("DELETE", "/keys/k-1").length === 1;
        }, 5000);
        tryCompare(toastOf(shell), "text", "İptal edildi", 5000);

        // A refusal is shown as the backend worded it, as plain text.
        fakeServer.respond("/keys/k-1", 404, JSON.stringify({
            "error": {
                "code": "api_key_not_found",
                "message": "<i>API key not found</i>",
                "details": {}
            }
        }));
        mouseClick(findChild(panel, "apiKeyRevoke_k-1"));
        var error = findChild(panel, "apiKeysError");
        tryCompare(error, "visible", true, 5000);
        compare(error.text, "<i>API key not found</i>");
        compare(error.textFormat, Text.PlainText);
    }

    function test_texts_follow_the_language() {
        fakeServer.respond("/keys", 200, JSON.stringify({
            "keys": []
        }));
        var shell = createShell();
        shell.appLanguage = "en";
        var panel = showKeys(shell);
        tryCompare(panel, "loading", false, 5000);
        var texts = textsIn(child(shell, "settingsPage").content.item);
        compare(texts[0], "API Keys");
        compare(findChild(panel, "apiKeysEmpty").text, "You have no API keys yet.");
        compare(findChild(panel, "apiKeyName").placeholderText, "Key name");
        // The base address is the one of the backend this window talks to.
        compare(texts[1], "Editors, command-line tools and scripts that speak the OpenAI API use ZINTH with these keys, under your monthly allowance. Base URL: " + fakeServer.url + "/v1");
        verify(texts.join(" ").indexOf("127.0.0.1:8080") < 0);
    }
}
