// The main window: development sign-in, navigation, translations, toasts, shortcuts, notifications.
import QtQuick
import QtTest
import "qrc:/qml/components/common"
import "qrc:/qml/js/api.js" as Api

ShellFixture {
    id: testCase
    name: "Shell"
    when: windowShown

    function test_starts_signed_in_by_itself() {
        var shell = createShell();
        compare(shell.currentUser.name, "ZINTH Developer");
        verify(shell.backendOnline);
        compare(shell.signingIn, false);
        compare(shell.currentPage, "home");
        compare(shell.appLanguage, "tr");
        compare(shell.darkTheme, false);
        compare(shell.selectedModel, "AUTO");
        compare(shell.requiresLogin, false);
        var requests = fakeServer.requests().filter(function (r) {
            return r.path === "/auth/dev";
        });
        compare(requests.length, 1);
        compare(JSON.parse(requests[0].body), {
            "email": "dev@zinth.local",
            "name": "ZINTH Developer",
            "picture": ""
        });
        compare(requests[0].headers["authorization"], undefined);
    }

    function test_liveness_check_counts_a_refusal_as_online() {
        fakeServer.respond("/auth/me", 401, "{\"error\":{\"code\":\"unauthorized\",\"message\":\"Missing authorization token\",\"details\":{}}}");
        var shell = createShell();
        shell.backendOnline = false;
        shell.checkBackend();
        tryCompare(shell, "backendOnline", true, 5000);
        compare(fakeServer.requests().filter(function (r) {
            return r.path === "/auth/me";
        }).pop().headers["authorization"], "Bearer tok-1");
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        shell.checkBackend();
        tryCompare(shell, "backendOnline", false, 5000);
    }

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

    // The backend going away shows by itself, without a request of the user's, within two seconds
    // of checks; the title bar says so.
    function test_offline_shows_by_itself() {
        var shell = createShell();
        var status = statusText(shell);
        verify(status !== null);
        tryCompare(status, "text", "Çevrimiçi", 5000);
        var checks = fakeServer.requestCount("/auth/me");
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        tryCompare(status, "text", "Çevrimdışı", 10000);
        verify(!shell.backendOnline);
        // It was the periodic check that noticed, not a single one at the start.
        Api.setBaseUrl(fakeServer.url);
        tryCompare(status, "text", "Çevrimiçi", 5000);
        verify(fakeServer.requestCount("/auth/me") > checks);
    }

    // A backend that takes the check's connection and never answers is offline too: the check still
    // waiting at the next one is given up.
    function test_a_backend_that_never_answers_shows_offline() {
        var shell = createShell();
        var status = statusText(shell);
        tryCompare(status, "text", "Çevrimiçi", 5000);
        fakeServer.hold("/auth/me");
        var checks = fakeServer.requestCount("/auth/me");
        tryCompare(status, "text", "Çevrimdışı", 10000);
        verify(fakeServer.requestCount("/auth/me") > checks, "a held check was sent");
        answerSignIn();
        tryCompare(status, "text", "Çevrimiçi", 10000);
    }

    // A request of the window's own that cannot reach the backend shows it offline at once.
    function test_a_failed_request_shows_offline_at_once() {
        var shell = createShell();
        verify(shell.backendOnline);
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        var chat = findChild(shell.contentItem, "chatPage");
        shell.openChat("Merhaba");
        tryCompare(chat, "isStreaming", false, 5000);
        compare(shell.backendOnline, false);
        compare(chat.messages.get(1).content, "⚠ Bağlantı hatası (Backend'e bağlanılamadı (127.0.0.1:1))");
    }

    function test_dev_sign_in_refused_shows_the_error() {
        fakeServer.respond("/auth/dev", 403, "{\"error\":{\"code\":\"forbidden\",\"message\":\"Development authentication not enabled\",\"details\":{}}}");
        var shell = createShell(false);
        var toast = toastOf(shell);
        tryCompare(toast, "shown", true, 5000);
        compare(toast.text, "Giriş yapılamadı: Development authentication not enabled");
        compare(toast.isError, true);
        compare(shell.sessionToken, "");
        compare(shell.signingIn, false);
        wait(1300);
        // A refusal with a status is not retried.
        compare(fakeServer.requestCount("/auth/dev"), 1);
    }

    function test_dev_sign_in_retries_an_unreachable_backend() {
        var shell = createShell();
        shell.sessionToken = "";
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        shell.signIn();
        verify(shell.signingIn);
        // A second call while one is in flight does nothing.
        shell.signIn();
        var toast = toastOf(shell);
        tryCompare(shell, "devSignInRetries", 2, 5000);
        // The backend comes up between two tries: the next try signs in silently.
        Api.setBaseUrl(fakeServer.url);
        tryCompare(shell, "sessionToken", "tok-1", 5000);
        compare(shell.devSignInRetries, 0);
        compare(toast.shown, false);
    }

    function test_dev_sign_in_gives_up_after_six_tries() {
        var shell = createShell();
        shell.sessionToken = "";
        Api.setBaseUrl("http://127.0.0.1:1/api/v1");
        shell.signIn();
        var toast = toastOf(shell);
        tryCompare(toast, "shown", true, 10000);
        compare(shell.devSignInRetries, 5);
        compare(toast.text, "Giriş yapılamadı: Backend'e bağlanılamadı (127.0.0.1:1)");
        compare(toast.isError, true);
        compare(shell.signingIn, false);
        Api.setBaseUrl(fakeServer.url);
    }

    function test_navigation() {
        var shell = createShell();
        shell.navigate("settings");
        compare(shell.currentPage, "settings");
        compare(shell.previousPage, "home");
        compare(shell.pageIndex, 2);
        shell.goBack();
        compare(shell.currentPage, "home");
        shell.goBack();
        compare(shell.currentPage, "settings");
        shell.goBack();
        compare(shell.currentPage, "home");
    }

    function test_unknown_page_shows_home_and_highlights_nothing() {
        var shell = createShell();
        shell.navigate("nowhere");
        compare(shell.currentPage, "nowhere");
        compare(shell.pageIndex, 0);
        verify(child(shell, "homePage").visible);
        var keys = ["projects", "chats", "agent_sessions", "models", "mcp_manager", "skills_library", "connectors", "plugins", "settings"];
        for (var i = 0; i < keys.length; ++i)
            compare(child(shell, "sidebar_" + keys[i]).active, false, keys[i]);
    }

    function test_sidebar_highlights_chats_for_the_chat_page() {
        var shell = createShell();
        shell.newChat();
        verify(child(shell, "sidebar_chats").active);
        shell.navigate("models");
        verify(child(shell, "sidebar_models").active);
        verify(!child(shell, "sidebar_chats").active);
    }

    function test_go_back_after_new_chat_skips_the_chat() {
        var shell = createShell();
        shell.navigate("models");
        shell.navigate("settings");
        shell.newChat();
        compare(shell.currentPage, "chat");
        compare(shell.chatTabOpen, true);
        shell.goBack();
        compare(shell.currentPage, "models");
    }

    function test_placeholder_keeps_its_texts() {
        var shell = createShell();
        shell.navigate("placeholder", "Yakında", "Bu özellik hazırlanıyor.");
        compare(shell.placeholderTitle, "Yakında");
        compare(shell.placeholderDescription, "Bu özellik hazırlanıyor.");
        compare(shell.pageIndex, 3);
        shell.navigate("placeholder");
        compare(shell.placeholderTitle, "");
        compare(shell.placeholderDescription, "");
    }

    function test_close_chat_tab() {
        var shell = createShell();
        shell.newChatWithDraft("Taslak metin");
        var chat = child(shell, "chatPage");
        compare(chat.composer.text, "Taslak metin");
        compare(shell.chatTabOpen, true);
        shell.closeChatTab();
        compare(shell.chatTabOpen, false);
        compare(shell.currentPage, "home");
    }

    function test_translation_data() {
        return [
            {
                "tag": "turkish",
                "language": "tr",
                "key": "chats",
                "text": "Sohbetler"
            },
            {
                "tag": "english",
                "language": "en",
                "key": "chats",
                "text": "Chats"
            },
            {
                "tag": "japanese",
                "language": "ja",
                "key": "help_build",
                "text": "と一緒に何を作りましょうか？"
            },
            {
                "tag": "german menu",
                "language": "de",
                "key": "view_menu",
                "text": "Ansicht"
            },
            {
                "tag": "empty text stays empty",
                "language": "tr",
                "key": "what_can",
                "text": ""
            },
            {
                "tag": "unknown language falls back to English",
                "language": "xx",
                "key": "settings",
                "text": "Settings"
            },
            {
                "tag": "unknown key gives the key",
                "language": "fr",
                "key": "no_such_key",
                "text": "no_such_key"
            }
        ];
    }

    function test_translation(row) {
        var shell = createShell();
        shell.appLanguage = row.language;
        compare(shell.t(row.key), row.text);
    }

    function test_translation_table_is_complete() {
        var shell = createShell();
        // The window's 43 texts and those the pages added: every language carries the same keys.
        var keys = Object.keys(shell.tr_map.en);
        verify(keys.length >= 43, "at least the window's texts: " + keys.length);
        compare(shell.languages.length, 10);
        var emptyWhatCan = ["tr", "ja", "ko", "zh"];
        for (var i = 0; i < shell.languages.length; ++i) {
            var code = shell.languages[i].code;
            var table = shell.tr_map[code];
            verify(table !== undefined, code);
            compare(Object.keys(table).length, keys.length, code);
            for (var k = 0; k < keys.length; ++k) {
                verify(table.hasOwnProperty(keys[k]), code + " has " + keys[k]);
                var expectEmpty = keys[k] === "what_can" && emptyWhatCan.indexOf(code) >= 0;
                compare(table[keys[k]] === "", expectEmpty, code + "." + keys[k]);
            }
        }
    }

    function test_set_language_data() {
        return [
            {
                "tag": "english",
                "code": "en",
                "toast": "Language: English",
                "chats": "Chats"
            },
            {
                "tag": "russian",
                "code": "ru",
                "toast": "Язык: Русский",
                "chats": "Чаты"
            },
            {
                "tag": "unknown code",
                "code": "xx",
                "toast": "Language: xx",
                "chats": "Chats"
            }
        ];
    }

    function test_set_language(row) {
        var shell = createShell();
        shell.setLanguage(row.code);
        compare(shell.appLanguage, row.code);
        var toast = toastOf(shell);
        compare(toast.text, row.toast);
        compare(toast.isError, false);
        compare(child(shell, "sidebar_chats").label, row.chats);
    }

    function test_toast_is_replaced() {
        var shell = createShell();
        var toast = toastOf(shell);
        shell.showToast("Birinci", true);
        compare(toast.text, "Birinci");
        verify(toast.isError);
        shell.showToast("İkinci", false);
        compare(toast.text, "İkinci");
        verify(!toast.isError);
        verify(toast.shown);
        tryCompare(toast, "shown", false, 5000);
    }

    function test_toast_takes_the_theme_when_shown() {
        var shell = createShell();
        var toast = toastOf(shell);
        shell.darkTheme = true;
        shell.showToast("Koyu", false);
        compare(String(toast.color), "#1d1838");
        shell.darkTheme = false;
        compare(String(toast.color), "#1d1838");
        shell.showToast("Hata", true);
        compare(String(toast.color), "#fee2e2");
    }

    // Every text of the window is plain (none guesses rich text from what it is given); only the
    // reply bubbles draw the HTML that Qt's Markdown reader made of a reply.
    function test_no_text_guesses_rich_text() {
        var shell = createShell();
        var checked = 0;
        function walk(item) {
            // The fields' placeholders are the window's own fixed texts.
            var placeholder = String(item).indexOf("QQuickPlaceholderText") === 0;
            if (!placeholder && item.hasOwnProperty("textFormat") && item.hasOwnProperty("text")) {
                var allowed = item.objectName === "markdownText" ? Text.RichText : Text.PlainText;
                compare(item.textFormat, allowed, item + " " + item.objectName + ": " + item.text);
                ++checked;
            }
            var children = item.children ? item.children : [];
            for (var i = 0; i < children.length; ++i)
                walk(children[i]);
        }
        var pages = ["home", "chat", "settings", "chats", "models", "projects", "agents", "mcp", "skills", "connectors", "plugins", "admin"];
        for (var p = 0; p < pages.length; ++p) {
            shell.navigate(pages[p]);
            walk(shell.contentItem);
        }
        verify(checked > 150, checked + " texts");
    }

    function test_toggles() {
        var shell = createShell();
        shell.toggleTheme();
        verify(shell.darkTheme);
        compare(String(shell.theme.bgColor), "#0c0c11");
        compare(String(shell.color), "#0b0b10");
        shell.toggleSidebar();
        verify(!shell.sidebarVisible);
        verify(!child(shell, "sidebar").visible);
        shell.toggleAppMode();
        compare(shell.appMode, "general");
        compare(toastOf(shell).text, "Mod değiştirildi: General Modu 🌻");
        shell.toggleAppMode();
        compare(toastOf(shell).text, "Mod değiştirildi: Coding Modu 🚀");
    }

    function test_ctrl_n_opens_an_empty_chat() {
        var shell = createShell();
        var chat = child(shell, "chatPage");
        chat.messages.append({
            "role": "user",
            "content": "eski",
            "reasoning": "",
            "timestamp": "",
            "estimated": false
        });
        chat.currentConversationId = "old";
        shell.navigate("settings");
        shell.requestActivate();
        tryVerify(function () {
            return shell.active;
        }, 5000);
        keyClick(Qt.Key_N, Qt.ControlModifier);
        compare(shell.currentPage, "chat");
        compare(chat.messages.count, 0);
        compare(chat.currentConversationId, "");
        keyClick(Qt.Key_Comma, Qt.ControlModifier);
        compare(shell.currentPage, "settings");
        keyClick(Qt.Key_P, Qt.ControlModifier);
        tryVerify(function () {
            return child(shell, "searchModal").opened;
        }, 5000);
    }

    function test_notifications_are_kept() {
        var shell = createShell();
        shell.addNotification("Oturum açıldı: a@b.c", "success");
        shell.addNotification("Kullanıcı oturumları sonlandırıldı", "info");
        compare(shell.unreadNotifications, 2);
        compare(shell.notifications.count, 2);
        compare(shell.notifications.get(0).text, "Kullanıcı oturumları sonlandırıldı");
        compare(shell.notifications.get(1).level, "success");
        shell.markNotificationsRead();
        compare(shell.unreadNotifications, 0);
        compare(shell.notifications.count, 2);
    }

    function test_new_workspace_and_design_dialogs() {
        var shell = createShell();
        var modal = child(shell, "newWorkspaceModal");
        shell.openNewWorkspaceModal();
        tryVerify(function () {
            return modal.opened;
        }, 5000);
        modal.create();
        compare(toastOf(shell).text, "Yeni çalışma alanı oluşturuldu: zinth");
        var sidebar = child(shell, "sidebar");
        compare(sidebar.workspaces.count, 2);
        compare(sidebar.activeWorkspace, 1);
        compare(sidebar.workspaces.get(1).colour, "#1a5d44");
        sidebar.addWorkspace("web", "D:/web");
        compare(sidebar.workspaces.get(2).icon, "folder");
        compare(sidebar.workspaces.get(2).colour, "#10b981");
        var design = child(shell, "designModal");
        design.choose("Harbor");
        compare(design.activeName, "Harbor");
        compare(toastOf(shell).text, "Tasarım Sistemi uygulandı: Harbor");
        compare(String(shell.theme.bgColor), "#ffffff");
    }

    function test_icon_names() {
        var icon = createTemporaryObject(iconComponent, testCase);
        compare(icon.codepoint, 0xef77);
        icon.name = "gear";
        compare(icon.codepoint, 0xf0e6);
        icon.name = "clip";
        compare(icon.codepoint, 0xea84);
        icon.name = "no-such-icon";
        compare(icon.codepoint, 0xef77);
        compare(icon.width, 18);
        compare(String(icon.color), "#6e6e78");
    }

    Component {
        id: iconComponent
        Icon {}
    }
}
