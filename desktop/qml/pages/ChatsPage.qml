// The conversation list ("chats"): the user's stored conversations, pinned first; searched through the
// backend (titles and message text of all of them), renamed inline, pinned, exported, opened and deleted.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/common"
import "../components/chat"
import "../js/api.js" as Api
import "../js/format.js" as Format
import "../js/errors.js" as Errors

Item {
    id: page
    objectName: "chatsPage"

    property string token: ""
    property var user: null
    required property var rootObj
    property var conversations: []
    property string searchQuery: ""
    // The backend's hits for searchQuery, or null until they come (the loaded titles are filtered meanwhile).
    property var searchResults: null
    property int searchTotal: 0
    property int searchGeneration: 0
    // The row whose title is being edited.
    property string renamingId: ""
    property bool loading: false
    // Conversations come in pages; more exist when the last page was full.
    readonly property int pageSize: 50
    property bool moreAvailable: false
    // Ages are computed against this clock, which ticks so that "az önce" does not stay forever.
    property double now: Date.now()
    readonly property var shownConversations: searchResults !== null ? searchResults.map(function (hit) {
        var row = Object.assign({}, hit.conversation);
        row.snippet = hit.snippet;
        row.matches = hit.matches;
        row.messageId = hit.message_id ? hit.message_id : "";
        row.offBranch = hit.on_current_branch === false;
        return row;
    }) : conversations
    readonly property int visibleCount: {
        if (searchResults !== null)
            return searchResults.length;
        var n = 0;
        for (var i = 0; i < conversations.length; ++i)
            n += Format.titleMatches(conversations[i].title, searchQuery) ? 1 : 0;
        return n;
    }
    property alias searchField: search
    property alias list: list
    property alias rowMenu: rowMenu
    property alias exporter: exporter

    function failureText(error, data, status) {
        return page.rootObj.errorText(Errors.codeOf(data, error, status), error);
    }

    function loadChats() {
        if (!token)
            return;
        loading = true;
        Api.get("/conversations?limit=" + pageSize, token, function (error, data, status) {
            loading = false;
            now = Date.now();
            if (error) {
                page.rootObj.showToast("Sohbetler yüklenemedi: " + failureText(error, data, status), true);
                return;
            }
            if (data && Array.isArray(data.conversations)) {
                conversations = data.conversations;
                moreAvailable = data.conversations.length >= pageSize;
            }
        });
    }

    // The next page goes behind the shown ones; one already shown (the list moved meanwhile) is skipped.
    function loadMore() {
        if (!token || loading || !moreAvailable)
            return;
        loading = true;
        Api.get("/conversations?limit=" + pageSize + "&offset=" + conversations.length, token, function (error, data, status) {
            loading = false;
            now = Date.now();
            if (error) {
                page.rootObj.showToast("Sohbetler yüklenemedi: " + failureText(error, data, status), true);
                return;
            }
            var next = data && Array.isArray(data.conversations) ? data.conversations : [];
            var known = {};
            for (var i = 0; i < conversations.length; ++i)
                known[conversations[i].id] = true;
            conversations = conversations.concat(next.filter(function (c) {
                return !known[c.id];
            }));
            moreAvailable = next.length >= pageSize;
        });
    }

    function searchBackend() {
        var text = searchQuery.trim();
        var asked = ++searchGeneration;
        if (text === "" || !token) {
            searchResults = null;
            return;
        }
        Api.searchConversations(token, text, 50, function (error, data, status) {
            if (asked !== page.searchGeneration)
                return;
            if (error) {
                // The loaded titles stay filtered; the message text could not be searched.
                page.rootObj.showToast("Arama yapılamadı: " + failureText(error, data, status), true);
                return;
            }
            searchResults = data && Array.isArray(data.results) ? data.results : [];
            searchTotal = data && data.total ? data.total : searchResults.length;
        });
    }

    function rename(id, title) {
        renamingId = "";
        var trimmed = title.trim();
        if (!token || !id || trimmed === "")
            return;
        Api.changeConversation(token, id, {
            "title": trimmed
        }, function (error, data, status) {
            if (error) {
                page.rootObj.showToast("Sohbet yeniden adlandırılamadı: " + failureText(error, data, status), true);
                return;
            }
            page.rootObj.conversationsChanged();
            page.refresh();
        });
    }

    function setPinned(id, pinned) {
        if (!token || !id)
            return;
        Api.changeConversation(token, id, {
            "pinned": pinned
        }, function (error, data, status) {
            if (error) {
                page.rootObj.showToast("Sohbet sabitlenemedi: " + failureText(error, data, status), true);
                return;
            }
            page.refresh();
        });
    }

    // The list, and the search hits when a search is shown.
    function refresh() {
        loadChats();
        if (searchResults !== null)
            searchBackend();
    }

    function openMenu(row, conversation) {
        rowMenu.conversation = conversation;
        rowMenu.entries = [
            {
                "key": "rename",
                "icon": "edit",
                "title": "Yeniden adlandır"
            },
            {
                "key": conversation.pinned ? "unpin" : "pin",
                "icon": "pushpin",
                "title": conversation.pinned ? "Sabitlemeyi kaldır" : "Sabitle"
            },
            {
                "separator": true
            },
            {
                "key": "export_md",
                "icon": "download",
                "title": "Markdown olarak dışa aktar"
            },
            {
                "key": "export_json",
                "icon": "download",
                "title": "JSON olarak dışa aktar"
            }
        ];
        rowMenu.parent = row;
        rowMenu.x = row.width - rowMenu.width - 8;
        rowMenu.y = row.height - 4;
        rowMenu.open();
    }

    function menuChosen(key, conversation) {
        rowMenu.close();
        if (key === "rename")
            renamingId = conversation.id;
        else if (key === "pin" || key === "unpin")
            setPinned(conversation.id, key === "pin");
        else if (key === "export_md" || key === "export_json")
            exporter.exportConversation(conversation.id, conversation.title, key === "export_md" ? "md" : "json");
    }

    // Asks first; the answer comes back through deleteChat.
    function requestDelete(id) {
        if (id)
            confirmDelete.openFor(id);
    }

    function deleteChat(id) {
        if (!token || !id)
            return;
        Api.del("/conversations/" + encodeURIComponent(id), token, function (error, data, status) {
            if (error) {
                page.rootObj.showToast("Sohbet silinemedi: " + failureText(error, data, status), true);
                return;
            }
            page.rootObj.showToast("Sohbet silindi", false);
            page.rootObj.conversationDeleted(id);
            loadChats();
        });
    }

    function ageOf(conversation) {
        return Format.ageText(conversation.updatedAt ? conversation.updatedAt : conversation.createdAt, now);
    }

    Component.onCompleted: loadChats()
    onVisibleChanged: if (visible)
        loadChats()
    // The list may be shown before the session exists; it loads once the token arrives.
    onTokenChanged: if (visible)
        loadChats()

    Timer {
        interval: 30000
        repeat: true
        running: page.visible
        onTriggered: page.now = Date.now()
    }

    ColumnLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 36
        width: Math.min(parent.width - 80, 920)
        spacing: 20

        RowLayout {
            Layout.fillWidth: true
            spacing: 14

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "Sohbet Geçmişi"
                    color: page.rootObj.theme.textPrimary
                    font.pixelSize: 24
                    font.weight: Font.Bold
                    font.letterSpacing: -0.3
                }

                Text {
                    textFormat: Text.PlainText
                    text: "Tüm geçmiş yapay zeka oturumlarınızı yönetin ve arayın."
                    color: page.rootObj.theme.textSecondary
                    font.pixelSize: 13
                }
            }

            ActionButton {
                objectName: "newChatButton"
                rootObj: page.rootObj
                primary: true
                icon: "plus"
                label: "Yeni Sohbet"
                onClicked: page.rootObj.newChat()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            SearchField {
                id: search
                objectName: "chatSearch"
                Layout.fillWidth: true
                rootObj: page.rootObj
                placeholder: "Sohbetlerde ara..."
                onTextChanged: {
                    page.searchQuery = text.toLowerCase();
                    page.searchResults = null;
                    searchDebounce.restart();
                }
            }

            Timer {
                id: searchDebounce
                interval: 300
                onTriggered: page.searchBackend()
            }

            Text {
                textFormat: Text.PlainText
                visible: page.conversations.length > 0
                text: page.searchResults !== null ? page.searchTotal + " sonuç" : (page.searchQuery === "" ? page.conversations.length + " sohbet" : page.visibleCount + " / " + page.conversations.length + " sohbet")
                color: page.rootObj.theme.textMuted
                font.pixelSize: 12
            }
        }

        Card {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.bottomMargin: 28
            rootObj: page.rootObj

            Text {
                objectName: "chatsEmptyText"
                textFormat: Text.PlainText
                anchors.centerIn: parent
                visible: page.conversations.length === 0
                text: page.loading ? "Yükleniyor..." : "Henüz kayıtlı sohbet yok. Yeni bir sohbet başlatın."
                color: page.rootObj.theme.textSecondary
                font.pixelSize: 13
            }

            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                visible: (page.conversations.length > 0 || page.searchResults !== null) && page.visibleCount === 0
                text: "Aramanızla eşleşen sohbet yok."
                color: page.rootObj.theme.textSecondary
                font.pixelSize: 13
            }

            ListView {
                id: list
                objectName: "chatList"
                anchors.fill: parent
                anchors.margins: 6
                clip: true
                model: page.shownConversations
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                footer: Item {
                    width: ListView.view.width
                    height: page.moreAvailable && page.searchResults === null ? 48 : 0

                    DialogButton {
                        objectName: "moreChatsButton"
                        anchors.centerIn: parent
                        visible: page.moreAvailable && page.searchResults === null
                        enabled: !page.loading
                        rootObj: page.rootObj
                        label: page.rootObj.t("more_conversations")
                        onClicked: page.loadMore()
                    }
                }

                delegate: Item {
                    id: row
                    required property int index
                    required property var modelData
                    readonly property bool shown: page.searchResults !== null || Format.titleMatches(modelData.title, page.searchQuery)
                    readonly property bool renaming: page.renamingId === modelData.id
                    readonly property bool hasSnippet: typeof modelData.snippet === "string" && modelData.snippet !== ""
                    readonly property string title: modelData.title ? modelData.title : "Yeni Sohbet"
                    readonly property string age: page.ageOf(modelData)
                    objectName: "chatRow_" + modelData.id
                    width: ListView.view.width
                    height: shown ? 60 : 0
                    visible: shown

                    function open() {
                        page.rootObj.openConversation(modelData.id, modelData.title, modelData.messageId ? modelData.messageId : "", modelData.offBranch === true);
                    }

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 2
                        radius: 9
                        color: rowMouse.containsMouse ? page.rootObj.theme.surfaceHover : "transparent"

                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: row.open()
                        }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 10
                            spacing: 12

                            GlyphTile {
                                rootObj: page.rootObj
                                icon: "chat"
                                size: 34
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3

                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    visible: !row.renaming

                                    Icon {
                                        objectName: "pinnedMark"
                                        visible: row.modelData.pinned === true
                                        width: 12
                                        height: 12
                                        name: "pushpin"
                                        color: page.rootObj.theme.accent
                                    }

                                    Text {
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        text: row.title
                                        elide: Text.ElideRight
                                        color: page.rootObj.theme.textPrimary
                                        font.pixelSize: 14
                                        font.weight: Font.Medium
                                    }
                                }

                                TextField {
                                    id: renameField
                                    objectName: "renameField"
                                    Layout.fillWidth: true
                                    visible: row.renaming
                                    maximumLength: 200
                                    font.pixelSize: 14
                                    onVisibleChanged: if (visible) {
                                        text = row.modelData.title ? row.modelData.title : "";
                                        selectAll();
                                        forceActiveFocus();
                                    }
                                    onAccepted: page.rename(row.modelData.id, text)
                                    Keys.onEscapePressed: page.renamingId = ""
                                    onActiveFocusChanged: if (!activeFocus && row.renaming)
                                        page.renamingId = ""
                                }

                                Text {
                                    objectName: "rowSnippet"
                                    Layout.fillWidth: true
                                    visible: row.hasSnippet
                                    // Escaped by markedSnippet: only its own bold tags take effect.
                                    textFormat: Text.StyledText
                                    text: row.hasSnippet ? Format.markedSnippet(row.modelData.snippet, row.modelData.matches) : ""
                                    elide: Text.ElideRight
                                    color: page.rootObj.theme.textSecondary
                                    font.pixelSize: 12
                                }

                                RowLayout {
                                    visible: !row.hasSnippet
                                    spacing: 5

                                    Icon {
                                        width: 12
                                        height: 12
                                        name: "clock"
                                        color: page.rootObj.theme.textMuted
                                    }

                                    Text {
                                        textFormat: Text.PlainText
                                        text: row.age
                                        color: page.rootObj.theme.textMuted
                                        font.pixelSize: 12
                                    }
                                }
                            }

                            Rectangle {
                                objectName: "rowMenuButton"
                                Layout.preferredWidth: 32
                                Layout.preferredHeight: 32
                                radius: 8
                                opacity: rowMouse.containsMouse || menuMouse.containsMouse ? 1 : 0.55
                                color: menuMouse.containsMouse ? page.rootObj.theme.surfaceHover : "transparent"

                                Icon {
                                    anchors.centerIn: parent
                                    width: 16
                                    height: 16
                                    name: "dots"
                                    color: page.rootObj.theme.textSecondary
                                }

                                MouseArea {
                                    id: menuMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.openMenu(row, row.modelData)
                                }
                            }

                            Rectangle {
                                objectName: "deleteButton"
                                Layout.preferredWidth: 32
                                Layout.preferredHeight: 32
                                radius: 8
                                opacity: rowMouse.containsMouse || deleteMouse.containsMouse ? 1 : 0.55
                                color: deleteMouse.containsMouse ? (page.rootObj.darkTheme ? "#3b1111" : "#fee2e2") : "transparent"

                                Text {
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: "🗑️"
                                    font.pixelSize: 14
                                }

                                MouseArea {
                                    id: deleteMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.requestDelete(row.modelData.id)
                                }
                            }
                        }
                    }

                    Rectangle {
                        visible: row.index < page.shownConversations.length - 1
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 62
                        anchors.rightMargin: 14
                        height: 1
                        color: page.rootObj.theme.borderColor
                        opacity: 0.7
                    }
                }
            }
        }
    }

    MenuPopup {
        id: rowMenu
        objectName: "chatRowMenu"
        property var conversation: null
        rootObj: page.rootObj
        menuWidth: 240
        onTriggered: function (entry) {
            page.menuChosen(entry.key, rowMenu.conversation);
        }
    }

    ConversationExport {
        id: exporter
        objectName: "conversationExport"
        rootObj: page.rootObj
        token: page.token
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "confirmDeleteDialog"
        rootObj: page.rootObj
        title: page.rootObj.t("delete_chat_title")
        message: page.rootObj.t("delete_chat_text")
        onConfirmed: function (id) {
            page.deleteChat(id);
        }
    }
}
