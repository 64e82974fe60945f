// The conversation list: loading on every show, filter, age texts, opening and deleting, and failed requests.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "Chats"
    when: windowShown

    readonly property string listPath: "/conversations?limit=50"

    function iso(secondsAgo) {
        return new Date(Date.now() - secondsAgo * 1000).toISOString();
    }

    function answerList(conversations) {
        fakeServer.respond(listPath, 200, JSON.stringify({
            "conversations": conversations
        }));
    }

    function sample() {
        return [
            {
                "id": "c1",
                "title": "Qt Quick ile başlık çubuğu",
                "updatedAt": iso(20),
                "createdAt": iso(4000)
            },
            {
                "id": "c2",
                "title": "SQLite WAL modu",
                "updatedAt": iso(61),
                "createdAt": iso(61)
            },
            {
                "id": "c3",
                "title": "",
                "updatedAt": "",
                "createdAt": iso(25 * 3600)
            }
        ];
    }

    function showChats(shell) {
        var page = child(shell, "chatsPage");
        shell.navigate("chats");
        verify(page.visible);
        return page;
    }

    function rowOf(page, id) {
        return findChild(page, "chatRow_" + id);
    }

    function listRequests() {
        return fakeServer.requests().filter(function (r) {
            return r.path === listPath;
        });
    }

    function page(count, from) {
        var list = [];
        for (var i = 0; i < count; ++i)
            list.push({
                "id": "p" + (from + i),
                "title": "Sohbet " + (from + i),
                "updatedAt": iso(60 * (from + i)),
                "createdAt": iso(60 * (from + i))
            });
        return list;
    }

    function test_more_chats_come_in_pages() {
        answerList(page(50, 0));
        fakeServer.respond("/conversations?limit=50&offset=50", 200, JSON.stringify({
            "conversations": page(50, 50)
        }));
        // The list moved meanwhile: the next page repeats one already shown, which is not shown twice.
        fakeServer.respond("/conversations?limit=50&offset=100", 200, JSON.stringify({
            "conversations": page(1, 99).concat(page(2, 100))
        }));
        var shell = createShell();
        var chats = showChats(shell);
        tryCompare(chats, "loading", false, 5000);
        compare(chats.conversations.length, 50);
        verify(chats.moreAvailable);
        chats.list.positionViewAtEnd();
        waitForRendering(chats.list);
        var more = findChild(chats.list.footerItem, "moreChatsButton");
        verify(more.visible);
        compare(more.label, "Daha fazla sohbet");
        mouseClick(more);
        tryVerify(function () {
            return chats.conversations.length === 100;
        }, 5000);
        compare(chats.conversations[50].id, "p50");
        verify(chats.moreAvailable, "a full page may have more behind it");
        chats.loadMore();
        tryVerify(function () {
            return !chats.loading && chats.conversations.length === 102;
        }, 5000);
        compare(chats.conversations[101].id, "p101");
        verify(!chats.moreAvailable, "a short page is the last one");
        verify(!findChild(chats.list.footerItem, "moreChatsButton").visible);
        compare(fakeServer.requestCount("/conversations?limit=50&offset=50"), 1);
    }

    function test_loads_every_time_it_is_shown() {
        answerList(sample());
        var shell = createShell();
        var page = child(shell, "chatsPage");
        compare(listRequests().length, 0, "nothing is asked while the list is not shown");
        showChats(shell);
        tryCompare(page, "loading", false, 5000);
        compare(page.conversations.length, 3);
        var first = listRequests()[0];
        compare(first.method, "GET");
        compare(first.headers["authorization"], "Bearer tok-1");
        shell.navigate("home");
        showChats(shell);
        tryCompare(page, "loading", false, 5000);
        compare(listRequests().length, 2);
    }

    function test_rows_show_titles_and_ages() {
        answerList(sample());
        var shell = createShell();
        var page = showChats(shell);
        tryVerify(function () {
            return page.conversations.length === 3;
        }, 5000);
        tryVerify(function () {
            return rowOf(page, "c3") !== null;
        }, 5000);
        compare(rowOf(page, "c1").title, "Qt Quick ile başlık çubuğu");
        compare(rowOf(page, "c1").age, "az önce");
        compare(rowOf(page, "c2").age, "1 dakika önce");
        // Untitled, and dated by its creation since it has no update time.
        compare(rowOf(page, "c3").title, "Yeni Sohbet");
        compare(rowOf(page, "c3").age, "1 gün önce");
    }

    function test_filter_ignores_case_and_never_matches_untitled() {
        answerList(sample());
        var shell = createShell();
        var page = showChats(shell);
        tryVerify(function () {
            return page.conversations.length === 3;
        }, 5000);
        tryVerify(function () {
            return rowOf(page, "c3") !== null;
        }, 5000);
        page.searchField.text = "QUICK";
        compare(page.searchQuery, "quick");
        verify(rowOf(page, "c1").shown);
        verify(!rowOf(page, "c2").shown);
        verify(!rowOf(page, "c3").shown, "an untitled conversation never matches a filter");
        compare(page.visibleCount, 1);
        page.searchField.text = "";
        compare(page.visibleCount, 3);
        verify(rowOf(page, "c3").shown);
    }

    function test_empty_list_texts() {
        answerList([]);
        var shell = createShell();
        var page = showChats(shell);
        var empty = findChild(page, "chatsEmptyText");
        tryCompare(page, "loading", false, 5000);
        compare(empty.text, "Henüz kayıtlı sohbet yok. Yeni bir sohbet başlatın.");
        verify(empty.visible);
        page.loadChats();
        compare(page.loading, true);
        compare(empty.text, "Yükleniyor...");
        tryCompare(page, "loading", false, 5000);
        compare(empty.text, "Henüz kayıtlı sohbet yok. Yeni bir sohbet başlatın.");
    }

    function test_failed_list_keeps_the_previous_one() {
        answerList(sample());
        var shell = createShell();
        var page = showChats(shell);
        tryVerify(function () {
            return page.conversations.length === 3;
        }, 5000);
        fakeServer.respond(listPath, 500, "{\"error\":{\"code\":\"db_error\",\"message\":\"Database is locked\",\"details\":{}}}");
        shell.navigate("home");
        showChats(shell);
        tryCompare(toastOf(shell), "text", "Sohbetler yüklenemedi: Sunucu hatası (Database is locked)", 5000);
        verify(toastOf(shell).isError);
        compare(page.loading, false);
        compare(page.conversations.length, 3);
        // An answer without the array changes nothing either.
        fakeServer.respond(listPath, 200, "{}");
        page.loadChats();
        tryCompare(page, "loading", false, 5000);
        compare(page.conversations.length, 3);
    }

    function test_a_click_on_a_row_opens_the_conversation() {
        answerList(sample());
        fakeServer.respond("/conversations/c2", 200, JSON.stringify({
            "messages": [
                {
                    "role": "user",
                    "content": "WAL nedir?",
                    "reasoning": ""
                },
                {
                    "role": "assistant",
                    "content": "Önceden yazma günlüğü.",
                    "reasoning": "",
                    "estimated": true
                }
            ]
        }));
        var shell = createShell();
        var page = showChats(shell);
        tryVerify(function () {
            return rowOf(page, "c2") !== null;
        }, 5000);
        waitForRendering(page);
        mouseClick(rowOf(page, "c2"), 120, 30);
        compare(shell.currentPage, "chat");
        var chat = child(shell, "chatPage");
        tryCompare(chat.messages, "count", 2, 5000);
        compare(chat.currentConversationId, "c2");
        compare(chat.messages.get(1).content, "Önceden yazma günlüğü.");
        compare(chat.messages.get(1).estimated, true);
    }

    function test_delete_reloads_and_tells_the_window() {
        answerList(sample());
        fakeServer.respond("/conversations/c2", 200, "{\"success\":true}");
        var shell = createShell();
        var page = showChats(shell);
        tryVerify(function () {
            return rowOf(page, "c2") !== null;
        }, 5000);
        var reloadsBefore = listRequests().length;
        var remaining = sample();
        remaining.splice(1, 1);
        answerList(remaining);
        waitForRendering(page);
        mouseClick(findChild(rowOf(page, "c2"), "deleteButton"));
        // Nothing is deleted before the question is answered.
        var dialog = findChild(page, "confirmDeleteDialog");
        tryCompare(dialog, "opened", true, 5000);
        compare(fakeServer.requests().filter(function (r) {
            return r.method === "DELETE";
        }).length, 0);
        mouseClick(findChild(dialog.contentItem, "confirmButton"));
        tryCompare(toastOf(shell), "text", "Sohbet silindi", 5000);
        compare(toastOf(shell).isError, false);
        var deletes = fakeServer.requests().filter(function (r) {
            return r.method === "DELETE";
        });
        compare(deletes.length, 1);
        compare(deletes[0].path, "/conversations/c2");
        compare(deletes[0].headers["authorization"], "Bearer tok-1");
        tryVerify(function () {
            return page.conversations.length === 2;
        }, 5000);
        compare(listRequests().length, reloadsBefore + 1);
        compare(shell.currentPage, "chats", "deleting does not open the conversation");
    }

    function test_failed_delete_keeps_the_list() {
        answerList(sample());
        fakeServer.respond("/conversations/c1", 500, "{\"error\":{\"code\":\"not_found\",\"message\":\"Conversation not found\",\"details\":{}}}");
        var shell = createShell();
        var page = showChats(shell);
        tryVerify(function () {
            return page.conversations.length === 3;
        }, 5000);
        var reloadsBefore = listRequests().length;
        page.deleteChat("c1");
        tryCompare(toastOf(shell), "text", "Sohbet silinemedi: Sohbet bulunamadı (Conversation not found)", 5000);
        verify(toastOf(shell).isError);
        compare(page.conversations.length, 3);
        wait(100);
        compare(listRequests().length, reloadsBefore, "no reload after a failed delete");
        // Without an id nothing is sent at all.
        page.deleteChat("");
        wait(100);
        compare(fakeServer.requests().filter(function (r) {
            return r.method === "DELETE";
        }).length, 1);
    }

    function test_deleting_the_open_conversation_starts_a_new_chat() {
        answerList(sample());
        fakeServer.respond("/conversations/c1", 200, JSON.stringify({
            "messages": [
                {
                    "role": "user",
                    "content": "Merhaba",
                    "reasoning": ""
                },
                {
                    "role": "assistant",
                    "content": "Selam!",
                    "reasoning": ""
                }
            ]
        }));
        var shell = createShell();
        var chat = child(shell, "chatPage");
        shell.openConversation("c1", "Qt Quick ile başlık çubuğu");
        tryCompare(chat.messages, "count", 2, 5000);
        var page = showChats(shell);
        tryVerify(function () {
            return page.conversations.length === 3;
        }, 5000);
        page.deleteChat("c1");
        tryCompare(toastOf(shell), "text", "Sohbet silindi", 5000);
        compare(chat.messages.count, 0);
        compare(chat.currentConversationId, "");
    }

    function test_list_waits_for_the_session() {
        answerList(sample());
        fakeServer.respond("/auth/dev", 403, "{\"error\":{\"code\":\"forbidden\",\"message\":\"Development authentication not enabled\",\"details\":{}}}");
        var shell = createShell(false);
        var page = child(shell, "chatsPage");
        shell.navigate("chats");
        page.loadChats();
        wait(100);
        compare(listRequests().length, 0, "no request without a session");
        // The session arrives while the list is on screen: it loads then.
        shell.acceptSession("tok-2", devUser);
        tryVerify(function () {
            return page.conversations.length === 3;
        }, 5000);
        compare(listRequests()[0].headers["authorization"], "Bearer tok-2");
    }
}
