// Versions of a conversation over scripted answers: regenerate and edit in place as new versions, the
// switcher that asks the backend for another branch, retry without a second copy of the question, and
// the end state of a stored reply.
import QtQuick
import QtTest

ShellFixture {
    id: testCase
    name: "Versions"
    when: windowShown

    function frame(object) {
        return "data: " + JSON.stringify(object) + "\n\n";
    }

    function done(conversationId, content) {
        return frame({
            "type": "done",
            "conversation_id": conversationId,
            "content": content,
            "reasoning": ""
        });
    }

    // A stored message as the listing gives it.
    function stored(id, role, content, parentId, version, versions, status) {
        return {
            "id": id,
            "role": role,
            "content": content,
            "reasoning": "",
            "parent_id": parentId,
            "status": status === undefined ? "complete" : status,
            "version": version,
            "versions": versions
        };
    }

    function answerListing(conversationId, messages) {
        fakeServer.respond("/conversations/" + conversationId, 200, JSON.stringify({
            "messages": messages
        }));
    }

    function lastEntry(chat) {
        return chat.messages.get(chat.messages.count - 1);
    }

    // The entries are replaced under the test's feet, so the last one is looked up again each time.
    function waitForLast(chat, content) {
        tryVerify(function () {
            return chat.messages.count > 0 && lastEntry(chat).content === content;
        }, 5000, "the last entry shows " + content);
    }

    function requestsTo(path) {
        return fakeServer.requests().filter(function (r) {
            return r.path === path;
        });
    }

    function streamBodies() {
        return requestsTo("/chat/stream").map(function (r) {
            return JSON.parse(r.body);
        });
    }

    function childOf(chat, index, name) {
        return findChild(delegateAt(chat, index), name);
    }

    function openStored(shell, conversationId, messages) {
        answerListing(conversationId, messages);
        var chat = child(shell, "chatPage");
        shell.openConversation(conversationId, "");
        tryCompare(chat.messages, "count", messages.length, 5000);
        return chat;
    }

    function test_regenerate_makes_versions_and_the_switcher_changes_branch() {
        var shell = activeShell();
        var chat = child(shell, "chatPage");
        fakeServer.respondStream("/chat/stream", 200, done("c-7", "İlk"), 10);
        answerListing("c-7", [stored("m-1", "user", "Bir şiir yaz", null, 1, 1), stored("m-2", "assistant", "İlk", "m-1", 1, 1)]);
        shell.openChat("Bir şiir yaz");
        tryCompare(chat, "isStreaming", false, 5000);
        tryCompare(chat.messages.get(1), "messageId", "m-2", 5000);
        verify(!childOf(chat, 1, "versionSwitcher").visible, "one version has no switcher");

        fakeServer.respondStream("/chat/stream", 200, done("c-7", "İkinci"), 10);
        answerListing("c-7", [stored("m-1", "user", "Bir şiir yaz", null, 1, 1), stored("m-3", "assistant", "İkinci", "m-1", 2, 2)]);
        mouseClick(childOf(chat, 1, "regenerateButton"));
        tryCompare(chat, "isStreaming", false, 5000);
        // The question is not sent again: the backend makes a new reply under the stored one.
        compare(chat.messages.count, 2);
        compare(lastEntry(chat).content, "İkinci");
        var body = streamBodies()[1];
        compare(body.conversation_id, "c-7");
        compare(body.parent_id, "m-1");
        compare(body.regenerate, true);
        compare(body.content, undefined);
        tryCompare(chat.messages.get(1), "versions", 2, 5000);
        var switcher = childOf(chat, 1, "versionSwitcher");
        verify(switcher.visible);
        compare(findChild(switcher, "versionLabel").text, "2/2");
        verify(!findChild(switcher, "nextVersionButton").enabled);

        // Back to the first version: the backend switches the branch and the page shows its answer.
        fakeServer.respond("/conversations/c-7/branch", 200, JSON.stringify({
            "messages": [stored("m-1", "user", "Bir şiir yaz", null, 1, 1), stored("m-2", "assistant", "İlk", "m-1", 1, 2)]
        }));
        mouseClick(findChild(switcher, "previousVersionButton"));
        waitForLast(chat, "İlk");
        var branch = requestsTo("/conversations/c-7/branch");
        compare(branch.length, 1);
        compare(branch[0].method, "PUT");
        compare(JSON.parse(branch[0].body), {
            "message_id": "m-2"
        });
        compare(chat.messages.count, 2);
        switcher = childOf(chat, 1, "versionSwitcher");
        compare(findChild(switcher, "versionLabel").text, "1/2");
        verify(findChild(switcher, "nextVersionButton").enabled);
        verify(!findChild(switcher, "previousVersionButton").enabled);
    }

    function test_switcher_of_a_reopened_conversation_uses_the_listed_versions() {
        var shell = activeShell();
        var first = stored("m-1", "user", "Soru", null, 1, 1);
        var reply = stored("m-5", "assistant", "Üçüncü", "m-1", 3, 3);
        reply.sibling_ids = ["m-2", "m-4", "m-5"];
        var chat = openStored(shell, "c-3", [first, reply]);
        var switcher = childOf(chat, 1, "versionSwitcher");
        compare(findChild(switcher, "versionLabel").text, "3/3");
        fakeServer.respond("/conversations/c-3/branch", 200, JSON.stringify({
            "messages": [first, stored("m-4", "assistant", "İkinci", "m-1", 2, 3)]
        }));
        // The switcher is reached and pressed from the keyboard too.
        findChild(switcher, "previousVersionButton").forceActiveFocus();
        keyClick(Qt.Key_Space);
        waitForLast(chat, "İkinci");
        compare(JSON.parse(requestsTo("/conversations/c-3/branch")[0].body).message_id, "m-4");
    }

    function test_edit_in_place_sends_a_new_version_under_the_same_parent() {
        var shell = activeShell();
        var chat = openStored(shell, "c-9", [stored("m-1", "user", "Birinci", null, 1, 1), stored("m-2", "assistant", "Cevap bir", "m-1", 1, 1), stored("m-3", "user", "İkinci soru", "m-2", 1, 1), stored("m-4", "assistant", "Cevap iki", "m-3", 1, 1)]);

        // Esc leaves the message as it was and sends nothing.
        mouseClick(childOf(chat, 2, "editButton"));
        var editor = childOf(chat, 2, "messageEditor");
        verify(editor !== null);
        verify(!childOf(chat, 2, "messageBubble").visible);
        var input = findChild(editor, "messageEditorInput");
        tryVerify(function () {
            return input.activeFocus;
        }, 5000);
        compare(input.text, "İkinci soru");
        keyClick(Qt.Key_X);
        keyClick(Qt.Key_Escape);
        compare(chat.editingIndex, -1);
        compare(chat.messages.get(2).content, "İkinci soru");
        verify(childOf(chat, 2, "messageBubble").visible);
        compare(streamBodies().length, 0);

        // The first message changed: Shift+Enter is a new line, Enter sends it under the same (no) parent.
        mouseClick(childOf(chat, 0, "editButton"));
        input = findChild(childOf(chat, 0, "messageEditor"), "messageEditorInput");
        tryVerify(function () {
            return input.activeFocus;
        }, 5000);
        keyClick(Qt.Key_End);
        keyClick(Qt.Key_Return, Qt.ShiftModifier);
        keyClick(Qt.Key_A);
        fakeServer.respondStream("/chat/stream", 200, done("c-9", "Yeni cevap"), 10);
        keyClick(Qt.Key_Return);
        tryCompare(chat, "isStreaming", false, 5000);
        var body = streamBodies()[0];
        compare(body.conversation_id, "c-9");
        compare(body.content, "Birinci\na");
        compare(body.parent_id, "");
        compare(body.regenerate, undefined);
        // The new branch replaces what was below the edited message.
        compare(chat.messages.count, 2);
        compare(chat.messages.get(0).content, "Birinci\na");
        compare(lastEntry(chat).content, "Yeni cevap");
    }

    function test_retry_data() {
        return [
            {
                "tag": "the question was stored",
                "listing": [stored("m-1", "user", "Önce bu", null, 1, 1), stored("m-2", "assistant", "Tamam", "m-1", 1, 1), stored("m-3", "user", "Kaybolmasın", "m-2", 1, 1)],
                "regenerated": true
            },
            {
                "tag": "the question and a failed reply were stored",
                "listing": [stored("m-1", "user", "Önce bu", null, 1, 1), stored("m-2", "assistant", "Tamam", "m-1", 1, 1), stored("m-3", "user", "Kaybolmasın", "m-2", 1, 1), stored("m-4", "assistant", "Yarı", "m-3", 1, 1, "error")],
                "regenerated": true
            },
            {
                "tag": "nothing was stored",
                "listing": [stored("m-1", "user", "Önce bu", null, 1, 1), stored("m-2", "assistant", "Tamam", "m-1", 1, 1)],
                "regenerated": false
            }
        ];
    }

    function test_retry(row) {
        var shell = activeShell();
        var chat = child(shell, "chatPage");
        fakeServer.respondStream("/chat/stream", 200, done("c-1", "Tamam"), 10);
        answerListing("c-1", row.listing.slice(0, 2));
        shell.openChat("Önce bu");
        tryCompare(chat, "isStreaming", false, 5000);
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "error",
            "error": "Ambrel API unavailable"
        }), 10);
        chat.sendMessage("Kaybolmasın");
        tryCompare(chat, "isStreaming", false, 5000);
        verify(lastEntry(chat).failed);
        answerListing("c-1", row.listing);
        fakeServer.respondStream("/chat/stream", 200, done("c-1", "Şimdi oldu"), 10);
        var retry = childOf(chat, 3, "retryButton");
        verify(retry.visible);
        mouseClick(retry);
        waitForLast(chat, "Şimdi oldu");
        tryCompare(chat, "isStreaming", false, 5000);
        // One copy of the question on the page, whatever the backend had kept.
        compare(chat.messages.count, 4);
        compare(chat.messages.get(2).content, "Kaybolmasın");
        var body = streamBodies()[2];
        if (row.regenerated) {
            compare(body.parent_id, "m-3");
            compare(body.regenerate, true);
            compare(body.content, undefined);
        } else {
            compare(body.content, "Kaybolmasın");
            compare(body.regenerate, undefined);
        }
    }

    // The events name where the backend stored the turn; a failed first turn is retried under its stored
    // question without a listing to ask.
    function test_events_name_the_stored_places() {
        var shell = activeShell();
        var chat = child(shell, "chatPage");
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "error",
            "error": "Ambrel API unavailable",
            "conversation_id": "c-5",
            "user_message_id": "m-1"
        }), 10);
        shell.openChat("İlk soru");
        tryCompare(chat, "isStreaming", false, 5000);
        verify(lastEntry(chat).failed);
        compare(chat.currentConversationId, "c-5");
        compare(chat.messages.get(0).messageId, "m-1");
        fakeServer.respondStream("/chat/stream", 200, frame({
            "type": "done",
            "conversation_id": "c-5",
            "message_id": "m-2",
            "user_message_id": "m-1",
            "content": "Cevap",
            "reasoning": ""
        }), 10);
        mouseClick(childOf(chat, 1, "retryButton"));
        waitForLast(chat, "Cevap");
        var body = streamBodies()[1];
        compare(body.conversation_id, "c-5");
        compare(body.parent_id, "m-1");
        compare(body.regenerate, true);
        compare(chat.messages.count, 2);
        compare(lastEntry(chat).messageId, "m-2");
        compare(requestsTo("/conversations?limit=1").length, 0, "nothing had to be looked up");
    }

    function test_stored_end_states_come_back() {
        var shell = activeShell();
        var chat = openStored(shell, "c-4", [stored("m-1", "user", "Uzun anlat", null, 1, 1), stored("m-2", "assistant", "Yarım", "m-1", 1, 1, "stopped"), stored("m-3", "user", "Bir daha", "m-2", 1, 1), stored("m-4", "assistant", "Kesildi", "m-3", 1, 1, "error")]);
        verify(chat.messages.get(1).stopped);
        verify(findChild(delegateAt(chat, 1), "stoppedMark").visible);
        verify(!chat.messages.get(3).stopped);
        verify(chat.messages.get(3).failed);
        verify(childOf(chat, 3, "retryButton").visible);
    }
}
