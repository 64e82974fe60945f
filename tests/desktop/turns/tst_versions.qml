// A real window against the real backend and a scripted gateway: regenerate and edit make versions that
// the switcher moves between, the gateway is sent the branch in view, and a retry after a failure keeps
// one copy of the question.
import QtQuick
import QtTest
import "qrc:/qml"

TestCase {
    id: testCase
    name: "VersionsLive"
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

    function stored(token, id) {
        var answer = turns.api("GET", "/conversations/" + id, token);
        compare(answer.status, 200);
        return answer.body.messages;
    }

    function contents(messages) {
        return messages.map(function (m) {
            return m.role + ":" + m.content;
        });
    }

    // What the gateway was sent for the turn at the index, without the system prompt.
    function sentFor(index) {
        return turns.sentMessages(index).filter(function (m) {
            return m.role !== "system";
        }).map(function (m) {
            return m.role + ":" + m.content;
        });
    }

    function rowOf(chat, index) {
        var row = null;
        chat.messageList.positionViewAtIndex(index, ListView.Contain);
        tryVerify(function () {
            row = chat.messageList.itemAtIndex(index);
            return row !== null;
        }, 5000);
        return row;
    }

    function turn(chat, reply, start) {
        turns.pushReply([reply]);
        start();
        tryVerify(function () {
            return !chat.isStreaming && last(chat).content === reply;
        }, 30000, "the reply " + reply + " arrived");
    }

    // Waits until the page knows the stored versions of the entry at the index.
    function waitForVersions(chat, index, versions) {
        tryVerify(function () {
            return chat.messages.get(index).versions === versions;
        }, 10000, "the entry has " + versions + " versions");
    }

    function test_regenerate_twice_then_switch() {
        var shell = createShell();
        var chat = chatOf(shell);
        var token = shell.sessionToken;
        turn(chat, "Birinci yanıt", function () {
            shell.openChat("Bir şiir yaz");
        });
        var id = chat.currentConversationId;
        turn(chat, "Birinci devam", function () {
            chat.sendMessage("Devam et");
        });
        // Both versions of the last reply come from the same history.
        var first = turns.requestCount();
        turn(chat, "İkinci devam", function () {
            mouseClick(findChild(rowOf(chat, 3), "regenerateButton"));
        });
        turn(chat, "Üçüncü devam", function () {
            mouseClick(findChild(rowOf(chat, 3), "regenerateButton"));
        });
        compare(chat.messages.count, 4, "the question is not repeated");
        var history = ["user:Bir şiir yaz", "assistant:Birinci yanıt", "user:Devam et"];
        compare(sentFor(first), history);
        compare(sentFor(first + 1), history);
        var messages = stored(token, id);
        compare(contents(messages), history.concat(["assistant:Üçüncü devam"]));
        compare(messages[3].version, 3);
        compare(messages[3].versions, 3);

        // The switcher goes back to the first version; the backend's branch follows.
        waitForVersions(chat, 3, 3);
        var switcher = findChild(rowOf(chat, 3), "versionSwitcher");
        verify(switcher.visible);
        compare(findChild(switcher, "versionLabel").text, "3/3");
        mouseClick(findChild(switcher, "previousVersionButton"));
        tryVerify(function () {
            return last(chat).content === "İkinci devam";
        }, 10000);
        mouseClick(findChild(findChild(rowOf(chat, 3), "versionSwitcher"), "previousVersionButton"));
        tryVerify(function () {
            return last(chat).content === "Birinci devam";
        }, 10000);
        compare(findChild(findChild(rowOf(chat, 3), "versionSwitcher"), "versionLabel").text, "1/3");
        compare(contents(stored(token, id)), history.concat(["assistant:Birinci devam"]));

        // The next message continues the branch in view, and the gateway is sent that branch.
        var next = turns.requestCount();
        turn(chat, "Sonraki yanıt", function () {
            chat.sendMessage("Sonraki");
        });
        compare(sentFor(next), history.concat(["assistant:Birinci devam", "user:Sonraki"]));
        compare(contents(stored(token, id)), history.concat(["assistant:Birinci devam", "user:Sonraki", "assistant:Sonraki yanıt"]));
    }

    function test_edit_an_earlier_message() {
        var shell = createShell();
        var chat = chatOf(shell);
        var token = shell.sessionToken;
        turn(chat, "Cevap bir", function () {
            shell.openChat("Soru bir");
        });
        var id = chat.currentConversationId;
        turn(chat, "Cevap iki", function () {
            chat.sendMessage("Soru iki");
        });
        turn(chat, "Cevap üç", function () {
            chat.sendMessage("Soru üç");
        });
        waitForVersions(chat, 2, 1);
        // The second question changed in place: Enter sends it as a new version with a reply of its own.
        mouseClick(findChild(rowOf(chat, 2), "editButton"));
        var input = null;
        tryVerify(function () {
            var editor = findChild(rowOf(chat, 2), "messageEditor");
            input = editor ? findChild(editor, "messageEditorInput") : null;
            return input !== null && input.activeFocus;
        }, 5000);
        var edited = "Soru iki, yeniden";
        input.text = edited;
        var next = turns.requestCount();
        turns.pushReply(["Yeni cevap"]);
        keyClick(Qt.Key_Return);
        tryVerify(function () {
            return !chat.isStreaming && last(chat).content === "Yeni cevap";
        }, 30000);
        compare(chat.messages.count, 4);
        compare(sentFor(next), ["user:Soru bir", "assistant:Cevap bir", "user:" + edited]);
        compare(contents(stored(token, id)), ["user:Soru bir", "assistant:Cevap bir", "user:" + edited, "assistant:Yeni cevap"]);
        waitForVersions(chat, 2, 2);
        // The old branch is still there, with its own reply and the question after it.
        mouseClick(findChild(findChild(rowOf(chat, 2), "versionSwitcher"), "previousVersionButton"));
        tryVerify(function () {
            return chat.messages.count === 6 && last(chat).content === "Cevap üç";
        }, 10000);
        compare(chat.messages.get(2).content, "Soru iki");
        compare(contents(stored(token, id)), ["user:Soru bir", "assistant:Cevap bir", "user:Soru iki", "assistant:Cevap iki", "user:Soru üç", "assistant:Cevap üç"]);
    }

    function test_retry_after_a_failure_keeps_one_question() {
        var shell = createShell();
        var chat = chatOf(shell);
        var token = shell.sessionToken;
        turn(chat, "Tamam", function () {
            shell.openChat("Önce bu");
        });
        var id = chat.currentConversationId;
        // The gateway breaks off in the middle of the reply.
        turns.pushBrokenReply(["Yarı"]);
        chat.sendMessage("Kaybolmasın");
        tryCompare(chat, "isStreaming", false, 30000);
        verify(last(chat).failed);
        var retry = findChild(rowOf(chat, 3), "retryButton");
        verify(retry.visible);
        var next = turns.requestCount();
        turns.pushReply(["Şimdi oldu"]);
        mouseClick(retry);
        tryVerify(function () {
            return !chat.isStreaming && last(chat).content === "Şimdi oldu";
        }, 30000);
        compare(chat.messages.count, 4);
        compare(sentFor(next), ["user:Önce bu", "assistant:Tamam", "user:Kaybolmasın"]);
        var messages = stored(token, id);
        compare(contents(messages), ["user:Önce bu", "assistant:Tamam", "user:Kaybolmasın", "assistant:Şimdi oldu"]);
        compare(messages.filter(function (m) {
            return m.content === "Kaybolmasın";
        }).length, 1);
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
