// The sign-in-required mode: the dialog opens at start and cannot be dismissed until a sign-in.
import QtQuick
import QtQuick.Controls
import QtTest

ShellFixture {
    id: testCase
    name: "LoginMode"
    when: windowShown

    function test_dialog_is_required_until_signed_in() {
        fakeServer.respond("/auth/login", 200, JSON.stringify({
            "token": "tok-login",
            "user": devUser
        }));
        var shell = createShell(false);
        compare(zinthMode, "login");
        verify(shell.requiresLogin);
        var dialog = child(shell, "loginDialog");
        tryVerify(function () {
            return dialog.opened;
        }, 5000);
        compare(dialog.closePolicy, Popup.NoAutoClose);
        wait(300);
        compare(fakeServer.requestCount("/auth/dev"), 0);
        compare(shell.sessionToken, "");
        // Escape does not close it.
        keyClick(Qt.Key_Escape);
        verify(dialog.opened);
        dialog.emailInput.text = "dev@zinth.local";
        dialog.passwordInput.text = "parola";
        dialog.submit();
        tryCompare(shell, "sessionToken", "tok-login", 5000);
        tryVerify(function () {
            return !dialog.opened;
        }, 5000);
        compare(dialog.closePolicy, Popup.CloseOnEscape | Popup.CloseOnPressOutside);
    }

    function test_no_developer_shortcut() {
        var shell = createShell(false);
        var dialog = child(shell, "loginDialog");
        tryVerify(function () {
            return dialog.opened;
        }, 5000);
        var texts = visibleTexts(dialog.contentItem);
        verify(texts.indexOf("Geliştirici Olarak Hızlı Giriş Yap") < 0, texts.join("|"));
        verify(texts.indexOf("veya") < 0);
        verify(texts.indexOf("Google ile Giriş Yap") >= 0);
    }

    function visibleTexts(item) {
        var found = [];
        if (!item || !item.visible)
            return found;
        if (item.hasOwnProperty("text") && item.hasOwnProperty("font") && typeof item.text === "string")
            found.push(item.text);
        for (var i = 0; i < item.children.length; ++i)
            found = found.concat(visibleTexts(item.children[i]));
        return found;
    }
}
