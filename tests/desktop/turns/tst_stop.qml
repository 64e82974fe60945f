// A real window against the real backend and a scripted gateway: a reply stopped in the window ends its
// turn at the backend (the gateway is hung up on, what the window showed is stored, booked and marked),
// and long replies reopen drawn with the process at rest.
import QtQuick
import QtTest
import "qrc:/qml"

TestCase {
    id: testCase
    name: "StopLive"
    when: windowShown

    function init() {
        turns.reset();
    }

    function createShell() {
        var shell = createTemporaryObject(shellComponent, testCase);
        verify(shell !== null);
        tryVerify(function () {
            return shell.sessionToken !== "";
        }, 15000, "signed in by itself");
        shell.requestActivate();
        tryVerify(function () {
            return shell.active;
        }, 5000);
        return shell;
    }

    function chatOf(shell) {
        return findChild(shell.contentItem, "chatPage");
    }

    function last(chat) {
        return chat.messages.get(chat.messages.count - 1);
    }

    function get(token, path) {
        var answer = turns.api("GET", path, token);
        compare(answer.status, 200, path);
        return answer.body;
    }

    function newestConversation(token) {
        var list = get(token, "/conversations?limit=1").conversations;
        return list.length > 0 ? list[0].id : "";
    }

    function pieces(count, word) {
        var list = [];
        for (var i = 0; i < count; ++i)
            list.push(word + i + " ");
        return list;
    }

    function test_stop_ends_the_turn_at_the_backend() {
        var shell = createShell();
        var chat = chatOf(shell);
        var token = shell.sessionToken;
        var usedBefore = get(token, "/quota").used;
        var hangUpsBefore = turns.hangUps();
        // Twelve pieces go out, the rest waits at the gateway: nothing is in flight when the window stops.
        var produced = pieces(40, "parça");
        turns.pushHeldReply(produced, 12);
        shell.openChat("Uzun bir yanıt ver");
        var sent = produced.slice(0, 12).join("");
        tryCompare(chat, "accumulatedContent", sent, 30000);
        keyClick(Qt.Key_Escape);
        compare(chat.isStreaming, false);
        var shown = last(chat).content;
        compare(shown, sent);
        verify(last(chat).stopped);
        // The window's connection is really closed: the backend hangs up on the gateway in turn.
        tryVerify(function () {
            return turns.hangUps() === hangUpsBefore + 1;
        }, 30000, "the backend stopped the gateway's reply");
        var id = newestConversation(token);
        var stored = [];
        tryVerify(function () {
            stored = get(token, "/conversations/" + id).messages;
            return stored.length === 2 && stored[1].status === "stopped";
        }, 30000, "the stopped reply is stored with its end");
        compare(stored[0].content, "Uzun bir yanıt ver");
        // What is stored is what the window showed, a beginning of what the gateway produced.
        compare(stored[1].content, shown);
        compare(produced.join("").indexOf(stored[1].content), 0);
        // Booked as the estimate of that text, and nothing more.
        compare(stored[1].outputTokens, turns.estimatedReplyTokens(shown));
        tryVerify(function () {
            return get(token, "/quota").used === usedBefore + stored[1].inputTokens + stored[1].outputTokens;
        }, 30000, "the books hold the stopped turn's tokens");
        // Reopened, the reply keeps its mark.
        shell.newChat();
        shell.openConversation(id, "");
        tryCompare(chat.messages, "count", 2, 10000);
        compare(last(chat).content, shown);
        verify(last(chat).stopped);
        // The list shows again a frame after its entries arrive, and the mark with it.
        tryVerify(function () {
            var row = chat.messageList.itemAtIndex(1);
            return row !== null && findChild(row, "stoppedMark").visible;
        }, 5000, "the reopened reply shows its mark");
        turns.release();
    }

    function test_two_long_replies_reopen_drawn_and_at_rest() {
        var shell = createShell();
        var chat = chatOf(shell);
        var token = shell.sessionToken;
        function longReply(tag) {
            var parts = [];
            var size = 0;
            for (var n = 0; size < 20000; ++n) {
                var part = "Paragraf " + tag + "." + n + ": " + new Array(12).join("uzun bir cümle daha ") + "\n\n";
                parts.push(part);
                size += part.length;
            }
            return [parts.join("").substring(0, 20000)];
        }
        turns.pushReply(longReply("a"));
        shell.openChat("Bir");
        tryCompare(chat, "isStreaming", false, 30000);
        var id = chat.currentConversationId;
        verify(id !== "");
        turns.pushReply(longReply("b"));
        chat.sendMessage("İki");
        tryCompare(chat, "isStreaming", false, 30000);
        var stored = get(token, "/conversations/" + id).messages;
        compare(stored.length, 4);
        compare(stored[3].content.length, 20000);

        shell.newChat();
        shell.openConversation(id, "");
        tryCompare(chat.messages, "count", 4, 10000);
        var list = chat.messageList;
        function layout() {
            var item = list.itemAtIndex(3);
            return list.contentY + "/" + list.originY + "/" + list.contentHeight + "/" + (item ? item.y + ":" + item.height : "none");
        }
        var previous = "";
        tryVerify(function () {
            var now = layout();
            var still = now === previous;
            previous = now;
            wait(200);
            return still;
        }, 15000, "the view comes to rest");
        var reply = list.itemAtIndex(3);
        verify(reply !== null);
        verify(drawnLength(reply) > 15000, "the reply is drawn");
        // At rest, the window's process uses next to no CPU: far below the full core a loop of
        // making the entries again and again takes.
        var cpuBefore = turns.cpuTimeMs();
        var started = Date.now();
        wait(2000);
        var share = (turns.cpuTimeMs() - cpuBefore) / (Date.now() - started);
        verify(share < 0.5, "CPU share at rest: " + share);
        compare(list.itemAtIndex(3), reply, "the entry was not made again");
        // The first reply, out of view until now, is drawn as it is made.
        list.positionViewAtIndex(1, ListView.Beginning);
        var first = list.itemAtIndex(1);
        verify(first !== null);
        verify(drawnLength(first) > 15000, "the first reply is drawn");
    }

    // The size of what the pieces of a reply entry were given to draw, together.
    function drawnLength(row) {
        var total = 0;
        var found = findAll(row, "markdownText");
        for (var i = 0; i < found.length; ++i)
            total += String(found[i].text).length;
        return total;
    }

    function findAll(item, name) {
        var found = item.objectName === name ? [item] : [];
        var children = item.children ? item.children : [];
        for (var i = 0; i < children.length; ++i)
            found = found.concat(findAll(children[i], name));
        return found;
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
