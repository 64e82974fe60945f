// The chat page of a real window against the real backend and the offline gateway.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/js/api.js" as Api

TestCase {
    id: testCase
    name: "ChatLive"
    when: windowShown

    function createShell() {
        var shell = createTemporaryObject(shellComponent, testCase);
        verify(shell !== null);
        tryVerify(function () {
            return shell.sessionToken !== "";
        }, 15000, "signed in by itself");
        return shell;
    }

    function chatOf(shell) {
        return findChild(shell.contentItem, "chatPage");
    }

    function last(chat) {
        return chat.messages.get(chat.messages.count - 1);
    }

    function storedMessages(token, conversationId) {
        var answer = liveSystem.api("GET", "/conversations/" + conversationId, token);
        compare(answer.status, 200);
        return answer.body.messages;
    }

    function conversationIds(token) {
        var answer = liveSystem.api("GET", "/conversations?limit=50", token);
        compare(answer.status, 200);
        return answer.body.conversations.map(function (c) {
            return c.id;
        });
    }

    function test_conversation_is_created_and_continued() {
        var shell = createShell();
        var chat = chatOf(shell);
        var before = conversationIds(shell.sessionToken);
        shell.openChat("Merhaba, nasılsın?");
        verify(chat.isStreaming);
        tryCompare(chat, "isStreaming", false, 30000);
        var id = chat.currentConversationId;
        verify(id !== "", "the done event named the conversation");
        verify(before.indexOf(id) < 0, "a new conversation");
        var stored = storedMessages(shell.sessionToken, id);
        compare(stored.length, 2);
        compare(stored[0].role, "user");
        compare(stored[0].content, "Merhaba, nasılsın?");
        // The streamed text shows once: exactly the reply the backend stored.
        verify(stored[1].content.length > 0);
        compare(last(chat).content, stored[1].content);
        compare(chat.messages.count, 2);

        chat.sendMessage("İkinci soru");
        tryCompare(chat, "isStreaming", false, 30000);
        compare(chat.currentConversationId, id);
        stored = storedMessages(shell.sessionToken, id);
        compare(stored.length, 4);
        compare(stored[2].content, "İkinci soru");
        compare(last(chat).content, stored[3].content);
        compare(chat.messages.count, 4);
        var after = conversationIds(shell.sessionToken);
        compare(after.length, before.length + 1);
    }

    function test_stop_keeps_the_partial_text() {
        var shell = createShell();
        var chat = chatOf(shell);
        shell.openChat("Uzun bir yanıt ver lütfen");
        tryVerify(function () {
            return chat.accumulatedContent.length > 0;
        }, 30000, "the first words arrived");
        chat.stopStreaming();
        var partial = last(chat).content;
        verify(partial !== "Düşünüyor...");
        compare(chat.isStreaming, false);
        wait(1500);
        compare(last(chat).content, partial);
        compare(chat.messages.count, 2);
        compare(chat.currentConversationId, "");
        // The backend finishes the turn on its own; what was shown is a beginning of it.
        var token = shell.sessionToken;
        var full = "";
        tryVerify(function () {
            var ids = conversationIds(token);
            for (var i = 0; i < ids.length; ++i) {
                var stored = storedMessages(token, ids[i]);
                if (stored.length === 2 && stored[0].content === "Uzun bir yanıt ver lütfen") {
                    full = stored[1].content;
                    return true;
                }
            }
            return false;
        }, 30000, "the backend stored the whole reply");
        verify(partial.length < full.length, partial + " / " + full);
        compare(full.indexOf(partial), 0);
    }

    function test_refused_session_shows_the_warning() {
        var shell = createShell();
        var chat = chatOf(shell);
        shell.sessionToken = "not-a-session";
        shell.openChat("Merhaba");
        tryCompare(chat, "isStreaming", false, 15000);
        compare(last(chat).content, "⚠ İstek başarısız oldu (HTTP 401)");
    }

    function test_gateway_down_shows_the_warning() {
        var shell = createShell();
        var chat = chatOf(shell);
        liveSystem.stopGateway();
        shell.openChat("Merhaba");
        tryCompare(chat, "isStreaming", false, 60000);
        verify(liveSystem.startGateway(), "the gateway came back");
        var shown = last(chat).content;
        compare(shown.indexOf("⚠ "), 0, shown);
        verify(shown.length > 2);
        compare(chat.currentConversationId, "");
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
