// The conversation list, the allowance and the model choice of a real window against the real backend.
import QtQuick
import QtTest
import "qrc:/qml"

TestCase {
    id: testCase
    name: "ViewsLive"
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

    function chatOnce(shell, text) {
        var chat = find(shell, "chatPage");
        shell.newChat();
        shell.openChat(text);
        tryCompare(chat, "isStreaming", false, 30000);
        verify(chat.currentConversationId !== "", "the turn made a conversation");
        return chat.currentConversationId;
    }

    function storedConversations(token) {
        var answer = liveSystem.api("GET", "/conversations?limit=50", token);
        compare(answer.status, 200);
        return answer.body.conversations;
    }

    function test_conversation_list_shows_filters_opens_and_deletes() {
        var shell = createShell();
        var token = shell.sessionToken;
        var marker = "k" + Date.now();
        var first = chatOnce(shell, "Kuzey ışıkları " + marker + " nasıl oluşur?");
        var second = chatOnce(shell, "Ekşi maya ekmeği tarifi " + marker);
        var page = find(shell, "chatsPage");
        shell.navigate("chats");
        tryVerify(function () {
            return page.conversations.some(function (c) {
                return c.id === first;
            }) && page.conversations.some(function (c) {
                return c.id === second;
            });
        }, 10000, "both chats are listed");
        compare(page.conversations.length, storedConversations(token).length);
        var row = findChild(page, "chatRow_" + first);
        verify(row !== null);
        compare(row.age, "az önce");
        var stored = storedConversations(token).filter(function (c) {
            return c.id === first;
        })[0];
        compare(row.title, stored.title ? stored.title : "Yeni Sohbet");

        // The backend titles a conversation from its first message; the filter finds it in capitals.
        page.searchField.text = "KUZEY";
        verify(findChild(page, "chatRow_" + first).shown);
        verify(!findChild(page, "chatRow_" + second).shown);
        page.searchField.text = "";

        // Opening one shows its two stored messages in the chat page.
        waitForRendering(page);
        mouseClick(findChild(page, "chatRow_" + first), 100, 30);
        compare(shell.currentPage, "chat");
        var chat = find(shell, "chatPage");
        tryCompare(chat, "currentConversationId", first, 10000);
        tryCompare(chat.messages, "count", 2, 10000);
        compare(chat.messages.get(0).content, "Kuzey ışıkları " + marker + " nasıl oluşur?");

        // Deleting the other one removes it from the backend and from the list.
        shell.navigate("chats");
        tryVerify(function () {
            return findChild(page, "chatRow_" + second) !== null;
        }, 10000);
        waitForRendering(page);
        mouseClick(findChild(findChild(page, "chatRow_" + second), "deleteButton"));
        var dialog = findChild(page, "confirmDeleteDialog");
        tryCompare(dialog, "opened", true, 10000);
        mouseClick(findChild(dialog.contentItem, "confirmButton"));
        tryCompare(findChild(shell, "toast"), "text", "Sohbet silindi", 10000);
        tryVerify(function () {
            return !page.conversations.some(function (c) {
                return c.id === second;
            });
        }, 10000);
        verify(!storedConversations(token).some(function (c) {
            return c.id === second;
        }));
        verify(storedConversations(token).some(function (c) {
            return c.id === first;
        }));
        // The open conversation stays on the chat page.
        compare(chat.currentConversationId, first);
    }

    function test_quota_bar_follows_a_turn() {
        var shell = createShell();
        var token = shell.sessionToken;
        tryVerify(function () {
            return shell.quota !== null;
        }, 10000, "the snapshot arrived after sign-in");
        var before = liveSystem.api("GET", "/quota", token).body;
        compare(shell.quota.used, before.used);
        compare(shell.quota.limit, before.limit);
        chatOnce(shell, "Kotamdan ne kadar harcar bu soru?");
        var after = liveSystem.api("GET", "/quota", token).body;
        verify(after.used > before.used, "the turn was settled: " + before.used + " → " + after.used);
        tryVerify(function () {
            return shell.quota.used === after.used;
        }, 10000, "the sidebar refreshed after the turn");
        var bar = findChild(shell, "quotaBar");
        verify(bar.visible);
        compare(bar.snapshot.remaining, after.remaining);
        fuzzyCompare(bar.share, Math.min(1, after.ratio), 1e-9);
        compare(bar.tooltipText.indexOf(after.resetDescription) > 0, true);
    }

    function test_model_choice_reaches_the_profile() {
        var shell = createShell();
        var token = shell.sessionToken;
        var models = find(shell, "modelsPage");
        shell.navigate("models");
        waitForRendering(models);
        mouseClick(findChild(findChild(models, "model_ZINTH-1 Reasoning"), "chooseButton"));
        compare(shell.selectedModel, "ZINTH-1 Reasoning");
        var id = chatOnce(shell, "Adım adım düşün: 17 × 23 kaç eder?");
        // The profile names the assistant: its display name is stored with the reply.
        var answer = liveSystem.api("GET", "/conversations/" + id, token);
        compare(answer.status, 200);
        compare(answer.body.messages.length, 2);
        compare(answer.body.messages[1].model, "ZINTH-1 Reasoning");
        // And back to the automatic choice for the next one.
        shell.navigate("models");
        waitForRendering(models);
        mouseClick(findChild(findChild(models, "model_AUTO"), "chooseButton"));
        var next = chatOnce(shell, "Teşekkürler");
        compare(liveSystem.api("GET", "/conversations/" + next, token).body.messages[1].model, "ZINTH-1");
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
