// The main window: owner of the session, the current page, theme, language and the shared dialogs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "components/common"
import "components/shell"
import "components/signin"
import "pages"
import "js/api.js" as Api
import "js/translations.js" as Translations
import "js/errors.js" as Errors

ApplicationWindow {
    id: root

    // The session (Session.qml); its state is also reachable under the window's own names.
    readonly property alias session: sessionObject
    Session {
        id: sessionObject
        onAccepted: homePage.loadRecent()
        onFailed: function (message) {
            root.showToast("Giriş yapılamadı: " + message, true);
        }
        onLoginNeeded: loginDialog.open()
    }
    property alias sessionToken: sessionObject.sessionToken
    property alias currentUser: sessionObject.currentUser
    property alias backendOnline: sessionObject.backendOnline
    property alias signingIn: sessionObject.signingIn
    readonly property bool requiresLogin: session.requiresLogin
    property alias devSignInRetries: sessionObject.devSignInRetries
    property alias quota: sessionObject.quota
    // The design tokens of the current theme (Theme.qml).
    readonly property alias theme: themeObject
    Theme {
        id: themeObject
        dark: root.darkTheme
    }

    // Navigation and presentation state.
    property string currentPage: "home"
    property string previousPage: "home"
    property string placeholderTitle: ""
    property string placeholderDescription: ""
    property bool chatTabOpen: false
    property string selectedModel: "AUTO"
    property string appMode: "coding"
    property bool darkTheme: false
    property string appLanguage: "tr"
    property bool sidebarVisible: true
    property int unreadNotifications: 0
    // The corner of the page area that the help button takes, margins included.
    readonly property int helpButtonSpace: 64
    property alias notifications: notificationModel

    readonly property var pageIndexes: ({
            "home": 0,
            "chat": 1,
            "settings": 2,
            "placeholder": 3,
            "repo_wiki": 4,
            "knowledge": 5,
            "sites": 6,
            "automations": 7,
            "extensions": 8,
            "attention": 9,
            "chats": 10,
            "models": 11,
            "projects": 12,
            "agents": 13,
            "mcp": 14,
            "skills": 15,
            "connectors": 16,
            "plugins": 17,
            "admin": 18
        })

    readonly property var languages: Translations.languages

    readonly property var tr_map: Translations.tables

    readonly property int pageIndex: pageIndexes.hasOwnProperty(currentPage) ? pageIndexes[currentPage] : 0
    readonly property string displayName: currentUser && currentUser.name ? currentUser.name : session.devName

    function navigate(page, title, description) {
        if (page === "placeholder") {
            placeholderTitle = title ? title : "";
            placeholderDescription = description ? description : "";
        }
        previousPage = currentPage;
        currentPage = page;
    }

    function goBack() {
        var target = previousPage && previousPage !== currentPage ? previousPage : "home";
        previousPage = currentPage;
        currentPage = target;
    }

    function showToast(text, isError) {
        toast.show(text, isError === true);
    }

    function t(key) {
        return Translations.text(appLanguage, key);
    }

    function setLanguage(code) {
        appLanguage = code;
        var name = code;
        for (var i = 0; i < languages.length; ++i) {
            if (languages[i].code === code)
                name = languages[i].name;
        }
        showToast(t("language") + ": " + name, false);
    }

    function toggleTheme() {
        darkTheme = !darkTheme;
    }

    function toggleSidebar() {
        sidebarVisible = !sidebarVisible;
    }

    function toggleAppMode() {
        appMode = appMode === "coding" ? "general" : "coding";
        showToast("Mod değiştirildi: " + (appMode === "coding" ? "Coding Modu 🚀" : "General Modu 🌻"), false);
    }

    function newChat() {
        chatPage.newChat();
        chatTabOpen = true;
        currentPage = "chat";
    }

    function newChatWithDraft(text) {
        newChat();
        chatPage.setDraft(text);
    }

    // Sends at once on the chat page, with the uploaded files given; true when the message was accepted.
    function openChat(text, attachments) {
        chatTabOpen = true;
        currentPage = "chat";
        return chatPage.sendMessage(text, attachments);
    }

    function openConversation(id, title) {
        chatTabOpen = true;
        currentPage = "chat";
        chatPage.loadConversation(id);
    }

    function closeChatTab() {
        chatTabOpen = false;
        chatPage.newChat();
        currentPage = "home";
    }

    function conversationsChanged() {
        homePage.loadRecent();
    }

    // A deleted conversation that is open gives way to a new empty chat.
    function conversationDeleted(id) {
        chatPage.conversationDeleted(id);
        conversationsChanged();
    }

    // A backend error in the interface's language, with the backend's own text as a detail.
    function errorText(code, message) {
        return Errors.describe(t, code, message);
    }

    // Notifications live as long as the window and are read from the bell in the title bar.
    function addNotification(text, level) {
        notificationModel.insert(0, {
            "text": text,
            "level": level ? level : "info",
            "time": Qt.formatTime(new Date(), "HH:mm")
        });
        unreadNotifications += 1;
    }

    function markNotificationsRead() {
        unreadNotifications = 0;
    }

    function acceptSession(token, user) {
        session.acceptSession(token, user);
    }

    function refreshQuota(callback) {
        session.refreshQuota(callback);
    }

    function signIn() {
        session.signIn();
    }

    function checkBackend() {
        session.checkBackend();
    }

    function openLoginDialog() {
        loginDialog.open();
    }

    function openSearchModal() {
        searchModal.open();
    }

    function openNewWorkspaceModal() {
        newWorkspaceModal.open();
    }

    function openDesignModal() {
        designModal.open();
    }

    function openAddModelModal() {
        addModelModal.open();
    }

    title: "ZINTH"
    // The described size, or the screen's available area where that is smaller.
    width: Math.min(1440, Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1440)
    height: Math.min(920, Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight : 920)
    minimumWidth: 1100
    minimumHeight: 740
    visible: true
    flags: Qt.Window | Qt.FramelessWindowHint
    color: darkTheme ? "#0b0b10" : "#ffffff"
    font.family: "Segoe UI"
    font.pixelSize: 13

    Component.onCompleted: {
        if (typeof zinthApiUrl !== "undefined" && zinthApiUrl)
            Api.setBaseUrl(zinthApiUrl);
        if (requiresLogin)
            loginDialog.open();
        else
            session.start();
    }

    ListModel {
        id: notificationModel
    }

    // Every finished chat turn changes the allowance.
    Connections {
        target: chatPage
        function onIsStreamingChanged() {
            if (!chatPage.isStreaming)
                root.refreshQuota();
        }
    }

    Shortcut {
        sequence: "Ctrl+N"
        context: Qt.ApplicationShortcut
        onActivated: root.newChat()
    }

    Shortcut {
        sequence: "Ctrl+P"
        context: Qt.ApplicationShortcut
        onActivated: root.openSearchModal()
    }

    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: root.navigate("settings")
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            rootObj: root
            window: root
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Sidebar {
                id: sidebar
                objectName: "sidebar"
                Layout.preferredWidth: 240
                Layout.fillHeight: true
                visible: root.sidebarVisible
                rootObj: root
            }

            Item {
                id: pageArea
                Layout.fillWidth: true
                Layout.fillHeight: true

                StackLayout {
                    id: pages
                    anchors.fill: parent
                    currentIndex: root.pageIndex

                    HomePage {
                        id: homePage
                        objectName: "homePage"
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ChatPage {
                        id: chatPage
                        objectName: "chatPage"
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    SettingsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    PlaceholderPage {
                        title: root.placeholderTitle
                        description: root.placeholderDescription
                        rootObj: root
                    }
                    RepoWikiPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    KnowledgeBasePage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    SitesPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AutomationsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ExtensionsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AttentionPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ChatsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ModelsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ProjectsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AgentSessionsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    McpPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    SkillsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    ConnectorsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    PluginsPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                    AdminPage {
                        token: root.sessionToken
                        user: root.currentUser
                        rootObj: root
                    }
                }

                HelpButton {
                    objectName: "helpButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 20
                    rootObj: root
                    onClicked: root.showToast("ZINTH v2.0 - Destek ve Dokümantasyon", false)
                }
            }
        }
    }

    WindowResizeEdges {
        anchors.fill: parent
        window: root
    }

    LoginDialog {
        id: loginDialog
        objectName: "loginDialog"
        rootObj: root
        onSignedIn: function (token, user) {
            root.acceptSession(token, user);
        }
    }

    SearchModal {
        id: searchModal
        objectName: "searchModal"
        rootObj: root
    }

    NewWorkspaceModal {
        id: newWorkspaceModal
        objectName: "newWorkspaceModal"
        rootObj: root
        onWorkspaceCreated: function (name, folder, icon, colour) {
            sidebar.addWorkspace(name, folder, icon, colour);
            root.showToast("Yeni çalışma alanı oluşturuldu: " + name, false);
        }
    }

    DesignSystemModal {
        id: designModal
        objectName: "designModal"
        rootObj: root
    }

    AddModelModal {
        id: addModelModal
        objectName: "addModelModal"
        rootObj: root
    }

    Toast {
        id: toast
        objectName: "toast"
        parent: Overlay.overlay
        rootObj: root
        z: 10000
    }
}
