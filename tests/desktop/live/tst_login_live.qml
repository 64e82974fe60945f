// The sign-in dialog against the real backend: its own messages reach the dialog unchanged.
import QtQuick
import QtTest
import "qrc:/qml"

TestCase {
    id: testCase
    name: "LoginLive"
    when: windowShown

    function openDialog() {
        var shell = createTemporaryObject(shellComponent, testCase);
        tryVerify(function () { return shell.sessionToken !== ""; }, 15000);
        var dialog = findChild(shell, "loginDialog");
        shell.openLoginDialog();
        tryVerify(function () { return dialog.opened; }, 5000);
        return { "shell": shell, "dialog": dialog };
    }

    function submit(dialog, email, password) {
        dialog.emailInput.text = email;
        dialog.passwordInput.text = password;
        dialog.submit();
        tryCompare(dialog, "busy", false, 15000);
    }

    function test_register_then_sign_in() {
        var ui = openDialog();
        var email = "ayse." + Date.now() + "@zinth.local";
        ui.dialog.toggleMode();
        ui.dialog.nameInput.text = "Ayşe Yılmaz";
        submit(ui.dialog, email, "abc");
        compare(ui.dialog.errorText, "E-posta ve en az 4 karakterli şifre gereklidir.");
        submit(ui.dialog, email, "gizli-parola");
        tryVerify(function () { return !ui.dialog.opened; }, 5000);
        compare(ui.shell.currentUser.email, email);
        compare(ui.shell.currentUser.name, "Ayşe Yılmaz");
        var token = ui.shell.sessionToken;
        compare(liveSystem.api("GET", "/auth/me", token).status, 200);

        ui.shell.openLoginDialog();
        tryVerify(function () { return ui.dialog.opened; }, 5000);
        ui.dialog.toggleMode();
        submit(ui.dialog, email, "yanlis-parola");
        compare(ui.dialog.errorText, "E-posta veya şifre hatalı.");
        compare(ui.shell.sessionToken, token);
        submit(ui.dialog, email.toUpperCase(), "gizli-parola");
        tryVerify(function () { return !ui.dialog.opened; }, 5000);
        verify(ui.shell.sessionToken !== token);
        compare(ui.shell.currentUser.email, email);
    }

    Component {
        id: shellComponent
        Shell {}
    }
}
