// Keeping conversations: rename and pin in the list, the chat header's rename and instructions, exports through
// the save dialog's writer read back, and the settings' export and import, against the scripted server.
import QtQuick
import QtTest
import QtCore
import Zinth.Files
import "qrc:/qml/js/api.js" as Api

ShellFixture {
    id: testCase
    name: "Keeping"
    when: windowShown

    readonly property string listPath: "/conversations?limit=50"

    function conversation(id, title, pinned, instructions) {
        return {
            "id": id,
            "title": title,
            "pinned": pinned === true,
            "instructions": instructions ? instructions : "",
            "updatedAt": new Date().toISOString(),
            "createdAt": new Date().toISOString()
        };
    }

    function answerList(list) {
        fakeServer.respond(listPath, 200, JSON.stringify({
            "conversations": list
        }));
    }

    function patchesTo(id) {
        return fakeServer.requests().filter(function (r) {
            return r.method === "PATCH" && r.path === "/conversations/" + id;
        }).map(function (r) {
            return JSON.parse(r.body);
        });
    }

    function readFile(url) {
        var xhr = new XMLHttpRequest();
        xhr.open("GET", url, false);
        xhr.send();
        return xhr.responseText;
    }

    // A file URL in the temporary folder, emptied so that an earlier run's content cannot pass for this one's.
    function tempFile(name) {
        var url = String(StandardPaths.writableLocation(StandardPaths.TempLocation)) + "/zinth-keeping-" + name;
        compare(TextFiles.write(url, ""), "");
        return url;
    }

    function writeFile(url, text) {
        compare(TextFiles.write(url, text), "");
    }

    function showChats(shell) {
        var page = child(shell, "chatsPage");
        shell.navigate("chats");
        tryVerify(function () {
            return !page.loading && page.conversations.length > 0;
        }, 5000);
        return page;
    }

    function test_rename_inline_in_the_list() {
        answerList([conversation("c1", "Eski ad"), conversation("c2", "Diğer")]);
        fakeServer.respond("/conversations/c1", 200, JSON.stringify({
            "conversation": conversation("c1", "Yeni ad")
        }));
        var shell = createShell();
        var page = showChats(shell);
        var row = null;
        tryVerify(function () {
            row = findChild(page, "chatRow_c1");
            return row !== null;
        }, 5000);
        page.openMenu(row, row.modelData);
        tryCompare(page.rowMenu, "opened", true, 5000);
        compare(page.rowMenu.entries.map(function (e) {
            return e.key;
        }).filter(function (k) {
            return k !== undefined;
        }), ["rename", "pin", "export_md", "export_json"]);
        page.menuChosen("rename", row.modelData);
        var field = findChild(row, "renameField");
        tryCompare(field, "visible", true, 5000);
        compare(field.text, "Eski ad");
        tryCompare(field, "activeFocus", true, 5000);
        field.text = "  Yeni ad  ";
        keyClick(Qt.Key_Return);
        tryVerify(function () {
            return patchesTo("c1").length === 1;
        }, 5000);
        compare(patchesTo("c1")[0], {
            "title": "Yeni ad"
        });
        verify(!field.visible);
        // Escape leaves the title as it was and asks nothing.
        page.renamingId = "c2";
        var other = findChild(findChild(page, "chatRow_c2"), "renameField");
        tryCompare(other, "activeFocus", true, 5000);
        other.text = "Vazgeçilen";
        keyClick(Qt.Key_Escape);
        compare(page.renamingId, "");
        wait(200);
        compare(patchesTo("c2").length, 0);
    }

    function test_pin_from_the_row_menu() {
        answerList([conversation("c1", "Birinci"), conversation("c2", "İkinci", true)]);
        fakeServer.respond("/conversations/c1", 200, JSON.stringify({
            "conversation": conversation("c1", "Birinci", true)
        }));
        fakeServer.respond("/conversations/c2", 200, JSON.stringify({
            "conversation": conversation("c2", "İkinci", false)
        }));
        var shell = createShell();
        var page = showChats(shell);
        var pinned = null;
        tryVerify(function () {
            pinned = findChild(page, "chatRow_c2");
            return pinned !== null;
        }, 5000);
        verify(findChild(pinned, "pinnedMark").visible);
        verify(!findChild(findChild(page, "chatRow_c1"), "pinnedMark").visible);
        page.openMenu(pinned, pinned.modelData);
        compare(page.rowMenu.entries[1].key, "unpin");
        compare(page.rowMenu.entries[1].title, "Sabitlemeyi kaldır");
        page.menuChosen("unpin", pinned.modelData);
        page.menuChosen("pin", findChild(page, "chatRow_c1").modelData);
        tryVerify(function () {
            return patchesTo("c1").length === 1 && patchesTo("c2").length === 1;
        }, 5000);
        compare(patchesTo("c1")[0], {
            "pinned": true
        });
        compare(patchesTo("c2")[0], {
            "pinned": false
        });
        // Each change reloads the list, so the backend's order shows.
        tryVerify(function () {
            return fakeServer.requestCount(listPath) >= 3;
        }, 5000);
    }

    function test_header_renames_and_edits_instructions() {
        var shown = conversation("c5", "Plan", false, "Kısa yaz.");
        fakeServer.respond("/conversations/c5", 200, JSON.stringify({
            "messages": []
        }));
        fakeServer.respond("/conversations/c5?limit=1", 200, JSON.stringify({
            "messages": [],
            "conversation": shown
        }));
        var shell = createShell();
        shell.openConversation("c5", "Plan");
        var chat = child(shell, "chatPage");
        var header = chat.conversationHeader;
        tryCompare(header, "title", "Plan", 5000);
        verify(findChild(header, "instructionsButton").checked, "the button shows that instructions are set");

        mouseClick(findChild(header, "conversationTitle"));
        tryCompare(header.titleField, "activeFocus", true, 5000);
        compare(header.titleField.text, "Plan");
        fakeServer.respond("/conversations/c5", 200, JSON.stringify({
            "conversation": conversation("c5", "Tatil planı", false, "Kısa yaz.")
        }));
        header.titleField.text = "Tatil planı";
        keyClick(Qt.Key_Return);
        tryCompare(header, "title", "Tatil planı", 5000);
        compare(patchesTo("c5")[0], {
            "title": "Tatil planı"
        });

        findChild(header, "instructionsButton").clicked();
        tryCompare(header.instructionsDialog, "opened", true, 5000);
        var area = findChild(header.instructionsDialog.contentItem, "instructionsArea");
        compare(area.text, "Kısa yaz.");
        area.text = "x".repeat(8001);
        var save = findChild(header.instructionsDialog.contentItem, "saveInstructionsButton");
        verify(!save.enabled, "more than 8000 characters cannot be saved");
        compare(findChild(header.instructionsDialog.contentItem, "instructionsCount").text, "8001 / 8000");
        area.text = "Madde madde yaz.";
        verify(save.enabled);
        fakeServer.respond("/conversations/c5", 200, JSON.stringify({
            "conversation": conversation("c5", "Tatil planı", false, "Madde madde yaz.")
        }));
        save.clicked();
        tryVerify(function () {
            return patchesTo("c5").length === 2;
        }, 5000);
        compare(patchesTo("c5")[1], {
            "instructions": "Madde madde yaz."
        });
        tryCompare(header.conversation, "instructions", "Madde madde yaz.", 5000);
    }

    function test_exports_are_written_where_the_dialog_says() {
        var markdown = "# Plan\n\n### Kullanıcı · 2026-12-21 09:00 UTC\n\n```js\nlet a = 1;\n```\n";
        fakeServer.respond("/conversations/c5/export?format=md", 200, markdown, "text/markdown; charset=utf-8");
        fakeServer.respond("/conversations/c5/export?format=json", 200, "{\"format\":\"zinth.conversation\"}");
        fakeServer.respond("/me/export", 200, "{\"format\":\"zinth.export\",\"conversations\":[]}");
        answerList([conversation("c5", "Plan: ilk/son")]);
        var shell = createShell();
        var page = showChats(shell);
        compare(page.exporter.fileNameFor("Plan: ilk/son", "md"), "Plan-ilk-son.md");
        compare(page.exporter.fileNameFor("  ", "json"), "sohbet.json");

        var md = tempFile("plan.md");
        page.exporter.exportConversation("c5", "Plan", "md", md);
        tryVerify(function () {
            return readFile(md) === markdown;
        }, 5000);
        verify(!page.exporter.busy);
        var json = tempFile("plan.json");
        page.exporter.exportConversation("c5", "Plan", "json", json);
        tryVerify(function () {
            return readFile(json) === "{\"format\":\"zinth.conversation\"}";
        }, 5000);
        tryCompare(toastOf(shell), "isError", false, 5000);
        verify(!page.exporter.busy);

        // Without a file the save dialog is asked.
        page.exporter.exportConversation("c5", "Plan", "md");
        var dialog = findChild(page.exporter, "exportSaveDialog");
        tryVerify(function () {
            return /\/Plan\.md$/.test(page.exporter.proposedFile);
        }, 5000);
        compare(dialog.defaultSuffix, "md");
        dialog.reject();
        compare(page.exporter.pendingText, "", "a cancelled dialog keeps nothing");
        verify(!page.exporter.busy);

        // A failed export claims nothing.
        fakeServer.respond("/conversations/c5/export?format=md", 404, "{\"error\":{\"code\":\"not_found\",\"message\":\"Conversation not found\",\"details\":{}}}");
        page.exporter.exportConversation("c5", "Plan", "md", tempFile("gone.md"));
        tryCompare(toastOf(shell), "isError", true, 5000);
        compare(page.exporter.lastError, "Conversation not found");

        // With the backend gone the export says so, and the next one may start.
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        page.exporter.exportConversation("c5", "Plan", "md", tempFile("away.md"));
        tryCompare(page.exporter, "lastError", "Backend'e bağlanılamadı (127.0.0.1:1)", 5000);
        verify(!page.exporter.busy);
    }

    function test_settings_export_and_import() {
        answerList([conversation("c1", "Bir")]);
        var document = "{\"format\":\"zinth.export\",\"version\":1,\"conversations\":[]}";
        fakeServer.respond("/me/export", 200, document);
        fakeServer.respond("/me/import", 201, JSON.stringify({
            "imported": {
                "conversations": 2,
                "messages": 7
            },
            "conversation_ids": ["n1", "n2"]
        }));
        var shell = createShell();
        shell.navigate("settings");
        var settings = child(shell, "settingsPage");
        settings.currentCategory = "Data import";
        var panel = null;
        tryVerify(function () {
            panel = findChild(settings, "dataTransferPanel");
            return panel !== null;
        }, 5000);
        var saved = tempFile("all.json");
        panel.exporter.exportMyData(saved);
        tryVerify(function () {
            return readFile(saved) === document;
        }, 5000);

        // The file goes to the backend as it is.
        var source = tempFile("import.json");
        writeFile(source, "{\"format\":\"zinth.conversation\",\"conversation\":{\"title\":\"Ç\"}}");
        panel.importFrom(source);
        tryCompare(panel, "statusText", "2 sohbet içe aktarıldı.", 5000);
        var sent = fakeServer.requests().filter(function (r) {
            return r.path === "/me/import";
        });
        compare(sent.length, 1);
        compare(sent[0].method, "POST");
        compare(sent[0].body, "{\"format\":\"zinth.conversation\",\"conversation\":{\"title\":\"Ç\"}}");

        fakeServer.respond("/me/import", 400, "{\"error\":{\"code\":\"invalid_request\",\"message\":\"conversation.messages[0].role must be \\\"user\\\", \\\"assistant\\\" or \\\"system\\\"\",\"details\":{}}}");
        panel.importFrom(source);
        tryCompare(panel, "statusText", "İçe aktarılamadı: conversation.messages[0].role must be \"user\", \"assistant\" or \"system\"", 5000);
        panel.importFrom("file:///nonexistent-zinth-folder/x.json");
        verify(panel.statusText.indexOf("Dosya okunamadı: ") === 0, panel.statusText);
    }
}
