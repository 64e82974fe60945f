// One conversation: its messages, the streamed reply with reasoning, the composer and the task monitor.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components"
import "../js/api.js" as Api
import "../js/format.js" as Format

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
    readonly property bool isEmpty: messageModel.count === 0
    readonly property bool dark: rootObj.darkTheme
    property alias composer: composer
    property alias messageList: messageList

    function nowText() {
        return Qt.formatTime(new Date(), "HH:mm");
    }

    function scrollToEnd() {
        Qt.callLater(messageList.positionViewAtEnd);
    }

    function newChat() {
        stopStreaming();
        currentConversationId = "";
        accumulatedContent = "";
        accumulatedReasoning = "";
        messageModel.clear();
    }

    function setDraft(text) {
        composer.setText(text);
    }

    function refreshReply() {
        var shown = accumulatedContent !== "" ? accumulatedContent : "Düşünüyor...";
        var last = messageModel.count - 1;
        if (last >= 0 && messageModel.get(last).role === "assistant") {
            messageModel.setProperty(last, "content", shown);
            messageModel.setProperty(last, "reasoning", accumulatedReasoning);
        } else {
            messageModel.append({
                "role": "assistant",
                "content": shown,
                "reasoning": accumulatedReasoning,
                "timestamp": nowText(),
                "estimated": false
            });
        }
        scrollToEnd();
    }

    function showReplyError(text) {
        accumulatedContent = "⚠ " + text;
        refreshReply();
    }

    function handleEvent(event) {
        if (!event)
            return;
        if (event.type === "delta") {
            accumulatedContent += typeof event.content === "string" ? event.content : "";
            accumulatedReasoning += typeof event.reasoning === "string" ? event.reasoning : "";
            refreshReply();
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
            showReplyError(message);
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
        });
    }

    function finishStream(error) {
        isStreaming = false;
        currentReply = null;
        var stopped = stoppedByUser;
        stoppedByUser = false;
        if (error && !stopped && accumulatedContent === "")
            showReplyError(error);
    }

    function sendMessage(content) {
        if (!content || String(content).trim() === "")
            return;
        if (isStreaming) {
            rootObj.showToast("Bir yanıt zaten üretiliyor. Bitmesini bekle veya durdur.", false);
            return;
        }
        if (!token) {
            rootObj.showToast("Oturum henüz hazır değil, lütfen birkaç saniye bekle.", true);
            return;
        }
        var time = nowText();
        messageModel.append({
            "role": "user",
            "content": content,
            "reasoning": "",
            "timestamp": time,
            "estimated": false
        });
        messageModel.append({
            "role": "assistant",
            "content": "Düşünüyor...",
            "reasoning": "",
            "timestamp": time,
            "estimated": false
        });
        scrollToEnd();
        accumulatedContent = "";
        accumulatedReasoning = "";
        isStreaming = true;
        stoppedByUser = false;
        var generation = ++streamGeneration;
        currentReply = Api.streamChat(token, {
            "conversation_id": currentConversationId,
            "content": content,
            "profile_id": Api.profileFor(rootObj.selectedModel)
        }, function (event) {
            if (generation === streamGeneration)
                handleEvent(event);
        }, function (error) {
            if (generation === streamGeneration)
                finishStream(error);
        });
    }

    function stopStreaming() {
        if (!isStreaming && !currentReply)
            return;
        stoppedByUser = true;
        var reply = currentReply;
        if (reply)
            reply.abort();
        // Whatever the aborted request still reports belongs to a finished reply.
        streamGeneration += 1;
        currentReply = null;
        isStreaming = false;
        stoppedByUser = false;
    }

    function loadConversation(id) {
        if (!token || !id)
            return;
        stopStreaming();
        Api.get("/conversations/" + encodeURIComponent(id), token, function (error, data) {
            if (error) {
                rootObj.showToast("Sohbet yüklenemedi: " + error, true);
                return;
            }
            messageModel.clear();
            currentConversationId = id;
            accumulatedContent = "";
            accumulatedReasoning = "";
            var list = data && data.messages ? data.messages : [];
            for (var i = 0; i < list.length; ++i) {
                var m = list[i];
                messageModel.append({
                    "role": m.role === "user" ? "user" : "assistant",
                    "content": typeof m.content === "string" ? m.content : "",
                    "reasoning": typeof m.reasoning === "string" ? m.reasoning : "",
                    "timestamp": "",
                    "estimated": m.estimated === true
                });
            }
            scrollToEnd();
        });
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

                    Text {
                        text: page.isEmpty ? "New Task" : "Active Task / Chat"
                        color: page.rootObj.theme.textPrimary
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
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

            ListView {
                id: messageList
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: !page.isEmpty
                clip: true
                spacing: 14
                topMargin: 20
                bottomMargin: 20
                model: messageModel
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                onCountChanged: page.scrollToEnd()

                delegate: Item {
                    id: row
                    required property int index
                    required property string role
                    required property string content
                    required property string reasoning
                    required property string timestamp
                    required property bool estimated
                    width: ListView.view.width
                    height: bubble.implicitHeight

                    MessageBubble {
                        id: bubble
                        anchors.horizontalCenter: parent.horizontalCenter
                        listWidth: Math.min(row.width - 48, 860)
                        role: row.role
                        content: row.content
                        reasoning: row.reasoning
                        timestamp: row.timestamp
                        estimated: row.estimated
                    }
                }
            }

            Composer {
                id: composer
                Layout.fillWidth: true
                Layout.maximumWidth: 860
                Layout.alignment: Qt.AlignHCenter
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.bottomMargin: 20
                Layout.topMargin: 6
                rootObj: page.rootObj
                busy: page.isStreaming
                onSend: function (messageText) {
                    page.sendMessage(messageText);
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
}
