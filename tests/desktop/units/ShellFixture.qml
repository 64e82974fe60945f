// Creates a main window against the scripted server, signed in by the development sign-in.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/js/api.js" as Api

TestCase {
    id: fixture

    readonly property var devUser: ({
            "id": "u-1",
            "email": "dev@zinth.local",
            "name": "ZINTH Developer",
            "role": "user",
            "isAdmin": false
        })

    function answerSignIn() {
        fakeServer.respond("/auth/dev", 200, JSON.stringify({
            "token": "tok-1",
            "user": devUser
        }));
        fakeServer.respond("/auth/me", 200, JSON.stringify({
            "user": devUser
        }));
    }

    function createShell(waitForSession) {
        Api.setBaseUrl(fakeServer.url);
        var shell = createTemporaryObject(shellComponent, fixture);
        verify(shell !== null, "the main window was created");
        if (waitForSession !== false)
            tryCompare(shell, "sessionToken", "tok-1", 5000);
        return shell;
    }

    // Hovering a message shows its actions only in an active window.
    function activeShell() {
        var shell = createShell();
        shell.requestActivate();
        tryVerify(function () {
            return shell.active;
        }, 5000);
        return shell;
    }

    // The chat's entry at index, in view. The list shows only once there are messages, and its layout gives
    // it a size a frame later: until then its entries are not where a click would go.
    function delegateAt(chat, index) {
        var list = chat.messageList;
        tryVerify(function () {
            return list.width > 0 && list.height > 0;
        }, 5000, "the message list is laid out");
        list.positionViewAtIndex(index, ListView.Contain);
        var found = null;
        tryVerify(function () {
            found = list.itemAtIndex(index);
            return found !== null;
        }, 5000);
        return found;
    }

    function toastOf(shell) {
        return findChild(shell, "toast");
    }

    function child(shell, name) {
        var found = findChild(shell.contentItem, name);
        return found ? found : findChild(shell, name);
    }

    function init() {
        fakeServer.reset();
        answerSignIn();
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
