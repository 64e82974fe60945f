// One conversation: its messages, the streamed reply with reasoning, the composer and the task monitor.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components/chat"
import "../components/common"
import "../components/home"
import "../js/api.js" as Api
import "../js/branches.js" as Branches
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
    // The user message being changed in place (-1 for none).
    property int editingIndex: -1
    // The stored messages' ids by their place: parent id ("" for the first place) → ids by version.
    property var siblingIds: ({})
    // When the running turn was sent, to find what the backend stored of it.
    property double turnStartedAt: 0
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
            "messageId": "",
            "parentId": "",
            "version": 0,
            "versions": 0,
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

    // Moves the view by whole screens (negative: up); the end is followed again once reached.
    function scrollPages(pages) {
        if (isEmpty)
            return;
        pinnedIndex = -1;
        var top = messageList.originY - messageList.topMargin;
        var bottom = Math.max(top, messageList.originY + messageList.contentHeight + messageList.bottomMargin - messageList.height);
        var target = Math.max(top, Math.min(bottom, messageList.contentY + pages * messageList.height * 0.9));
        // Decided before the move: the entries the move brings into view change the content's height.
        followEnd = target >= bottom;
        positioning = true;
        messageList.contentY = target;
        positioning = false;
    }

    function scrollToBeginning() {
        if (isEmpty)
            return;
        pinnedIndex = -1;
        followEnd = false;
        positioning = true;
        messageList.positionViewAtBeginning();
        messageList.contentY = messageList.originY - messageList.topMargin;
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
        editingIndex = -1;
        siblingIds = {};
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
            takePlaces(event);
        } else if (event.type === "error") {
            // A failed turn whose question was stored names where, so a retry answers that question.
            if (typeof event.conversation_id === "string" && event.conversation_id !== "" && currentConversationId === "")
                currentConversationId = event.conversation_id;
            takePlaces(event);
            var message = event.error ? String(event.error) : "Bilinmeyen hata";
            showReplyError(errorText(message));
            if (Format.isQuotaRefusal(message))
                addQuotaResetNote(accumulatedContent);
        }
    }

    // The stored ids the backend names for the turn's question and reply (the last two entries).
    function takePlaces(event) {
        var last = messageModel.count - 1;
        if (typeof event.message_id === "string" && event.message_id !== "" && last >= 0 && messageModel.get(last).role === "assistant")
            messageModel.setProperty(last, "messageId", event.message_id);
        if (typeof event.user_message_id === "string" && event.user_message_id !== "" && last >= 1 && messageModel.get(last - 1).role === "user")
            messageModel.setProperty(last - 1, "messageId", event.user_message_id);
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
        syncStored(0);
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
        var files = attachmentList(attachments);
        var sent = entry("user", content, nowText());
        sent.attachmentsJson = JSON.stringify(files);
        messageModel.append(sent);
        var body = {
            "conversation_id": currentConversationId,
            "content": content
        };
        if (files.length > 0)
            body.attachments = files.map(function (f) {
                return f.id;
            });
        startTurn(body);
        return true;
    }

    // Streams a reply into a new entry at the end; the body says what the turn is (a message, an edit
    // under a parent, a regenerated reply).
    function startTurn(body) {
        editingIndex = -1;
        messageModel.append(entry("assistant", "Düşünüyor...", nowText()));
        scrollToEnd();
        accumulatedContent = "";
        accumulatedReasoning = "";
        isStreaming = true;
        stoppedByUser = false;
        turnStartedAt = Date.now();
        body.profile_id = Api.profileFor(rootObj.selectedModel);
        var generation = ++streamGeneration;
        currentReply = Api.streamChat(token, body, function (event) {
            if (generation === streamGeneration)
                handleEvent(event);
        }, function (error, status) {
            if (generation === streamGeneration)
                finishStream(error, status);
        });
    }

    // Drops the entries from the index to the end: the branch below them is about to change.
    function cutAt(index) {
        if (index < messageModel.count)
            messageModel.remove(index, messageModel.count - index);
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
        syncStored(0);
    }

    function lastIndexOf(role) {
        for (var i = messageModel.count - 1; i >= 0; --i) {
            if (messageModel.get(i).role === role)
                return i;
        }
        return -1;
    }

    // A new version of the last reply, under the same stored question.
    function regenerate() {
        var at = lastIndexOf("assistant");
        if (at < 1 || isStreaming || messageModel.get(at - 1).role !== "user")
            return;
        withStoredUser(at - 1, function (userId) {
            cutAt(at);
            startTurn({
                "conversation_id": currentConversationId,
                "parent_id": userId,
                "regenerate": true
            });
        });
    }

    // Opens the user message at the index for a change in place.
    function startEdit(index) {
        if (isStreaming || index < 0 || index >= messageModel.count || messageModel.get(index).role !== "user")
            return;
        editingIndex = index;
    }

    function cancelEdit() {
        editingIndex = -1;
        composer.textArea.forceActiveFocus();
    }

    // The changed text becomes a new version of the message, with a reply of its own; the old version
    // and everything below it stay stored and reachable through the version switcher. The files kept go
    // by the ids of the edited version: the backend copies them onto the new one.
    function submitEdit(index, text, files) {
        if (isStreaming || index !== editingIndex)
            return;
        var original = messageModel.get(index);
        var kept = attachmentList(files);
        var ids = kept.map(function (f) {
            return f.id;
        });
        var originalIds = JSON.parse(original.attachmentsJson).map(function (f) {
            return f.id;
        });
        if (text === original.content && ids.join("\n") === originalIds.join("\n")) {
            cancelEdit();
            return;
        }
        withStoredUser(index, function () {
            var parentId = messageModel.get(index).parentId;
            cutAt(index);
            var edited = entry("user", text, nowText());
            edited.attachmentsJson = JSON.stringify(kept);
            messageModel.append(edited);
            var body = {
                "conversation_id": currentConversationId,
                "content": text,
                "parent_id": parentId
            };
            if (ids.length > 0)
                body.attachments = ids;
            startTurn(body);
        });
    }

    // A failed turn is answered again under the user message the backend already stored; where it
    // stored nothing, the text goes out as a new message.
    function retryFailed(index) {
        if (isStreaming || index < 1 || !messageModel.get(index).failed || messageModel.get(index - 1).role !== "user")
            return;
        var userIndex = index - 1;
        var text = messageModel.get(userIndex).content;
        // Files of a message the backend never stored are still unsent and go out with it again.
        var files = JSON.parse(messageModel.get(userIndex).attachmentsJson);
        findStoredTurn(userIndex, function (userId) {
            if (userId !== "") {
                cutAt(index);
                startTurn({
                    "conversation_id": currentConversationId,
                    "parent_id": userId,
                    "regenerate": true
                });
            } else {
                cutAt(userIndex);
                sendMessage(text, files);
            }
        });
    }

    // Calls back with the stored id of the user message at the index, asking the backend first where
    // the page does not know it yet.
    function withStoredUser(index, callback) {
        var known = messageModel.get(index).messageId;
        if (known !== "") {
            callback(known);
            return;
        }
        findStoredTurn(index, function (userId) {
            if (userId !== "")
                callback(userId);
            else
                rootObj.showToast(rootObj.t("message_not_stored"), true);
        });
    }

    // The stored id of the user message at the index ("" when the backend has none): from the page,
    // else from the conversation's listing; a new conversation whose first turn never named itself is
    // the newest one, if it began with this turn.
    function findStoredTurn(index, callback) {
        var known = messageModel.get(index).messageId;
        if (known !== "") {
            callback(known);
            return;
        }
        var content = messageModel.get(index).content;
        if (currentConversationId !== "") {
            syncStored(0, function () {
                callback(index < messageModel.count && messageModel.get(index).content === content ? messageModel.get(index).messageId : "");
            });
            return;
        }
        if (index !== 0) {
            callback("");
            return;
        }
        var since = turnStartedAt;
        Api.get("/conversations?limit=1", token, function (error, data) {
            if (!page)
                return;
            var newest = !error && data && data.conversations && data.conversations.length > 0 ? data.conversations[0] : null;
            // A second of slack for the stored time's rounding; older conversations are never taken.
            if (!newest || !(Date.parse(newest.createdAt) >= since - 1000)) {
                callback("");
                return;
            }
            Api.get("/conversations/" + encodeURIComponent(newest.id), token, function (listError, listing) {
                if (!page)
                    return;
                var list = !listError && listing && listing.messages ? listing.messages : [];
                if (list.length === 0 || list.length > 2 || list[0].role !== "user" || list[0].content !== content || messageModel.count === 0) {
                    callback("");
                    return;
                }
                currentConversationId = newest.id;
                applyStored(list);
                callback(messageModel.get(0).messageId);
            });
        });
    }

    // Takes the stored ids, versions and end states of the shown branch from the backend's listing
    // (repeated a few times for a stopped reply, which the backend stores once it sees the hang-up).
    function syncStored(attempt, callback) {
        var id = currentConversationId;
        if (!token || id === "") {
            if (callback)
                callback();
            return;
        }
        Api.get("/conversations/" + encodeURIComponent(id), token, function (error, data) {
            // An answer can outlive the page.
            if (!page)
                return;
            var list = !error && data && data.messages ? data.messages : [];
            // The versions it names are worth keeping even when a new turn has begun meanwhile.
            if (id === currentConversationId)
                siblingIds = Branches.remember(siblingIds, list);
            if (id !== currentConversationId || isStreaming) {
                if (callback)
                    callback();
                return;
            }
            var complete = applyStored(list);
            // Only a listing that lacks the reply is asked for again; a refusal would be refused again.
            if (!error && !complete && !callback && attempt < 5)
                syncTimer.retry(attempt + 1);
            if (callback)
                callback();
        });
    }

    // Lays the listing (the newest stored messages of the current branch) over the page's last entries;
    // true when every shown entry of the turn found its stored message.
    function applyStored(list) {
        siblingIds = Branches.remember(siblingIds, list);
        var shown = [];
        for (var i = 0; i < messageModel.count; ++i) {
            var entry = messageModel.get(i);
            shown.push({
                "role": entry.role,
                "content": entry.content,
                "messageId": entry.messageId
            });
        }
        var found = Branches.match(shown, list);
        for (var j = 0; j < found.pairs.length; ++j) {
            var at = found.pairs[j].at;
            var m = found.pairs[j].message;
            messageModel.setProperty(at, "messageId", typeof m.id === "string" ? m.id : "");
            messageModel.setProperty(at, "parentId", Branches.placeOf(m));
            messageModel.setProperty(at, "version", m.version > 0 ? m.version : 0);
            messageModel.setProperty(at, "versions", m.versions > 0 ? m.versions : 0);
            // The stored ids: an edit's kept files are copies with ids of their own.
            if (m.role === "user")
                messageModel.setProperty(at, "attachmentsJson", JSON.stringify(attachmentList(m.attachments)));
            if (m.status === "stopped")
                messageModel.setProperty(at, "stopped", true);
        }
        return found.complete;
    }

    // The stored id of the version `step` away from the entry's (the switcher's neighbours).
    function siblingAt(index, step) {
        // A binding of an entry on its way out may still ask.
        if (index < 0 || index >= messageModel.count)
            return "";
        var shown = messageModel.get(index);
        return Branches.sibling(siblingIds, shown.parentId, shown.version, step);
    }

    // Shows another version of the message at the index: the backend makes its branch the current one
    // and the entries below the message follow it; the message stays where it was in the view.
    function switchVersion(index, step) {
        var target = index >= 0 && index < messageModel.count ? siblingAt(index, step) : "";
        if (isStreaming || target === "" || currentConversationId === "")
            return;
        var id = currentConversationId;
        var shown = messageList.itemAtIndex(index);
        var offset = shown ? shown.y - messageList.contentY : 0;
        Api.put("/conversations/" + encodeURIComponent(id) + "/branch", token, {
            "message_id": target
        }, function (error, data, status) {
            if (!page || id !== currentConversationId || isStreaming)
                return;
            if (error) {
                rootObj.showToast("Sohbet yüklenemedi: " + rootObj.errorText(Errors.codeOf(data, error, status), error), true);
                return;
            }
            var list = data && data.messages ? data.messages : [];
            siblingIds = Branches.remember(siblingIds, list);
            var from = -1;
            for (var i = 0; i < list.length; ++i) {
                if (list[i].id === target)
                    from = i;
            }
            editingIndex = -1;
            if (from < 0) {
                showStored(list);
                return;
            }
            cutAt(index);
            for (var j = from; j < list.length; ++j)
                messageModel.append(storedEntry(list[j]));
            storedLoaded = list.length;
            followEnd = false;
            messageList.forceLayout();
            pinnedIndex = index;
            pinnedOffset = offset;
            keepPinned();
        });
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
        item.stopped = m.status === "stopped";
        item.failed = m.status === "error";
        item.messageId = typeof m.id === "string" ? m.id : "";
        item.parentId = Branches.placeOf(m);
        item.version = m.version > 0 ? m.version : 0;
        item.versions = m.versions > 0 ? m.versions : 0;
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

    // The page shows the listing as the whole stored conversation so far, at its end.
    function showStored(list) {
        messageModel.clear();
        accumulatedContent = "";
        accumulatedReasoning = "";
        editingIndex = -1;
        siblingIds = Branches.remember(siblingIds, list);
        for (var i = 0; i < list.length; ++i)
            messageModel.append(storedEntry(list[i]));
        storedLoaded = list.length;
        olderAvailable = list.length >= pageSize;
        scrollToEnd();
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
            if (id !== currentConversationId)
                siblingIds = {};
            currentConversationId = id;
            showStored(data && data.messages ? data.messages : []);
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
            siblingIds = Branches.remember(siblingIds, list);
            if (editingIndex >= 0)
                editingIndex += list.length;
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

    // Asks again for a stopped reply's stored state until the backend has written it.
    Timer {
        id: syncTimer
        property int attempt: 0
        function retry(next) {
            attempt = next;
            restart();
        }
        interval: 1000
        repeat: false
        onTriggered: page.syncStored(attempt)
    }

    Timer {
        id: refreshTimer
        interval: page.refreshInterval
        repeat: false
        onTriggered: page.refreshReply()
    }

    Shortcut {
        sequence: "Esc"
        enabled: page.visible && page.isStreaming && page.editingIndex < 0
        onActivated: page.stopStreaming()
    }

    // The conversation scrolls from the keyboard wherever the focus is, the composer included.
    Shortcut {
        sequences: [StandardKey.MoveToPreviousPage]
        enabled: page.visible
        onActivated: page.scrollPages(-1)
    }
    Shortcut {
        sequences: [StandardKey.MoveToNextPage]
        enabled: page.visible
        onActivated: page.scrollPages(1)
    }
    Shortcut {
        sequences: [StandardKey.MoveToStartOfDocument]
        enabled: page.visible
        onActivated: page.scrollToBeginning()
    }
    Shortcut {
        sequences: [StandardKey.MoveToEndOfDocument]
        enabled: page.visible
        onActivated: page.scrollToEnd()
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
                    // The scroll bar stays clear of the window's resize border at its right edge, which
                    // would take the presses meant for the bar.
                    anchors.rightMargin: 8
                    clip: true
                    spacing: 14
                    topMargin: 20
                    bottomMargin: 20
                    model: messageModel
                    boundsBehavior: Flickable.StopAtBounds
                    // Entries near the view stay made: a long reply taller than the view, made and dropped
                    // as the view follows the end, would change the estimated height of the content each
                    // time, and the view would place itself again without end.
                    cacheBuffer: 40000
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
                        required property string messageId
                        required property string parentId
                        required property int version
                        required property int versions
                        required property string attachmentsJson
                        readonly property bool isLast: index === messageModel.count - 1
                        readonly property bool editing: index === page.editingIndex
                        readonly property bool showActions: hover.hovered || actions.focusInside || versionSwitcher.focusInside
                        readonly property real bodyHeight: editing ? editorLoader.height : bubble.implicitHeight
                        width: ListView.view.width
                        height: bodyHeight + actions.height + 4

                        HoverHandler {
                            id: hover
                        }

                        MessageBubble {
                            id: bubble
                            objectName: "messageBubble"
                            visible: !row.editing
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

                        Loader {
                            id: editorLoader
                            anchors.horizontalCenter: parent.horizontalCenter
                            active: row.editing
                            sourceComponent: MessageEditor {
                                objectName: "messageEditor"
                                original: row.content
                                attachments: JSON.parse(row.attachmentsJson)
                                listWidth: Math.min(row.width - 48, 860)
                                hint: page.rootObj.t("edit_hint")
                                onSubmitted: function (text, files) {
                                    page.submitEdit(row.index, text, files);
                                }
                                onCancelled: page.cancelEdit()
                            }
                        }

                        // Versions stay in sight; the other actions show on hover or keyboard focus.
                        VersionSwitcher {
                            id: versionSwitcher
                            objectName: "versionSwitcher"
                            visible: row.versions > 1 && !row.editing
                            // Beside the actions' place whether they show or not, so it never moves
                            // away from the pointer that comes to press it.
                            x: bubble.x + (bubble.fromUser ? bubble.width - width - actions.width - 8 : 0)
                            y: row.bodyHeight + 4
                            version: row.version
                            versions: row.versions
                            canPrevious: !page.isStreaming && row.version > 1 && page.siblingAt(row.index, -1) !== ""
                            canNext: !page.isStreaming && row.version < row.versions && page.siblingAt(row.index, 1) !== ""
                            onDark: page.dark
                            previousLabel: page.rootObj.t("previous_version")
                            nextLabel: page.rootObj.t("next_version")
                            onStepRequested: function (step) {
                                page.switchVersion(row.index, step);
                            }
                        }

                        Row {
                            id: actions
                            objectName: "messageActions"
                            readonly property bool focusInside: copyAction.activeFocus || regenerateAction.activeFocus || editAction.activeFocus || retryAction.activeFocus
                            x: bubble.x + (bubble.fromUser ? bubble.width - width : (versionSwitcher.visible ? versionSwitcher.width + 8 : 0))
                            y: row.bodyHeight + 4
                            height: 24
                            spacing: 4
                            visible: !row.editing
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
                                visible: row.role === "user" && !page.isStreaming
                                onDark: page.dark
                                label: page.rootObj.t("edit_message")
                                onClicked: page.startEdit(row.index)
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
                scrollConversation: function (toEnd) {
                    if (toEnd)
                        page.scrollToEnd();
                    else
                        page.scrollToBeginning();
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
