// The window's backend status against the real backend: it goes offline by itself soon after the
// backend ends, and the texts name the address the window really uses.
import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/js/api.js" as Api

TestCase {
    id: testCase
    name: "StatusLive"
    when: windowShown

    function statusText(shell) {
        var found = null;
        function walk(item) {
            if (found)
                return;
            if (typeof item.text === "string" && (item.text === "Çevrimiçi" || item.text === "Çevrimdışı"))
                found = item;
            var children = item.children ? item.children : [];
            for (var i = 0; i < children.length; ++i)
                walk(children[i]);
        }
        walk(shell.contentItem);
        return found;
    }

    function test_offline_soon_after_the_backend_ends() {
        var shell = createTemporaryObject(shellComponent, testCase);
        tryVerify(function () {
            return shell.sessionToken !== "" && shell.backendOnline;
        }, 15000, "signed in by itself");
        var status = statusText(shell);
        compare(status.text, "Çevrimiçi");
        // Signed in, the window looks every two seconds.
        compare(shell.session.livenessTimer.interval, 2000);
        verify(shell.session.livenessTimer.running);
        liveSystem.stopBackend();
        // No request of the user's is needed: the next check finds the backend gone.
        tryCompare(status, "text", "Çevrimdışı", 10000);
        // And what the window then says names the address it really uses.
        var chat = findChild(shell.contentItem, "chatPage");
        shell.openChat("Merhaba");
        tryCompare(chat, "isStreaming", false, 15000);
        var shown = chat.messages.get(1).content;
        var address = zinthApiUrl.replace(/^http:\/\//, "").replace(/\/.*$/, "");
        verify(shown.indexOf(address) >= 0, shown + " names " + address);
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
