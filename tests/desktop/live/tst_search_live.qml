// The search dialog and a rename in the list of a real window against the real backend.
import QtQuick
import QtTest
import "qrc:/qml"

TestCase {
    id: testCase
    name: "SearchLive"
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

    function test_dialog_finds_message_text_and_opens_at_it() {
        var shell = createShell();
        var marker = "z" + Date.now();
        var wanted = chatOnce(shell, "Çay demlemenin sırrı " + marker + " nedir?");
        chatOnce(shell, "Kahve " + marker + " nasıl kavrulur?");

        var modal = findChild(shell, "searchModal");
        shell.openSearchModal();
        tryCompare(modal, "opened", true, 5000);
        // Without the cedilla, and the marker only begun: both still find the message.
        modal.searchField.text = "cay " + marker.substring(0, marker.length - 2);
        tryVerify(function () {
            return modal.results.length === 1;
        }, 10000);
        var hit = modal.results[0];
        compare(hit.conversation.id, wanted);
        verify(hit.message_id !== null);
        compare(hit.snippet.substring(hit.matches[0].start, hit.matches[0].start + hit.matches[0].length), "Çay");
        keyClick(Qt.Key_Return);
        var chat = find(shell, "chatPage");
        tryCompare(chat, "currentConversationId", wanted, 10000);
        tryVerify(function () {
            return chat.focusedIndex >= 0;
        }, 10000);
        compare(chat.messages.get(chat.focusedIndex).messageId, hit.message_id);
        compare(chat.messages.get(chat.focusedIndex).content, "Çay demlemenin sırrı " + marker + " nedir?");

        // Renamed in the list, it is found by its new title.
        var page = find(shell, "chatsPage");
        shell.navigate("chats");
        tryVerify(function () {
            return findChild(page, "chatRow_" + wanted) !== null;
        }, 10000);
        page.rename(wanted, "Demleme notları " + marker);
        tryVerify(function () {
            var row = findChild(page, "chatRow_" + wanted);
            return row !== null && row.title === "Demleme notları " + marker;
        }, 10000);
        var found = liveSystem.api("GET", "/search?q=demleme%20" + marker + "&limit=5", shell.sessionToken);
        compare(found.status, 200);
        compare(found.body.results.length, 1);
        compare(found.body.results[0].conversation.id, wanted);
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
