// The chat page as people use it, over scripted streams: message actions, Esc, the session renewing
// itself, following the end while a reply grows, paging back and replies that must not fetch anything.
import QtQuick
import QtTest
import "qrc:/qml/js/api.js" as Api

ShellFixture {
    id: testCase
    name: "ChatActions"
    when: windowShown

    readonly property string cut: "\u0001"

    function frame(object) {
        return "data: " + JSON.stringify(object) + "\n\n";
    }

    function delta(content) {
        return frame({
            "type": "delta",
            "content": content,
            "reasoning": ""
        });
    }

    function done(conversationId, content) {
        return frame({
            "type": "done",
            "conversation_id": conversationId,
            "content": content,
            "reasoning": ""
        });
    }

    function lastEntry(chat) {
        return chat.messages.get(chat.messages.count - 1);
    }

    function streamBodies() {
        return fakeServer.requests().filter(function (r) {
            return r.path === "/chat/stream";
        }).map(function (r) {
            return JSON.parse(r.body);
        });
    }

    function actionOf(chat, index, name) {
        return findChild(delegateAt(chat, index), name);
    }

    function storedMessages(count, from) {
        var list = [];
        for (var i = 0; i < count; ++i) {
            var n = from + i;
            list.push({
                "role": n % 2 === 0 ? "user" : "assistant",
                "content": "Mesaj " + n + "\n\n" + new Array(8).join("uzun bir satır daha "),
                "reasoning": ""
            });
        }
        return list;
    }

    function test_actions_show_on_hover_and_copy_the_source() {
        var shell = activeShell();
        var source = "# Başlık\n\n**kalın** ve `kod`";
        fakeServer.respondStream("/chat/stream", 200, delta(source) + done("c-1", source), 10);
        var chat = child(shell, "chatPage");
        shell.openChat("Yaz");
        tryCompare(chat, "isStreaming", false, 5000);
        var row = delegateAt(chat, 1);
        var actions = findChild(row, "messageActions");
        compare(actions.opacity, 0);
        mouseMove(row, row.width / 4, 20);
        tryCompare(actions, "opacity", 1, 5000);
        mouseClick(findChild(row, "copyMessageButton"));
        compare(toastOf(shell).text, "Kopyalandı");
        paste.text = "";
        paste.paste();
        compare(paste.text, source);
    }

    function test_copy_a_code_block() {
        var shell = activeShell();
        var source = "Şöyle:\n\n```bash\nls -la\ncd /tmp\n```\n";
        fakeServer.respondStream("/chat/stream", 200, done("c-1", source), 10);
        var chat = child(shell, "chatPage");
        shell.openChat("Komut");
        tryCompare(chat, "isStreaming", false, 5000);
        var row = delegateAt(chat, 1);
        mouseClick(findChild(row, "copyCodeButton"));
        paste.text = "";
        paste.paste();
        compare(paste.text, "ls -la\ncd /tmp");
    }

    function test_actions_are_reachable_by_keyboard() {
        var shell = activeShell();
        fakeServer.respondStream("/chat/stream", 200, done("c-1", "Cevap"), 10);
        fakeServer.respond("/conversations/c-1", 200, JSON.stringify({
            "messages": [
                {
                    "id": "m-1",
                    "role": "user",
                    "content": "Soru",
                    "parent_id": null,
                    "status": "complete",
                    "version": 1,
                    "versions": 1
                },
                {
                    "id": "m-2",
                    "role": "assistant",
                    "content": "Cevap",
                    "parent_id": "m-1",
                    "status": "complete",
                    "version": 1,
                    "versions": 1
                }
            ]
        }));
        var chat = child(shell, "chatPage");
        shell.openChat("Soru");
        tryCompare(chat, "isStreaming", false, 5000);
        var copy = actionOf(chat, 1, "copyMessageButton");
        var regenerate = actionOf(chat, 1, "regenerateButton");
        copy.forceActiveFocus();
        tryCompare(findChild(delegateAt(chat, 1), "messageActions"), "opacity", 1, 5000);
        keyClick(Qt.Key_Tab);
        verify(regenerate.activeFocus, "Tab goes on to the next action");
        fakeServer.respondStream("/chat/stream", 200, done("c-1", "Yeni cevap"), 10);
        keyClick(Qt.Key_Space);
        // The page may first ask the backend for the stored question's id.
        tryVerify(function () {
            return streamBodies().length === 2;
        }, 5000, "the reply is made again");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(streamBodies()[1].parent_id, "m-1");
        compare(streamBodies()[1].regenerate, true);
    }

    function test_escape_stops_and_marks_the_reply() {
        var shell = activeShell();
        fakeServer.respondStream("/chat/stream", 200, delta("Yarım ") + cut + delta("kalan") + cut + done("c-2", "Yarım kalan"), 2500);
        var chat = child(shell, "chatPage");
        shell.openChat("Uzun anlat");
        tryCompare(lastEntry(chat), "content", "Yarım ", 5000);
        compare(lastEntry(chat).stopped, false);
        keyClick(Qt.Key_Escape);
        compare(chat.isStreaming, false);
        compare(lastEntry(chat).content, "Yarım ");
        verify(lastEntry(chat).stopped);
        var bubble = findChild(delegateAt(chat, 1), "stoppedMark");
        verify(bubble.visible);
        compare(bubble.text, "■ Durduruldu");
        shell.setLanguage("de");
        compare(bubble.text, "■ Angehalten");
        // Esc without a reply in flight changes nothing.
        keyClick(Qt.Key_Escape);
        compare(chat.messages.count, 2);
    }

    function test_composer_keeps_the_text_until_a_send_is_accepted() {
        fakeServer.respond("/auth/dev", 403, "{\"error\":{\"code\":\"forbidden\",\"message\":\"off\",\"details\":{}}}");
        var shell = createShell(false);
        tryCompare(shell, "signingIn", false, 5000);
        var chat = child(shell, "chatPage");
        shell.newChat();
        chat.composer.setText("Önemli metin");
        chat.composer.submit();
        compare(toastOf(shell).text, "Oturum henüz hazır değil, lütfen birkaç saniye bekle.");
        compare(chat.composer.text, "Önemli metin");
        compare(chat.messages.count, 0);
        answerSignIn();
        shell.signIn();
        tryCompare(shell, "sessionToken", "tok-1", 5000);
        fakeServer.respondStream("/chat/stream", 200, done("c-1", "Geldi"), 10);
        chat.composer.submit();
        compare(chat.composer.text, "");
        compare(chat.messages.count, 2);
    }

    function test_a_refused_session_is_renewed_once() {
        var shell = createShell();
        compare(shell.backendOnline, true);
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-2",
            "user": devUser
        }));
        fakeServer.respond("/chat/stream", 401, "{\"error\":{\"code\":\"unauthorized\",\"message\":\"Invalid or expired session\",\"details\":{}}}");
        var chat = child(shell, "chatPage");
        shell.openChat("Merhaba");
        tryCompare(chat, "isStreaming", false, 5000);
        tryCompare(shell, "sessionToken", "tok-2", 5000);
        verify(shell.backendOnline);
        compare(fakeServer.requestCount("/auth/dev"), 2);
        // A late 401 of the old token does not start another sign-in.
        shell.session.sessionRefused("tok-1");
        wait(200);
        compare(fakeServer.requestCount("/auth/dev"), 2);
        compare(shell.sessionToken, "tok-2");
        // The next send goes out with the new session.
        fakeServer.respondStream("/chat/stream", 200, done("c-1", "Tamam"), 10);
        chat.sendMessage("Tekrar");
        tryCompare(chat, "isStreaming", false, 5000);
        var last = fakeServer.requests().filter(function (r) {
            return r.path === "/chat/stream";
        }).pop();
        compare(last.headers["authorization"], "Bearer tok-2");
    }

    function test_liveness_needs_a_working_session() {
        var shell = createShell();
        fakeServer.respond("/auth/me", 401, "{\"error\":{\"code\":\"unauthorized\",\"message\":\"Invalid or expired session\",\"details\":{}}}");
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-3",
            "user": devUser
        }));
        shell.checkBackend();
        tryCompare(shell, "sessionToken", "tok-3", 5000);
        compare(fakeServer.requestCount("/auth/dev"), 2);
    }

    function test_back_online_after_the_backend_was_down() {
        var shell = createShell();
        verify(shell.backendOnline);
        // The backend goes away: offline, and a send keeps its text.
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        shell.checkBackend();
        tryCompare(shell, "backendOnline", false, 5000);
        // It comes back after a restart that forgot the sessions: the check signs in again by itself.
        Api.setBaseUrl(fakeServer.url);
        fakeServer.respond("/auth/me", 401, "{\"error\":{\"code\":\"unauthorized\",\"message\":\"Invalid or expired session\",\"details\":{}}}");
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-4",
            "user": devUser
        }));
        shell.checkBackend();
        tryCompare(shell, "sessionToken", "tok-4", 5000);
        verify(shell.backendOnline);
        // Without any session at all, a check that reaches the backend starts a sign-in too.
        shell.sessionToken = "";
        shell.backendOnline = false;
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-5",
            "user": devUser
        }));
        shell.checkBackend();
        tryCompare(shell, "sessionToken", "tok-5", 5000);
        verify(shell.backendOnline);
    }

    function test_opened_conversation_shows_its_end() {
        fakeServer.respond("/conversations/c-long", 200, JSON.stringify({
            "messages": storedMessages(40, 0)
        }));
        var shell = createShell();
        var chat = child(shell, "chatPage");
        shell.openConversation("c-long", "Uzun");
        tryCompare(chat.messages, "count", 40, 5000);
        waitForRendering(chat);
        tryVerify(function () {
            return chat.messageList.atYEnd;
        }, 5000);
        verify(chat.messageList.contentHeight > chat.messageList.height * 2);
        verify(!findChild(chat, "scrollToEndButton").visible);
    }

    function test_following_stops_when_the_user_scrolls_up() {
        fakeServer.respond("/conversations/c-long", 200, JSON.stringify({
            "messages": storedMessages(30, 0)
        }));
        var shell = activeShell();
        var chat = child(shell, "chatPage");
        shell.openConversation("c-long", "Uzun");
        tryCompare(chat.messages, "count", 30, 5000);
        var script = delta("Bir") + cut;
        for (var i = 0; i < 6; ++i)
            script += delta("\n\nsatır " + i) + cut;
        fakeServer.respondStream("/chat/stream", 200, script + done("c-long", "son"), 400);
        chat.sendMessage("Devam");
        tryVerify(function () {
            return lastEntry(chat).content.indexOf("Bir") === 0 && chat.messageList.atYEnd;
        }, 5000);
        // The user scrolls up: the reply goes on growing below without pulling the view down.
        var list = chat.messageList;
        for (var w = 0; w < 5; ++w)
            mouseWheel(list, list.width / 2, list.height / 2, 0, 240);
        tryVerify(function () {
            return !list.moving && !list.atYEnd;
        }, 5000);
        verify(!chat.followEnd);
        var seen = list.contentY;
        var toEnd = findChild(chat, "scrollToEndButton");
        verify(toEnd.visible);
        tryVerify(function () {
            return lastEntry(chat).content.indexOf("satır 2") >= 0;
        }, 10000);
        compare(list.contentY, seen);
        verify(!list.atYEnd);
        mouseClick(toEnd);
        tryVerify(function () {
            return list.atYEnd;
        }, 5000);
        verify(chat.followEnd);
        tryCompare(chat, "isStreaming", false, 10000);
        tryVerify(function () {
            return list.atYEnd;
        }, 5000);
    }

    function test_older_messages_load_in_place() {
        fakeServer.respond("/conversations/c-old", 200, JSON.stringify({
            "messages": storedMessages(100, 20)
        }));
        fakeServer.respond("/conversations/c-old?limit=100&offset=100", 200, JSON.stringify({
            "messages": storedMessages(20, 0)
        }));
        var shell = createShell();
        var chat = child(shell, "chatPage");
        shell.openConversation("c-old", "Eski");
        tryCompare(chat.messages, "count", 100, 5000);
        verify(chat.olderAvailable);
        var list = chat.messageList;
        // Up to the top, as the user's scrolling does (it stops the following of the end).
        chat.followEnd = false;
        list.positionViewAtBeginning();
        waitForRendering(list);
        // The bubbles in view draw their Markdown a moment after they are made; wait until the view
        // stands still at the top.
        var last = "";
        tryVerify(function () {
            list.positionViewAtBeginning();
            var now = list.contentY + "/" + list.contentHeight;
            var still = now === last && list.itemAtIndex(0) !== null;
            last = now;
            return still;
        }, 5000);
        var button = findChild(list.headerItem, "olderMessagesButton");
        verify(button.visible);
        var first = list.itemAtIndex(0);
        verify(first !== null);
        var shownAt = first.y - list.contentY;
        mouseClick(button);
        tryCompare(chat.messages, "count", 120, 5000);
        compare(chat.messages.get(0).content.indexOf("Mesaj 0\n"), 0);
        compare(chat.messages.get(20).content.indexOf("Mesaj 20"), 0);
        verify(!chat.olderAvailable, "a short page is the last one");
        waitForRendering(list);
        // The message that was at the top is still where it was.
        var same = list.itemAtIndex(20);
        verify(same !== null);
        fuzzyCompare(same.y - list.contentY, shownAt, 2);
        verify(!list.atYBeginning, "the older page is above, not in view");
        compare(fakeServer.requestCount("/conversations/c-old?limit=100&offset=100"), 1);
    }

    function test_replies_never_fetch_images() {
        var shell = createShell();
        var base = fakeServer.url;
        var reply = "Bak: <img src=\"" + base + "/tracker.gif\"> ve ![resim](" + base + "/picture.png)\n\n"
            + "<p><img src='" + base + "/html-block.gif'></p>\n\n[link](" + base + "/link)";
        fakeServer.respondStream("/chat/stream", 200, delta(reply) + done("c-1", reply), 10);
        var chat = child(shell, "chatPage");
        shell.openChat("Resim göster");
        tryCompare(chat, "isStreaming", false, 5000);
        var row = delegateAt(chat, 1);
        waitForRendering(row);
        wait(500);
        compare(fakeServer.requestCount("/tracker.gif"), 0);
        compare(fakeServer.requestCount("/picture.png"), 0);
        compare(fakeServer.requestCount("/html-block.gif"), 0);
        compare(fakeServer.requestCount("/link"), 0);
        // The image's address is still reachable as a link.
        var drawn = findChild(row, "markdownText").text;
        verify(drawn.indexOf("<a href=\"" + base + "/picture.png\"") >= 0, drawn);
        verify(drawn.indexOf("<img") < 0, drawn);
    }

    function test_replies_redraw_at_most_every_50_ms() {
        var shell = createShell();
        var chat = child(shell, "chatPage");
        compare(chat.refreshInterval, 50);
        chat.newChat();
        chat.messages.append({
            "role": "assistant",
            "content": "",
            "reasoning": "",
            "timestamp": "",
            "estimated": false,
            "stopped": false,
            "failed": false,
            "messageId": "",
            "parentId": "",
            "version": 0,
            "versions": 0
        });
        chat.handleEvent({
            "type": "delta",
            "content": "a"
        });
        chat.handleEvent({
            "type": "delta",
            "content": "b"
        });
        // Both pieces are gathered; the entry changes once, after the interval.
        compare(chat.accumulatedContent, "ab");
        compare(lastEntry(chat).content, "");
        tryCompare(lastEntry(chat), "content", "ab", 5000);
    }

    TextEdit {
        id: paste
        visible: false
    }
}
