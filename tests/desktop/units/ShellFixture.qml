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
