// The sign-in dialog in the development mode: password sign-in, registration, Google polling.
import QtQuick
import QtQuick.Controls
import QtTest
import Zinth.Security

ShellFixture {
    id: testCase
    name: "LoginDialog"
    when: windowShown

    readonly property var ayse: ({
            "id": "u-2",
            "email": "ayse@zinth.local",
            "name": "Ayşe Yılmaz",
            "isAdmin": false
        })

    function openDialog(shell) {
        var dialog = child(shell, "loginDialog");
        shell.openLoginDialog();
        tryVerify(function () {
            return dialog.opened;
        }, 5000);
        return dialog;
    }

    function test_texts_by_mode() {
        var shell = createShell();
        var dialog = openDialog(shell);
        compare(dialog.width, 420);
        compare(dialog.closePolicy, Popup.CloseOnEscape | Popup.CloseOnPressOutside);
        verify(!dialog.nameInput.parent.visible);
        dialog.errorText = "eski hata";
        dialog.toggleMode();
        verify(dialog.registerMode);
        compare(dialog.errorText, "");
        verify(dialog.nameInput.parent.visible);
        dialog.toggleMode();
        verify(!dialog.registerMode);
    }

    function test_empty_fields_are_refused() {
        var shell = createShell();
        var dialog = openDialog(shell);
        dialog.emailInput.text = "   ";
        dialog.passwordInput.text = "secret";
        dialog.submit();
        compare(dialog.errorText, "Lütfen e-posta ve şifrenizi girin.");
        dialog.emailInput.text = "a@b.c";
        dialog.passwordInput.text = "";
        dialog.submit();
        compare(dialog.errorText, "Lütfen e-posta ve şifrenizi girin.");
        compare(fakeServer.requestCount("/auth/login"), 0);
    }

    function test_login_failure_shows_the_backend_message() {
        var shell = createShell();
        fakeServer.respond("/auth/login", 401, "{\"error\":{\"code\":\"invalid_credentials\",\"message\":\"E-posta veya şifre hatalı.\",\"details\":{}}}");
        var dialog = openDialog(shell);
        dialog.emailInput.text = "ayse@zinth.local";
        dialog.passwordInput.text = "yanlis";
        dialog.submit();
        verify(dialog.busy);
        tryCompare(dialog, "busy", false, 5000);
        compare(dialog.errorText, "E-posta veya şifre hatalı.");
        verify(dialog.opened);
        compare(shell.sessionToken, "tok-1");
    }

    function test_login_success() {
        var shell = createShell();
        fakeServer.respond("/auth/login", 200, JSON.stringify({
            "token": "tok-ayse",
            "user": ayse
        }));
        var dialog = openDialog(shell);
        dialog.emailInput.text = "  ayse@zinth.local ";
        dialog.passwordInput.text = " gizli ";
        dialog.submit();
        tryCompare(shell, "sessionToken", "tok-ayse", 5000);
        compare(shell.currentUser.name, "Ayşe Yılmaz");
        tryVerify(function () {
            return !dialog.opened;
        }, 5000);
        compare(toastOf(shell).text, "Hoş geldiniz, Ayşe Yılmaz");
        compare(shell.notifications.get(0).text, "Oturum açıldı: ayse@zinth.local");
        compare(shell.notifications.get(0).level, "success");
        var sent = fakeServer.requests().filter(function (r) {
            return r.path === "/auth/login";
        })[0];
        compare(JSON.parse(sent.body), {
            "email": "ayse@zinth.local",
            "password": " gizli "
        });
        compare(sent.headers["authorization"], undefined);
    }

    function test_registration() {
        var shell = createShell();
        fakeServer.respond("/auth/register", 400, "{\"error\":{\"code\":\"invalid_request\",\"message\":\"E-posta ve en az 4 karakterli şifre gereklidir.\",\"details\":{}}}");
        var dialog = openDialog(shell);
        dialog.toggleMode();
        dialog.nameInput.text = " Ayşe Yılmaz ";
        dialog.emailInput.text = "ayse@zinth.local";
        dialog.passwordInput.text = "abc";
        dialog.submit();
        tryCompare(dialog, "busy", false, 5000);
        compare(dialog.errorText, "E-posta ve en az 4 karakterli şifre gereklidir.");
        var sent = fakeServer.requests().filter(function (r) {
            return r.path === "/auth/register";
        })[0];
        compare(JSON.parse(sent.body), {
            "email": "ayse@zinth.local",
            "password": "abc",
            "name": "Ayşe Yılmaz"
        });
    }

    function test_google_start_failure_data() {
        return [
            {
                "tag": "backend message",
                "status": 500,
                "body": "{\"error\":{\"code\":\"internal\",\"message\":\"State store unavailable\",\"details\":{}}}",
                "text": "State store unavailable"
            },
            {
                "tag": "answer without address",
                "status": 200,
                "body": "{}",
                "text": "Google giriş servisine bağlanılamadı."
            },
            {
                "tag": "address that is not a web page",
                "status": 200,
                "body": "{\"state\":\"s\",\"authUrl\":\"file:///etc/passwd\"}",
                "text": "Google giriş servisine bağlanılamadı."
            }
        ];
    }

    function test_google_start_failure(row) {
        var shell = createShell();
        fakeServer.respond("/auth/google/init", row.status, row.body);
        var dialog = openDialog(shell);
        dialog.startGoogle();
        tryCompare(dialog, "busy", false, 5000);
        compare(dialog.errorText, row.text);
    }

    function test_google_polls_until_done() {
        var shell = createShell();
        // The offscreen platform opens no browser.
        fakeServer.respond("/auth/google/init", 200, JSON.stringify({
            "state": "st ate/1",
            "authUrl": "http://127.0.0.1:1/auth/google/login?state=x"
        }));
        var dialog = openDialog(shell);
        dialog.startGoogle();
        tryCompare(dialog, "googleState", "st ate/1", 5000);
        compare(toastOf(shell).text, "Google giriş sayfası tarayıcınızda açıldı");
        verify(dialog.busy);
        // The state is bound to the SHA-256 of a fresh verifier that only the check shows.
        var verifier = dialog.googleVerifier;
        verify(/^[A-Za-z0-9_-]{43}$/.test(verifier));
        var init = fakeServer.requests().filter(function (r) {
            return r.path === "/auth/google/init";
        });
        compare(JSON.parse(init[init.length - 1].body).challenge, HandOver.challenge(verifier));
        var checkPath = "/auth/google/check?state=st%20ate%2F1&verifier=" + verifier;
        fakeServer.respond(checkPath, 200, "{\"status\":\"pending\"}");
        tryVerify(function () {
            return fakeServer.requestCount(checkPath) >= 1;
        }, 5000);
        fakeServer.respond(checkPath, 200, JSON.stringify({
            "status": "done",
            "token": "tok-google",
            "user": ayse
        }));
        tryCompare(shell, "sessionToken", "tok-google", 6000);
        compare(dialog.busy, false);
        compare(dialog.pollAttempts, 0);
        tryVerify(function () {
            return !dialog.opened;
        }, 5000);
        compare(toastOf(shell).text, "Hoş geldiniz, Ayşe Yılmaz");
    }

    function test_google_gives_up_after_45_polls() {
        var shell = createShell();
        fakeServer.respond("/auth/google/init", 200, JSON.stringify({
            "authUrl": "http://127.0.0.1:1/auth/google/login"
        }));
        fakeServer.respond("/auth/google/check", 200, "{\"status\":\"pending\"}");
        var dialog = openDialog(shell);
        dialog.startGoogle();
        tryVerify(function () {
            return dialog.pollAttempts === 1;
        }, 5000);
        compare(dialog.googleState, "");
        // Jump ahead to the last allowed poll instead of waiting 90 seconds.
        dialog.pollAttempts = 45;
        tryCompare(dialog, "errorText", "Google giriş zaman aşımı.", 5000);
        compare(dialog.busy, false);
        compare(dialog.pollAttempts, 0);
        verify(dialog.opened);
        var checks = fakeServer.requests().filter(function (r) {
            return r.path.indexOf("/auth/google/check") === 0;
        });
        compare(checks[0].path, "/auth/google/check");
    }

    function test_dev_link_signs_in_and_closes() {
        var shell = createShell();
        var dialog = openDialog(shell);
        shell.sessionToken = "";
        dialog.rootObj.signIn();
        dialog.close();
        tryCompare(shell, "sessionToken", "tok-1", 5000);
    }
}
