// Searching conversations: the Ctrl+P dialog (typing, arrows, Enter opens at the message) and the list's search
// field, both asking the backend, against the scripted server.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "Search"
    when: windowShown

    function hit(id, title, messageId, snippet, matches) {
        return {
            "conversation": {
                "id": id,
                "title": title,
                "pinned": false,
                "instructions": "",
                "updatedAt": new Date().toISOString()
            },
            "message_id": messageId,
            "snippet": snippet,
            "matches": matches,
            "score": 1
        };
    }

    function answerSearch(query, limit, hits) {
        fakeServer.respond("/search?q=" + encodeURIComponent(query) + "&limit=" + limit, 200, JSON.stringify({
            "results": hits,
            "total": hits.length
        }));
    }

    function searchRequests() {
        return fakeServer.requests().filter(function (r) {
            return r.path.indexOf("/search?") === 0;
        });
    }

    function messagesOf(count, prefix) {
        var list = [];
        for (var i = 0; i < count; ++i)
            list.push({
                "id": prefix + i,
                "role": i % 2 === 0 ? "user" : "assistant",
                "content": "Mesaj " + prefix + i
            });
        return list;
    }

    function test_dialog_searches_as_the_user_types_and_opens_at_the_message() {
        answerSearch("cay", 20, [hit("c1", "Kahvaltı", "m3", "sabah <b>çay</b> içtik", [{
                            "start": 9,
                            "length": 3
                        }]), hit("c2", "Tatil", "t1", "bir çay daha", [{
                            "start": 4,
                            "length": 3
                        }])]);
        fakeServer.respond("/conversations/c2", 200, JSON.stringify({
            "messages": messagesOf(4, "t")
        }));
        var shell = createShell();
        var modal = child(shell, "searchModal");
        shell.openSearchModal();
        tryCompare(modal, "opened", true, 5000);
        // Typed key by key: only the text the user stopped at is asked for.
        keyClick("c");
        keyClick("a");
        keyClick("y");
        compare(modal.searchField.text, "cay");
        tryVerify(function () {
            return modal.results.length === 2;
        }, 5000);
        compare(searchRequests().length, 1, "the typing was debounced into one request");
        compare(searchRequests()[0].headers["authorization"], "Bearer tok-1");
        compare(modal.resultList.currentIndex, 0);

        // The snippet is plain text with the match in bold; the message's own markup stays text.
        var snippet = findChild(findChild(modal.resultList, "searchHit_0"), "searchSnippet");
        compare(snippet.text, "sabah &lt;b&gt;<b>çay</b>&lt;/b&gt; içtik");

        keyClick(Qt.Key_Down);
        compare(modal.resultList.currentIndex, 1);
        keyClick(Qt.Key_Down);
        compare(modal.resultList.currentIndex, 1, "the last hit stays chosen");
        keyClick(Qt.Key_Up);
        keyClick(Qt.Key_Down);
        keyClick(Qt.Key_Return);
        tryCompare(modal, "opened", false, 5000);
        compare(shell.currentPage, "chat");
        var chat = child(shell, "chatPage");
        tryCompare(chat, "currentConversationId", "c2", 5000);
        tryCompare(chat, "focusedIndex", 1, 5000);
        compare(chat.messages.get(1).messageId, "t1");
    }

    function test_dialog_reads_older_pages_until_the_message_is_there() {
        answerSearch("eski", 20, [hit("c9", "Uzun", "old5", "eski", [{
                            "start": 0,
                            "length": 4
                        }])]);
        fakeServer.respond("/conversations/c9", 200, JSON.stringify({
            "messages": messagesOf(100, "new")
        }));
        fakeServer.respond("/conversations/c9?limit=100&offset=100", 200, JSON.stringify({
            "messages": messagesOf(20, "old")
        }));
        var shell = createShell();
        var modal = child(shell, "searchModal");
        shell.openSearchModal();
        tryCompare(modal, "opened", true, 5000);
        modal.searchField.text = "eski";
        tryVerify(function () {
            return modal.results.length === 1;
        }, 5000);
        // The list of hits gets its size from the layout a frame after it shows.
        var hitItem = null;
        tryVerify(function () {
            hitItem = findChild(modal.resultList, "searchHit_0");
            return hitItem !== null && hitItem.width > 0 && modal.resultList.height > 0;
        }, 5000, "the hit is laid out");
        mouseClick(hitItem);
        var chat = child(shell, "chatPage");
        tryCompare(chat, "focusedIndex", 5, 5000);
        compare(chat.messages.count, 120);
        compare(chat.messages.get(5).messageId, "old5");
        compare(fakeServer.requestCount("/conversations/c9?limit=100&offset=100"), 1);
    }

    function test_hit_on_an_older_version_opens_its_branch() {
        var older = hit("c3", "Sürümler", "v1", "ilk sürüm", [{
                    "start": 0,
                    "length": 3
                }]);
        older.on_current_branch = false;
        answerSearch("ilk", 20, [older]);
        fakeServer.respond("/conversations/c3/branch", 200, JSON.stringify({
            "messages": [{
                    "id": "q1",
                    "role": "user",
                    "content": "Soru"
                }, {
                    "id": "v1",
                    "role": "assistant",
                    "content": "ilk sürüm"
                }]
        }));
        var shell = createShell();
        var modal = child(shell, "searchModal");
        shell.openSearchModal();
        tryCompare(modal, "opened", true, 5000);
        modal.searchField.text = "ilk";
        tryVerify(function () {
            return modal.results.length === 1;
        }, 5000);
        keyClick(Qt.Key_Return);
        var chat = child(shell, "chatPage");
        tryCompare(chat, "focusedIndex", 1, 5000);
        var switched = fakeServer.requests().filter(function (r) {
            return r.path === "/conversations/c3/branch";
        });
        compare(switched.length, 1);
        compare(switched[0].method, "PUT");
        compare(JSON.parse(switched[0].body), {
            "message_id": "v1"
        });
        compare(fakeServer.requestCount("/conversations/c3"), 0, "the branch's answer is the read");
    }

    function test_dialog_failures_and_empty_text() {
        var shell = createShell();
        var modal = child(shell, "searchModal");
        shell.openSearchModal();
        tryCompare(modal, "opened", true, 5000);
        var title = findChild(modal, "searchEmptyTitle");
        compare(title.text, "Aramak için yazın");
        fakeServer.respond("/search?q=x&limit=20", 500, "{\"error\":{\"code\":\"db_error\",\"message\":\"Database is locked\",\"details\":{}}}");
        modal.searchField.text = "x";
        tryCompare(title, "text", "Arama yapılamadı", 5000);
        answerSearch("yok", 20, []);
        modal.searchField.text = "yok";
        tryCompare(title, "text", "Eşleşen sonuç yok", 5000);
        // Blank text asks nothing.
        var asked = searchRequests().length;
        modal.searchField.text = "   ";
        wait(500);
        compare(searchRequests().length, asked);
        compare(title.text, "Aramak için yazın");
    }

    function test_list_search_asks_the_backend() {
        fakeServer.respond("/conversations?limit=50", 200, JSON.stringify({
            "conversations": [{
                    "id": "c1",
                    "title": "Kahvaltı",
                    "updatedAt": new Date().toISOString()
                }]
        }));
        // A conversation beyond the loaded page, found by its message text.
        answerSearch("simit", 50, [hit("c77", "Eski sohbet", "m9", "taze simit", [{
                            "start": 5,
                            "length": 5
                        }])]);
        fakeServer.respond("/conversations/c77", 200, JSON.stringify({
            "messages": [{
                    "id": "m9",
                    "role": "user",
                    "content": "taze simit"
                }]
        }));
        var shell = createShell();
        var page = child(shell, "chatsPage");
        shell.navigate("chats");
        tryVerify(function () {
            return page.conversations.length === 1;
        }, 5000);
        page.searchField.text = "simit";
        tryVerify(function () {
            return page.searchResults !== null && page.searchResults.length === 1;
        }, 5000);
        compare(page.visibleCount, 1);
        var row = null;
        tryVerify(function () {
            row = findChild(page, "chatRow_c77");
            return row !== null;
        }, 5000);
        compare(findChild(row, "rowSnippet").text, "taze <b>simit</b>");
        row.open();
        var chat = child(shell, "chatPage");
        tryCompare(chat, "currentConversationId", "c77", 5000);
        tryCompare(chat, "focusedIndex", 0, 5000);
        // Clearing the field goes back to the list.
        shell.navigate("chats");
        page.searchField.text = "";
        compare(page.searchResults, null);
        tryVerify(function () {
            return findChild(page, "chatRow_c1") !== null;
        }, 5000);
    }
}
