// The conversation view from the keyboard and the mouse: page keys and the scroll bar move it, Tab leaves
// the composer, reply text is selected and copied, and long replies are drawn when a conversation opens.
import QtQuick
import QtQuick.Controls
import QtTest

ShellFixture {
    id: testCase
    name: "ChatView"
    when: windowShown

    function storedMessages(count, replyLength) {
        var list = [];
        for (var i = 0; i < count; ++i) {
            var text = "Mesaj " + i + "\n\n" + new Array(8).join("uzun bir satır daha ");
            if (i % 2 === 1 && replyLength > 0)
                text = longText(i, replyLength);
            list.push({
                "id": "m-" + i,
                "role": i % 2 === 0 ? "user" : "assistant",
                "content": text,
                "reasoning": "",
                "parent_id": i === 0 ? null : "m-" + (i - 1),
                "status": "complete",
                "version": 1,
                "versions": 1
            });
        }
        return list;
    }

    // Paragraphs of Markdown up to the length.
    function longText(tag, length) {
        var parts = [];
        var size = 0;
        for (var n = 0; size < length; ++n) {
            var part = "Paragraf " + tag + "." + n + ": " + new Array(12).join("uzun bir cümle daha ");
            parts.push(part);
            size += part.length + 2;
        }
        return parts.join("\n\n").substring(0, length);
    }

    function openStored(shell, id, messages) {
        fakeServer.respond("/conversations/" + id, 200, JSON.stringify({
            "messages": messages
        }));
        var chat = child(shell, "chatPage");
        shell.openConversation(id, "");
        tryCompare(chat.messages, "count", messages.length, 5000);
        tryVerify(function () {
            return chat.messageList.atYEnd;
        }, 5000, "opened at the end");
        waitForRest(chat.messageList);
        return chat;
    }

    function layoutOf(list) {
        var item = list.itemAtIndex(list.count - 1);
        return list.contentY + "/" + list.originY + "/" + list.contentHeight + "/" + (item ? item.y + ":" + item.height : "none");
    }

    // The view has placed and drawn its entries: the same layout twice in a row, a moment apart.
    function waitForRest(list) {
        var previous = "";
        tryVerify(function () {
            var now = layoutOf(list);
            var still = now === previous;
            previous = now;
            wait(200);
            return still;
        }, 10000, "the view comes to rest");
    }

    function test_page_keys_scroll_with_the_focus_in_the_composer() {
        var shell = activeShell();
        var chat = openStored(shell, "c-keys", storedMessages(30, 0));
        var list = chat.messageList;
        chat.composer.textArea.forceActiveFocus();
        verify(chat.composer.textArea.activeFocus);
        var atEnd = list.contentY;
        keyClick(Qt.Key_PageUp);
        verify(list.contentY < atEnd - list.height / 2, "a screen up: " + list.contentY + " from " + atEnd);
        verify(!chat.followEnd);
        keyClick(Qt.Key_PageUp);
        var twoUp = list.contentY;
        keyClick(Qt.Key_PageDown);
        verify(list.contentY > twoUp);
        keyClick(Qt.Key_Home, Qt.ControlModifier);
        tryVerify(function () {
            return list.atYBeginning;
        }, 5000, "Ctrl+Home goes to the first message");
        keyClick(Qt.Key_End, Qt.ControlModifier);
        tryVerify(function () {
            return list.atYEnd;
        }, 5000, "Ctrl+End goes to the last one");
        verify(chat.followEnd);
        // The composer's text is untouched by all of it.
        compare(chat.composer.text, "");
    }

    function test_scroll_bar_drags() {
        var shell = activeShell();
        var chat = openStored(shell, "c-bar", storedMessages(30, 0));
        var list = chat.messageList;
        var bar = list.ScrollBar.vertical;
        verify(bar !== null);
        var before = list.contentY;
        var x = bar.width / 2;
        var y = bar.height * (bar.position + bar.size / 2);
        mousePress(bar, x, y);
        for (var step = 1; step <= 10; ++step)
            mouseMove(bar, x, y - step * bar.height / 20);
        mouseRelease(bar, x, y - bar.height / 2);
        // Dragging the bar up moves the view up (the window's resize border at the edge takes no part).
        verify(list.contentY < before - list.height, "dragged up: " + list.contentY + " from " + before);
        verify(!chat.followEnd, "a dragged view stays where it was put");
        var put = list.contentY;
        wait(300);
        compare(list.contentY, put);
    }

    function test_tab_leaves_the_composer_and_shift_enter_is_a_new_line() {
        var shell = activeShell();
        var chat = openStored(shell, "c-tab", storedMessages(2, 0));
        var input = chat.composer.textArea;
        input.forceActiveFocus();
        keyClick(Qt.Key_A);
        keyClick(Qt.Key_Return, Qt.ShiftModifier);
        keyClick(Qt.Key_B);
        compare(chat.composer.text, "a\nb");
        keyClick(Qt.Key_Tab);
        verify(!input.activeFocus, "Tab moved the focus on");
        compare(chat.composer.text, "a\nb", "no tab character typed");
        // On to the messages' actions, which show while they hold the focus.
        var names = ["copyMessageButton", "editButton", "regenerateButton"];
        for (var i = 0; i < 6 && names.indexOf(shell.activeFocusItem.objectName) < 0; ++i)
            keyClick(Qt.Key_Tab);
        verify(names.indexOf(shell.activeFocusItem.objectName) >= 0, "a message action has the focus: " + shell.activeFocusItem);
        tryCompare(shell.activeFocusItem.parent, "opacity", 1, 5000);
    }

    function test_reply_text_is_selected_and_copied() {
        var shell = activeShell();
        var chat = openStored(shell, "c-copy", [{
                "id": "m-1",
                "role": "user",
                "content": "Soru",
                "parent_id": null,
                "status": "complete",
                "version": 1,
                "versions": 1
            }, {
                "id": "m-2",
                "role": "assistant",
                "content": "Birinci kelime ve **ikinci** kelime",
                "parent_id": "m-1",
                "status": "complete",
                "version": 1,
                "versions": 1
            }]);
        var row = chat.messageList.itemAtIndex(1);
        var text = findChild(row, "markdownText");
        verify(text.selectByMouse);
        tryVerify(function () {
            return text.length > 0;
        }, 5000);
        // A drag along the line selects it.
        var y = text.height / 2;
        mousePress(text, 1, y);
        for (var step = 1; step <= 10; ++step)
            mouseMove(text, 1 + step * (text.width - 4) / 10, y);
        mouseRelease(text, text.width - 3, y);
        verify(text.selectedText.indexOf("Birinci") === 0, "selected: " + text.selectedText);
        verify(text.activeFocus, "the reply took the focus for the copy");
        keyClick(Qt.Key_C, Qt.ControlModifier);
        paste.text = "";
        paste.paste();
        compare(paste.text, text.selectedText);
    }

    // Two replies of 20 000 characters: both are drawn and the view comes to rest.
    function test_long_replies_reopen_drawn() {
        var shell = activeShell();
        var messages = storedMessages(4, 20000);
        messages[0].content = "Bir";
        messages[2].content = "İki";
        var chat = openStored(shell, "c-long", messages);
        var list = chat.messageList;
        var last = list.itemAtIndex(3);
        verify(last !== null);
        // The bubble is as tall as its text.
        verify(drawnLength(last) > 15000, "the reply is drawn: " + drawnLength(last));
        verify(last.height > list.height, "the reply has its height: " + last.height);
        // And stays at rest: no entry is made again and again.
        var seen = layoutOf(list);
        wait(1000);
        compare(layoutOf(list), seen);
        compare(list.itemAtIndex(3), last, "the last entry is the same object");
        // A bubble made anew (the first reply, out of view until now) is drawn as it is made: a
        // bubble that took its height a moment later made the view place and make its entries again
        // and again, showing them empty.
        list.positionViewAtIndex(1, ListView.Beginning);
        var first = list.itemAtIndex(1);
        verify(first !== null);
        verify(drawnLength(first) > 15000, "drawn at once");
        verify(first.height > list.height, "at its height at once: " + first.height);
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

    TextEdit {
        id: paste
        visible: false
    }
}
