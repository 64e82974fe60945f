// The sign-in dialog: e-mail and password, registration, Google through the system browser.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../../js/api.js" as Api

Popup {
    id: dialog

    required property var rootObj
    property bool registerMode: false
    property bool busy: false
    property string errorText: ""
    property string googleState: ""
    property int pollAttempts: 0
    readonly property bool locked: rootObj.requiresLogin && rootObj.sessionToken === ""
    readonly property bool dark: rootObj.darkTheme
    readonly property var emailInput: emailFieldBox.input
    readonly property var passwordInput: passwordFieldBox.input
    readonly property var nameInput: nameFieldBox.input

    signal signedIn(string token, var user)

    function toggleMode() {
        registerMode = !registerMode;
        errorText = "";
    }

    function finishSignIn(token, user, toastText) {
        signedIn(token, user);
        rootObj.sessionToken = token;
        rootObj.currentUser = user;
        rootObj.backendOnline = true;
        rootObj.showToast(toastText, false);
        close();
    }

    function submit() {
        var email = emailInput.text.trim();
        var password = passwordInput.text;
        var name = nameInput.text.trim();
        if (email === "" || password === "") {
            errorText = "Lütfen e-posta ve şifrenizi girin.";
            return;
        }
        busy = true;
        errorText = "";
        var path = registerMode ? "/auth/register" : "/auth/login";
        var body = registerMode ? {
            "email": email,
            "password": password,
            "name": name
        } : {
            "email": email,
            "password": password
        };
        Api.post(path, "", body, function (error, data) {
            busy = false;
            if (error) {
                errorText = error;
                return;
            }
            if (!data || !data.token || !data.user)
                return;
            finishSignIn(data.token, data.user, "Hoş geldiniz, " + (data.user.name || ""));
            rootObj.addNotification("Oturum açıldı: " + (data.user.email || ""), "success");
            passwordInput.text = "";
        });
    }

    function startGoogle() {
        busy = true;
        errorText = "";
        googleState = "";
        Api.post("/auth/google/init", "", {}, function (error, data) {
            // Only a web address goes to the system browser, whatever else an answer may carry.
            if (data && typeof data.authUrl === "string" && /^https?:\/\//i.test(data.authUrl)) {
                googleState = data.state ? data.state : "";
                Qt.openUrlExternally(data.authUrl);
                rootObj.showToast("Google giriş sayfası tarayıcınızda açıldı", false);
                pollAttempts = 0;
                pollTimer.start();
                return;
            }
            busy = false;
            errorText = error ? error : "Google giriş servisine bağlanılamadı.";
        });
    }

    function pollGoogle() {
        pollAttempts += 1;
        if (pollAttempts > 45) {
            pollTimer.stop();
            pollAttempts = 0;
            errorText = "Google giriş zaman aşımı.";
            busy = false;
            return;
        }
        var query = googleState !== "" ? "?state=" + encodeURIComponent(googleState) : "";
        Api.get("/auth/google/check" + query, "", function (error, data) {
            // A late answer still counts: the backend hands a finished sign-in out only once.
            if (!data || data.status !== "done" || !data.token || !data.user)
                return;
            pollTimer.stop();
            pollAttempts = 0;
            busy = false;
            finishSignIn(data.token, data.user, rootObj.t("welcome") + ", " + (data.user.name || ""));
        });
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 420
    modal: true
    padding: 28
    focus: true
    closePolicy: locked ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    onOpened: emailInput.forceActiveFocus()

    Overlay.modal: Rectangle {
        color: dialog.dark ? "#b3000000" : "#66000000"
    }

    background: Rectangle {
        radius: 16
        color: dialog.dark ? "#14141c" : "#ffffff"
        border.color: dialog.dark ? "#23232e" : "#e4e4e7"
    }

    Timer {
        id: pollTimer
        interval: 2000
        repeat: true
        onTriggered: dialog.pollGoogle()
    }

    component Field: ColumnLayout {
        id: field
        property string label: ""
        property bool dark: false
        property bool busy: false
        property alias input: textField
        spacing: 6
        Layout.fillWidth: true

        Text {
            textFormat: Text.PlainText
            text: field.label
            color: field.dark ? "#9d9da8" : "#52525b"
            font.pixelSize: 12
            font.weight: Font.Medium
        }

        TextField {
            id: textField
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            leftPadding: 12
            color: field.dark ? "#f0f0f5" : "#18181b"
            placeholderTextColor: field.dark ? "#686877" : "#a1a1aa"
            font.pixelSize: 14
            enabled: !field.busy
            background: Rectangle {
                radius: 10
                color: field.dark ? "#0f0f16" : "#fafafa"
                border.color: textField.activeFocus ? "#7c3aed" : (field.dark ? "#2a2a36" : "#e4e4e7")
                border.width: textField.activeFocus ? 1.5 : 1
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 48
            height: 48
            radius: 14
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: "#7c3aed"
                }
                GradientStop {
                    position: 1
                    color: "#a855f7"
                }
            }

            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "Z"
                color: "#ffffff"
                font.pixelSize: 24
                font.weight: Font.Bold
            }
        }

        Column {
            Layout.fillWidth: true
            spacing: 4

            Text {
                textFormat: Text.PlainText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: dialog.registerMode ? "ZINTH Hesabı Oluştur" : "ZINTH'a Giriş Yap"
                color: dialog.dark ? "#f0f0f5" : "#18181b"
                font.pixelSize: 20
                font.weight: Font.Bold
            }

            Text {
                textFormat: Text.PlainText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: dialog.registerMode ? "Gelişmiş AI ekosistemine katılın." : "Hesabınızla oturum açın."
                color: dialog.dark ? "#9d9da8" : "#6e6e78"
                font.pixelSize: 13
            }
        }

        Text {
            id: errorLine
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: dialog.errorText !== ""
            text: dialog.errorText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "#ef4444"
            font.pixelSize: 13
        }

        Field {
            id: nameFieldBox
            dark: dialog.dark
            busy: dialog.busy
            visible: dialog.registerMode
            label: "Ad Soyad"
            input.placeholderText: "Ayşe Yılmaz"
        }

        Field {
            id: emailFieldBox
            dark: dialog.dark
            busy: dialog.busy
            label: "E-posta Adresi"
            input.placeholderText: "ornek@zinth.ai"
            input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            input.onAccepted: passwordInput.forceActiveFocus()
        }

        Field {
            id: passwordFieldBox
            dark: dialog.dark
            busy: dialog.busy
            label: "Şifre"
            input.placeholderText: "••••••••"
            input.echoMode: TextInput.Password
            input.onAccepted: dialog.submit()
        }

        Button {
            id: submitButton
            Layout.fillWidth: true
            Layout.preferredHeight: 42
            Layout.topMargin: 4
            enabled: !dialog.busy
            text: dialog.busy ? "Lütfen bekleyin..." : (dialog.registerMode ? "Kayıt Ol ve Giriş Yap" : "Giriş Yap")
            onClicked: dialog.submit()
            contentItem: Text {
                textFormat: Text.PlainText
                text: submitButton.text
                color: "#ffffff"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            background: Rectangle {
                radius: 10
                color: !submitButton.enabled ? "#a78bfa" : submitButton.hovered ? "#6d28d9" : "#7c3aed"
            }
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 5

            Text {
                textFormat: Text.PlainText
                text: dialog.registerMode ? "Zaten hesabınız var mı?" : "Hesabınız yok mu?"
                color: dialog.dark ? "#9d9da8" : "#6e6e78"
                font.pixelSize: 13
            }

            Text {
                id: modeLink
                textFormat: Text.PlainText
                text: dialog.registerMode ? "Giriş Yap" : "Kayıt Ol"
                color: "#7c3aed"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                font.underline: modeMouse.containsMouse

                MouseArea {
                    id: modeMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.toggleMode()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: !dialog.rootObj.requiresLogin
            spacing: 10

            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: dialog.dark ? "#23232e" : "#e4e4e7"
            }

            Text {
                textFormat: Text.PlainText
                text: dialog.rootObj.t("or_text")
                color: dialog.dark ? "#686877" : "#9999a4"
                font.pixelSize: 12
            }

            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: dialog.dark ? "#23232e" : "#e4e4e7"
            }
        }

        Button {
            id: googleButton
            Layout.fillWidth: true
            Layout.preferredHeight: 42
            enabled: !dialog.busy
            onClicked: dialog.startGoogle()
            contentItem: Item {
                Row {
                    anchors.centerIn: parent
                    spacing: 10

                    GoogleMark {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                    }

                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: dialog.rootObj.t("sign_in_google")
                        color: dialog.dark ? "#f0f0f5" : "#18181b"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                }
            }
            background: Rectangle {
                radius: 10
                color: googleButton.hovered ? (dialog.dark ? "#1a1a24" : "#f4f4f5") : (dialog.dark ? "#14141c" : "#ffffff")
                border.color: dialog.dark ? "#2a2a36" : "#e4e4e7"
            }
        }

        Text {
            id: devLink
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            visible: !dialog.rootObj.requiresLogin
            text: "Geliştirici Olarak Hızlı Giriş Yap"
            color: dialog.dark ? "#9d9da8" : "#6e6e78"
            font.pixelSize: 13
            font.underline: devMouse.containsMouse

            MouseArea {
                id: devMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    dialog.rootObj.signIn();
                    dialog.close();
                }
            }
        }
    }
}
