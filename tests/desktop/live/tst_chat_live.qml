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
        // The window's stop ends the turn at the backend too: it stores what was produced until then,
        // which begins with what was shown, marked as stopped, and not the whole reply.
        var token = shell.sessionToken;
        var kept = null;
        tryVerify(function () {
            var ids = conversationIds(token);
            for (var i = 0; i < ids.length; ++i) {
                var stored = storedMessages(token, ids[i]);
                if (stored.length === 2 && stored[0].content === "Uzun bir yanıt ver lütfen" && stored[1].status === "stopped") {
                    kept = stored[1];
                    return true;
                }
            }
            return false;
        }, 30000, "the backend stored the stopped reply");
        compare(kept.content.indexOf(partial), 0, partial + " / " + kept.content);
        // The offline gateway's reply ends by quoting the question, many pieces after the stop.
        verify(kept.content.indexOf("Son mesajınız") < 0, kept.content);
    }

    function test_refused_session_is_renewed() {
        var shell = createShell();
        var chat = chatOf(shell);
        shell.sessionToken = "not-a-session";
        shell.openChat("Merhaba");
        tryCompare(chat, "isStreaming", false, 15000);
        compare(last(chat).content, "⚠ Oturum geçersiz; yeniden giriş yapılıyor (İstek başarısız oldu (HTTP 401))");
        verify(last(chat).failed);
        tryVerify(function () {
            return shell.sessionToken !== "not-a-session" && shell.sessionToken !== "" && shell.backendOnline;
        }, 15000, "a new session by itself");
        // Nothing was stored for the refused send, so the retry sends the text again, once.
        chat.retryFailed(1);
        tryVerify(function () {
            return !chat.isStreaming && chat.messages.count === 2 && !last(chat).failed && last(chat).content !== "Düşünüyor...";
        }, 30000, "the retry was answered");
        compare(chat.messages.get(0).content, "Merhaba");
        verify(!last(chat).failed);
        verify(chat.currentConversationId !== "");
    }

    function test_stopped_slow_stream_then_reopened_at_its_end() {
        var shell = createShell();
        var chat = chatOf(shell);
        shell.requestActivate();
        tryVerify(function () {
            return shell.active;
        }, 5000);
        // A conversation long enough to need scrolling, then a reply stopped with Esc.
        for (var i = 0; i < 3; ++i) {
            shell.openChat("Soru " + i + ": " + new Array(12).join("uzun bir cümle daha "));
            tryCompare(chat, "isStreaming", false, 30000);
        }
        var id = chat.currentConversationId;
        verify(id !== "");
        chat.sendMessage("Uzun bir yanıt ver lütfen");
        tryVerify(function () {
            return chat.accumulatedContent.length > 0;
        }, 30000, "the first words arrived");
        keyClick(Qt.Key_Escape);
        compare(chat.isStreaming, false);
        var partial = last(chat).content;
        verify(partial !== "Düşünüyor...");
        verify(last(chat).stopped);
        wait(1000);
        compare(last(chat).content, partial, "the stopped reply keeps its text");
        verify(last(chat).stopped, "and its mark");
        // Sending again goes below the stopped reply.
        chat.sendMessage("Devam et");
        tryCompare(chat, "isStreaming", false, 30000);
        compare(chat.messages.count, 10);
        compare(chat.messages.get(7).content, partial);
        verify(chat.messages.get(7).stopped);
        verify(!last(chat).stopped);
        // Opened again from the list: at its end, once the stored turns are all there.
        shell.newChat();
        shell.navigate("chats");
        tryVerify(function () {
            return storedMessages(shell.sessionToken, id).length === 10;
        }, 30000, "the backend finished the stopped turn too");
        shell.openConversation(id, "");
        tryCompare(chat.messages, "count", 10, 10000);
        compare(shell.currentPage, "chat");
        tryVerify(function () {
            return chat.messageList.contentHeight > chat.messageList.height && chat.messageList.atYEnd;
        }, 10000, "the conversation opens at its end");
        compare(last(chat).content, storedMessages(shell.sessionToken, id)[9].content);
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
        // The backend kept the question and said where: the window continues that conversation, and the
        // retry answers the stored question instead of sending it again.
        var id = chat.currentConversationId;
        verify(id !== "");
        compare(storedMessages(shell.sessionToken, id).map(function (m) {
            return m.role + ":" + m.content;
        }), ["user:Merhaba"]);
        chat.retryFailed(1);
        tryVerify(function () {
            return !chat.isStreaming && !last(chat).failed && last(chat).content.indexOf("Merhaba") >= 0;
        }, 30000, "the retry was answered");
        compare(chat.messages.count, 2);
        var stored = storedMessages(shell.sessionToken, id);
        compare(stored.length, 2);
        compare(stored[0].content, "Merhaba");
        compare(stored[1].content, last(chat).content);
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
