// One conversation: its messages, the streamed reply with reasoning, the composer and the task monitor.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/chat"
import "../components/common"
import "../components/home"
import "../js/api.js" as Api
import "../js/format.js" as Format
import "../js/errors.js" as Errors

Item {
    id: page

    property string token: ""
    property var user: null
    required property var rootObj
    property alias messages: messageModel
    property string currentConversationId: ""
    property string accumulatedContent: ""
    property string accumulatedReasoning: ""
    property bool isStreaming: false
    property var currentReply: null
    property bool stoppedByUser: false
    property bool showTaskMonitor: false
    property string monitorTab: "Changes"
    // Events of a stream that was stopped or replaced must not touch the page any more.
    property int streamGeneration: 0
    // The view keeps the end in sight until the user scrolls away from it.
    property bool followEnd: true
    property bool positioning: false
    // An entry held in place while older messages above it take their height (-1 for none).
    property int pinnedIndex: -1
    property real pinnedOffset: 0
    // Paging of a stored conversation: how many of its messages are shown, and whether older ones exist.
    readonly property int pageSize: 100
    property int storedLoaded: 0
    property bool olderAvailable: false
    property bool loadingOlder: false
    // A search hit's message that the view is to show once it is loaded, and the entry it was found at.
    property string focusMessageId: ""
    property int focusedIndex: -1
    readonly property bool isEmpty: messageModel.count === 0
    readonly property bool dark: rootObj.darkTheme
    property alias composer: composer
    property alias messageList: messageList
    property alias conversationHeader: conversationHeader
    readonly property int composerSideMargin: width - (showTaskMonitor ? 320 : 0) < 860 + 2 * rootObj.helpButtonSpace ? rootObj.helpButtonSpace : 24
    // A growing reply is drawn again at most this often.
    readonly property int refreshInterval: 50

    function nowText() {
        return Qt.formatTime(new Date(), "HH:mm");
    }

    function entry(role, content, timestamp) {
        return {
            "role": role,
            "messageId": "",
            "content": content,
            "reasoning": "",
            "timestamp": timestamp,
            "estimated": false,
            "stopped": false,
            "failed": false,
            // The message's files as JSON text: a list model would turn the list into a model of its own.
            "attachmentsJson": "[]"
        };
    }

    // The files of a message as its chips show them: {id, name, type, size} each.
    function attachmentList(files) {
        var list = [];
        for (var i = 0; files && i < files.length; ++i)
            list.push({
                "id": String(files[i].id || ""),
                "name": String(files[i].name || ""),
                "type": String(files[i].type || ""),
                "size": Number(files[i].size) || 0
            });
        return list;
    }

    function scrollToEnd() {
        pinnedIndex = -1;
        followEnd = true;
        Qt.callLater(positionAtEnd);
    }

    function positionAtEnd() {
        if (!followEnd)
            return;
        positioning = true;
        messageList.positionViewAtEnd();
        // The view's own positioning stops short of the bottom margin.
        var end = messageList.originY + messageList.contentHeight + messageList.bottomMargin - messageList.height;
        if (end > messageList.contentY)
            messageList.contentY = end;
        positioning = false;
    }

    function newChat() {
        stopStreaming();
        currentConversationId = "";
        accumulatedContent = "";
        accumulatedReasoning = "";
        storedLoaded = 0;
        olderAvailable = false;
        pinnedIndex = -1;
        messageModel.clear();
        followEnd = true;
    }

    function setDraft(text) {
        composer.setText(text);
    }

    function refreshReply() {
        refreshTimer.stop();
        var shown = accumulatedContent !== "" ? accumulatedContent : "Düşünüyor...";
        var last = messageModel.count - 1;
        if (last >= 0 && messageModel.get(last).role === "assistant") {
            messageModel.setProperty(last, "content", shown);
            messageModel.setProperty(last, "reasoning", accumulatedReasoning);
        } else {
            var reply = entry("assistant", shown, nowText());
            reply.reasoning = accumulatedReasoning;
            messageModel.append(reply);
        }
        Qt.callLater(positionAtEnd);
    }

    // Deltas come faster than a Markdown text is worth laying out again.
    function scheduleRefresh() {
        if (!refreshTimer.running)
            refreshTimer.start();
    }

    function markLast(role, name) {
        var last = messageModel.count - 1;
        if (last >= 0 && messageModel.get(last).role === role)
            messageModel.setProperty(last, name, true);
    }

    function showReplyError(text) {
        accumulatedContent = "⚠ " + text;
        refreshReply();
        markLast("assistant", "failed");
    }

    // status is the stream's HTTP status where the failure has one, -1 for an event.
    function errorText(message, status) {
        return rootObj.errorText(Errors.codeOf(null, message, status === undefined ? -1 : status), message);
    }

    function handleEvent(event) {
        if (!event)
            return;
        if (event.type === "delta") {
            accumulatedContent += typeof event.content === "string" ? event.content : "";
            accumulatedReasoning += typeof event.reasoning === "string" ? event.reasoning : "";
            scheduleRefresh();
        } else if (event.type === "done") {
            if (typeof event.content === "string")
                accumulatedContent = event.content;
            if (typeof event.reasoning === "string")
                accumulatedReasoning = event.reasoning;
            if (typeof event.conversation_id === "string" && event.conversation_id !== "")
                currentConversationId = event.conversation_id;
            refreshReply();
        } else if (event.type === "error") {
            var message = event.error ? String(event.error) : "Bilinmeyen hata";
            showReplyError(errorText(message));
            if (Format.isQuotaRefusal(message))
                addQuotaResetNote(accumulatedContent);
        }
    }

    // A turn refused for quota says when the allowance renews, once the window has the snapshot.
    function addQuotaResetNote(warning) {
        rootObj.refreshQuota(function (snapshot) {
            var note = Format.quotaResetNote(snapshot);
            var last = messageModel.count - 1;
            if (note === "" || accumulatedContent !== warning || last < 0 || messageModel.get(last).content !== warning)
                return;
            accumulatedContent = warning + "\n" + note;
            refreshReply();
            markLast("assistant", "failed");
        });
    }

    function finishStream(error, status) {
        if (refreshTimer.running)
            refreshReply();
        isStreaming = false;
        currentReply = null;
        var stopped = stoppedByUser;
        stoppedByUser = false;
        if (error && !stopped && accumulatedContent === "")
            showReplyError(errorText(error, status));
    }

    // Starts a turn; true when it was accepted (the composer keeps its text otherwise).
    function sendMessage(content, attachments) {
        if (!content || String(content).trim() === "")
            return false;
        if (isStreaming) {
            rootObj.showToast("Bir yanıt zaten üretiliyor. Bitmesini bekle veya durdur.", false);
            return false;
        }
        if (!token) {
            rootObj.showToast("Oturum henüz hazır değil, lütfen birkaç saniye bekle.", true);
            return false;
        }
        var time = nowText();
        var files = attachmentList(attachments);
        var sent = entry("user", content, time);
        sent.attachmentsJson = JSON.stringify(files);
        messageModel.append(sent);
        messageModel.append(entry("assistant", "Düşünüyor...", time));
        scrollToEnd();
        accumulatedContent = "";
        accumulatedReasoning = "";
        isStreaming = true;
        stoppedByUser = false;
        var generation = ++streamGeneration;
        var body = {
            "conversation_id": currentConversationId,
            "content": content,
            "profile_id": Api.profileFor(rootObj.selectedModel)
        };
        if (files.length > 0)
            body.attachments = files.map(function (f) {
                return f.id;
            });
        currentReply = Api.streamChat(token, body, function (event) {
            if (generation === streamGeneration)
                handleEvent(event);
        }, function (error, status) {
            if (generation === streamGeneration)
                finishStream(error, status);
        });
        return true;
    }

    // Stops the reply; the text received so far stays and carries the stopped mark.
    function stopStreaming() {
        if (!isStreaming && !currentReply)
            return;
        stoppedByUser = true;
        var reply = currentReply;
        if (reply)
            reply.abort();
        // Whatever the aborted request still reports belongs to a finished reply.
        streamGeneration += 1;
        if (refreshTimer.running)
            refreshReply();
        currentReply = null;
        isStreaming = false;
        stoppedByUser = false;
        markLast("assistant", "stopped");
    }

    function lastIndexOf(role) {
        for (var i = messageModel.count - 1; i >= 0; --i) {
            if (messageModel.get(i).role === role)
                return i;
        }
        return -1;
    }

    // The same user text again, as a new turn.
    function regenerate() {
        var at = lastIndexOf("user");
        if (at >= 0 && !isStreaming)
            sendMessage(messageModel.get(at).content);
    }

    // The last user message goes back into the composer to be changed and sent again.
    function editLast() {
        var at = lastIndexOf("user");
        if (at >= 0 && !isStreaming)
            composer.setText(messageModel.get(at).content);
    }

    // A failed turn: its entries leave the view and its text goes back into the composer.
    function retryFailed(index) {
        if (isStreaming || index < 1 || !messageModel.get(index).failed || messageModel.get(index - 1).role !== "user")
            return;
        var text = messageModel.get(index - 1).content;
        messageModel.remove(index - 1, 2);
        composer.setText(text);
    }

    function copyText(text) {
        clipboardBuffer.text = text;
        clipboardBuffer.selectAll();
        clipboardBuffer.copy();
        clipboardBuffer.text = "";
        rootObj.showToast(rootObj.t("copied"), false);
    }

    function storedEntry(m) {
        var item = entry(m.role === "user" ? "user" : "assistant", typeof m.content === "string" ? m.content : "", "");
        item.reasoning = typeof m.reasoning === "string" ? m.reasoning : "";
        item.estimated = m.estimated === true;
        item.attachmentsJson = JSON.stringify(attachmentList(m.attachments));
        item.messageId = typeof m.id === "string" ? m.id : "";
        return item;
    }

    // Brings the message of `focusMessageId` into view, reading older pages until it is among them.
    function focusMessage() {
        if (focusMessageId === "")
            return;
        for (var i = 0; i < messageModel.count; ++i) {
            if (messageModel.get(i).messageId === focusMessageId) {
                focusMessageId = "";
                followEnd = false;
                focusedIndex = i;
                // Pinned a third down the view, so bubbles that grow as they draw do not push it away.
                pinnedIndex = i;
                pinnedOffset = messageList.height / 3;
                keepPinned();
                return;
            }
        }
        if (olderAvailable)
            loadOlder();
        else
            focusMessageId = "";
    }

    // `onItsBranch`: the branch through messageId becomes the conversation's current one before it is read.
    function loadConversation(id, messageId, onItsBranch) {
        if (!token || !id)
            return;
        stopStreaming();
        focusMessageId = messageId ? messageId : "";
        focusedIndex = -1;
        var path = "/conversations/" + encodeURIComponent(id);
        var loaded = function (error, data, status) {
            if (error) {
                rootObj.showToast("Sohbet yüklenemedi: " + rootObj.errorText(Errors.codeOf(data, error, status), error), true);
                return;
            }
            messageModel.clear();
            currentConversationId = id;
            accumulatedContent = "";
            accumulatedReasoning = "";
            var list = data && data.messages ? data.messages : [];
            for (var i = 0; i < list.length; ++i)
                messageModel.append(storedEntry(list[i]));
            storedLoaded = list.length;
            olderAvailable = list.length >= pageSize;
            scrollToEnd();
            if (focusMessageId !== "")
                Qt.callLater(focusMessage);
        };
        if (onItsBranch && focusMessageId !== "")
            Api.request("PUT", path + "/branch", token, {
                "message_id": focusMessageId
            }, loaded);
        else
            Api.get(path, token, loaded);
    }

    // The page before the shown messages goes in at the top; the view keeps what it showed in place.
    function loadOlder() {
        if (!token || currentConversationId === "" || loadingOlder || !olderAvailable)
            return;
        loadingOlder = true;
        var id = currentConversationId;
        var path = "/conversations/" + encodeURIComponent(id) + "?limit=" + pageSize + "&offset=" + storedLoaded;
        Api.get(path, token, function (error, data, status) {
            loadingOlder = false;
            if (id !== currentConversationId)
                return;
            if (error) {
                rootObj.showToast("Sohbet yüklenemedi: " + rootObj.errorText(Errors.codeOf(data, error, status), error), true);
                return;
            }
            var list = data && data.messages ? data.messages : [];
            // The first message in view and its distance from the top stay as they were.
            var anchor = -1;
            var offset = 0;
            for (var k = 0; k < messageModel.count; ++k) {
                var shown = messageList.itemAtIndex(k);
                if (shown && shown.y + shown.height > messageList.contentY) {
                    anchor = k;
                    offset = shown.y - messageList.contentY;
                    break;
                }
            }
            followEnd = false;
            for (var i = list.length - 1; i >= 0; --i)
                messageModel.insert(0, storedEntry(list[i]));
            storedLoaded += list.length;
            olderAvailable = list.length >= pageSize;
            messageList.forceLayout();
            if (focusMessageId !== "")
                Qt.callLater(focusMessage);
            if (anchor < 0)
                return;
            // The new bubbles draw their Markdown a moment later and grow; the entry stays pinned
            // where it was until the user moves the view.
            pinnedIndex = anchor + list.length;
            pinnedOffset = offset;
            keepPinned();
        });
    }

    // Keeps the pinned entry at its distance below the top of the view.
    function keepPinned() {
        if (pinnedIndex < 0 || pinnedIndex >= messageModel.count)
            return;
        positioning = true;
        messageList.positionViewAtIndex(pinnedIndex, ListView.Beginning);
        var item = messageList.itemAtIndex(pinnedIndex);
        if (item)
            messageList.contentY = item.y - pinnedOffset;
        positioning = false;
    }

    // A conversation deleted elsewhere is no longer the one the next message continues.
    function conversationDeleted(id) {
        if (id !== "" && id === currentConversationId)
            newChat();
    }

    Timer {
        id: refreshTimer
        interval: page.refreshInterval
        repeat: false
        onTriggered: page.refreshReply()
    }

    Shortcut {
        sequence: "Esc"
        enabled: page.visible && page.isStreaming
        onActivated: page.stopStreaming()
    }

    // The clipboard is reached through a text field of its own.
    TextEdit {
        id: clipboardBuffer
        visible: false
        textFormat: TextEdit.PlainText
    }

    onVisibleChanged: if (visible)
        composer.textArea.forceActiveFocus()

    ListModel {
        id: messageModel
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Header.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                color: "transparent"

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: page.rootObj.theme.borderColor
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 18
                    anchors.rightMargin: 14
                    spacing: 8

                    ConversationHeader {
                        id: conversationHeader
                        objectName: "conversationHeader"
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                        rootObj: page.rootObj
                        token: page.token
                        conversationId: page.currentConversationId
                        emptyTitle: page.isEmpty ? "New Task" : "Active Task / Chat"
                    }

                    Rectangle {
                        visible: page.isStreaming
                        width: streamingRow.implicitWidth + 16
                        height: 22
                        radius: 11
                        color: page.dark ? "#0f2a20" : "#dcfce7"
                        border.color: page.dark ? "#1a5d44" : "#86efac"

                        Row {
                            id: streamingRow
                            anchors.centerIn: parent
                            spacing: 6

                            Rectangle {
                                id: pulse
                                anchors.verticalCenter: parent.verticalCenter
                                width: 6
                                height: 6
                                radius: 3
                                color: "#10b981"

                                SequentialAnimation on opacity {
                                    running: page.isStreaming
                                    loops: Animation.Infinite
                                    NumberAnimation {
                                        to: 0.25
                                        duration: 500
                                    }
                                    NumberAnimation {
                                        to: 1
                                        duration: 500
                                    }
                                }
                            }

                            Text {
                                textFormat: Text.PlainText
                                text: "Streaming"
                                color: page.dark ? "#34d399" : "#047857"
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                            }
                        }
                    }

                    Item {
                        Layout.fillWidth: true
                    }

                    HeaderButton {
                        visible: page.isStreaming
                        rootObj: page.rootObj
                        icon: "stop"
                        label: "Durdur"
                        tint: "#ef4444"
                        onClicked: page.stopStreaming()
                    }

                    HeaderButton {
                        rootObj: page.rootObj
                        icon: "layers"
                        label: "Task Monitor"
                        checked: page.showTaskMonitor
                        onClicked: page.showTaskMonitor = !page.showTaskMonitor
                    }

                    HeaderButton {
                        rootObj: page.rootObj
                        icon: "plus"
                        label: "Yeni"
                        onClicked: page.rootObj.newChat()
                    }
                }
            }

            // Empty state.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: page.isEmpty

                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: 24

                    Hero {
                        Layout.alignment: Qt.AlignHCenter
                        rootObj: page.rootObj
                    }

                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 10

                        Repeater {
                            model: [
                                {
                                    "label": "📄 PDF Dokümanı",
                                    "draft": "Lütfen şu konu hakkında profesyonel bir PDF dokümanı hazırla:\n\nKonu: "
                                },
                                {
                                    "label": "📊 PowerPoint Sunumu",
                                    "draft": "Lütfen şu konu için 10 slaytlık bir PowerPoint / Marp sunumu hazırla:\n\nBaşlık: "
                                },
                                {
                                    "label": "⚡ Kod / Algoritma",
                                    "draft": "Bana bir kod yardımı yap:\n\n"
                                }
                            ]

                            delegate: Rectangle {
                                id: starter
                                required property var modelData
                                width: starterText.implicitWidth + 28
                                height: 36
                                radius: 18
                                color: starterMouse.containsMouse ? page.rootObj.theme.surfaceHover : page.rootObj.theme.surfaceColor
                                border.color: page.rootObj.theme.borderColor

                                Text {
                                    id: starterText
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: starter.modelData.label
                                    color: page.rootObj.theme.textPrimary
                                    font.pixelSize: 13
                                }

                                MouseArea {
                                    id: starterMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.setDraft(starter.modelData.draft)
                                }
                            }
                        }
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: !page.isEmpty

                ListView {
                    id: messageList
                    anchors.fill: parent
                    clip: true
                    spacing: 14
                    topMargin: 20
                    bottomMargin: 20
                    model: messageModel
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {
                        id: scrollBar
                    }
                    // The bubbles get their height after they are created, so the end moves as they do.
                    onContentHeightChanged: page.pinnedIndex >= 0 ? page.keepPinned() : page.positionAtEnd()
                    onMovementStarted: page.pinnedIndex = -1
                    onHeightChanged: page.positionAtEnd()
                    // A move that the page did not make itself decides whether the end is followed.
                    onContentYChanged: {
                        if (!page.positioning && (moving || scrollBar.pressed))
                            page.followEnd = atYEnd;
                    }
                    onMovementEnded: page.followEnd = atYEnd

                    header: Item {
                        width: ListView.view.width
                        height: page.olderAvailable ? 44 : 0

                        MessageAction {
                            objectName: "olderMessagesButton"
                            anchors.centerIn: parent
                            visible: page.olderAvailable
                            onDark: page.dark
                            label: page.rootObj.t("older_messages")
                            onClicked: page.loadOlder()
                        }
                    }

                    delegate: Item {
                        id: row
                        required property int index
                        required property string role
                        required property string content
                        required property string reasoning
                        required property string timestamp
                        required property bool estimated
                        required property bool stopped
                        required property bool failed
                        required property string attachmentsJson
                        readonly property bool isLast: index === messageModel.count - 1
                        readonly property bool showActions: hover.hovered || actions.focusInside
                        width: ListView.view.width
                        height: bubble.implicitHeight + actions.height + 4

                        HoverHandler {
                            id: hover
                        }

                        MessageBubble {
                            id: bubble
                            objectName: "messageBubble"
                            anchors.horizontalCenter: parent.horizontalCenter
                            listWidth: Math.min(row.width - 48, 860)
                            role: row.role
                            content: row.content
                            reasoning: row.reasoning
                            timestamp: row.timestamp
                            estimated: row.estimated
                            attachments: JSON.parse(row.attachmentsJson)
                            stopped: row.stopped
                            stoppedLabel: page.rootObj.t("stopped")
                            copyLabel: page.rootObj.t("copy")
                            theme: page.rootObj.theme
                            onCopyRequested: function (text) {
                                page.copyText(text);
                            }
                        }

                        Row {
                            id: actions
                            objectName: "messageActions"
                            readonly property bool focusInside: copyAction.activeFocus || regenerateAction.activeFocus || editAction.activeFocus || retryAction.activeFocus
                            x: bubble.x + (bubble.fromUser ? bubble.width - width : 0)
                            y: bubble.implicitHeight + 4
                            height: 24
                            spacing: 4
                            opacity: row.showActions ? 1 : 0

                            MessageAction {
                                id: copyAction
                                objectName: "copyMessageButton"
                                onDark: page.dark
                                label: page.rootObj.t("copy")
                                onClicked: page.copyText(row.content)
                            }
                            MessageAction {
                                id: regenerateAction
                                objectName: "regenerateButton"
                                visible: row.role === "assistant" && row.isLast && !row.failed && !page.isStreaming
                                onDark: page.dark
                                label: page.rootObj.t("regenerate")
                                onClicked: page.regenerate()
                            }
                            MessageAction {
                                id: editAction
                                objectName: "editButton"
                                visible: row.role === "user" && row.index === messageModel.count - 2 && !page.isStreaming
                                onDark: page.dark
                                label: page.rootObj.t("edit_message")
                                onClicked: page.editLast()
                            }
                            MessageAction {
                                id: retryAction
                                objectName: "retryButton"
                                visible: row.failed && !page.isStreaming
                                onDark: page.dark
                                label: page.rootObj.t("retry")
                                onClicked: page.retryFailed(row.index)
                            }
                        }
                    }
                }

                // Back to the end once the user has scrolled away from it.
                RoundButton {
                    id: toEndButton
                    objectName: "scrollToEndButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 8
                    visible: !page.followEnd
                    width: 34
                    height: 34
                    text: "↓"
                    Accessible.name: page.rootObj.t("scroll_to_end")
                    ToolTip.visible: hovered
                    ToolTip.text: page.rootObj.t("scroll_to_end")
                    onClicked: page.scrollToEnd()
                    background: Rectangle {
                        radius: 17
                        color: page.dark ? "#1a1a24" : "#ffffff"
                        border.color: "#7c3aed"
                    }
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: toEndButton.text
                        color: "#7c3aed"
                        font.pixelSize: 16
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }

            Composer {
                id: composer
                Layout.fillWidth: true
                Layout.maximumWidth: 860
                Layout.alignment: Qt.AlignHCenter
                // Where the page is too narrow for the composer beside the window's help button in the
                // corner, both sides leave it room (the composer stays centred).
                Layout.leftMargin: page.composerSideMargin
                Layout.rightMargin: page.composerSideMargin
                Layout.bottomMargin: 20
                Layout.topMargin: 6
                rootObj: page.rootObj
                busy: page.isStreaming
                acceptSend: function (messageText, attachments) {
                    return page.sendMessage(messageText, attachments);
                }
            }
        }

        TaskMonitor {
            Layout.preferredWidth: 320
            Layout.fillHeight: true
            visible: page.showTaskMonitor
            rootObj: page.rootObj
            tab: page.monitorTab
            onTabChosen: function (name) {
                page.monitorTab = name;
            }
            onCloseRequested: page.showTaskMonitor = false
        }
    }

    // Files dropped anywhere on the chat go to the next message.
    DropArea {
        id: fileDrop
        objectName: "fileDrop"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: function (drop) {
            if (!drop.hasUrls)
                return;
            drop.acceptProposedAction();
            composer.addUrls(drop.urls);
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: 8
            visible: fileDrop.containsDrag
            radius: 14
            color: page.dark ? "#cc0b0b10" : "#ccffffff"
            border.color: "#1a5d44"
            border.width: 2

            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: page.rootObj.t("attach_drop_here")
                color: page.rootObj.theme.textPrimary
                font.pixelSize: 16
            }
        }
    }
}
