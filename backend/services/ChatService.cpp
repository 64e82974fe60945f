// Chat turns: preparation (session, conversation, history, reservation, user message), the gateway call,
// settlement, the stored answer and the title; plus the conversation and quota operations.
#include "services/ChatService.h"

#include "Log.h"
#include "gateway/GatewayErrors.h"
#include "repositories/Transaction.h"
#include "services/AttachmentPrompt.h"
#include "services/Profiles.h"
#include "services/TurnBooks.h"
#include "util/Ids.h"
#include "util/MessageLimits.h"
#include "util/Time.h"
#include "util/Tokens.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

namespace zinth {

namespace {

const QString newChatTitle = QStringLiteral("New Chat");
const QString chatMode = QStringLiteral("chat");
const QString presentedProvider = QStringLiteral("ZINTH Core AI");
constexpr int historyTokenBudget = 100000;
// A first message up to this length names its conversation, cut to titleLength characters.
constexpr qsizetype titleSourceLimit = 99;
constexpr qsizetype titleLength = 80;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The first `length` UTF-16 units, one fewer when the cut would split a surrogate pair.
QString leftWhole(const QString &text, qsizetype length)
{
    if (text.size() > length && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

void warnFailure(const char *what, const Error &error)
{
    qWarning() << what << error.code << error.message;
}

// The end of a turn could not be committed (the write lock stayed taken past the busy timeout): neither its
// books nor its reply are stored, and its reservation is left for the sweep.
void warnUnsaved(const Result<void> &committed)
{
    if (!committed)
        log::write(log::Level::warn, QStringLiteral("chat"), QStringLiteral("Failed to save assistant message"),
            {{QStringLiteral("error"), committed.error().code}});
}

// An edit, a user message stored under a named parent, may keep the files of the earlier versions there.
std::optional<MessagePlace> editedPlace(const QString &conversationId, const TurnPlace &place)
{
    if (place.regenerate || !place.parentId || conversationId.isEmpty())
        return std::nullopt;
    return MessagePlace {conversationId, *place.parentId};
}

} // namespace

ChatService::ChatService(const ChatConfig &config, const AuthConfig &authConfig, db::Database &database,
    std::unique_ptr<AmbrelGateway> gateway, std::unique_ptr<HttpClient> httpClient)
    : m_config(config)
    , m_authConfig(authConfig)
    , m_db(database)
    , m_auth(m_authConfig, m_db, std::move(httpClient))
    , m_conversations(m_db)
    , m_usage(m_db)
    , m_attachments(m_db)
    , m_gateway(std::move(gateway))
{
}

Result<User> ChatService::getUserFromToken(const QString &token)
{
    return m_auth.validateSession(token);
}

Result<QString> ChatService::resolveModel(const QString &, const QString &)
{
    return QStringLiteral("auto");
}

QJsonArray ChatService::buildMessageHistory(const QJsonArray &history, const QString &systemPrompt,
    const QString &userContent, int tokenBudget, const QString &instructions) const
{
    // Walk back from the newest message; the newest is kept however many tokens it has, but no message
    // goes beyond the byte bound.
    // Only a history that could come near the byte bound has its messages' JSON forms written to count them.
    const bool mayPassByteBound = compactJsonSizeBound(history) > maxHistoryBytes;
    QList<QJsonObject> kept;
    qint64 used = 0;
    qint64 bytes = 0;
    for (qsizetype i = history.size() - 1; i >= 0; --i) {
        const QJsonObject message = history.at(i).toObject();
        used += estimateTokens(message.value(QStringLiteral("content")).toString());
        if (used > tokenBudget && !kept.isEmpty())
            break;
        if (mayPassByteBound) {
            bytes += QJsonDocument(message).toJson(QJsonDocument::Compact).size();
            if (bytes > maxHistoryBytes)
                break;
        }
        kept.prepend(message);
    }

    QJsonArray messages;
    if (!systemPrompt.isEmpty())
        messages.append(QJsonObject {
            {QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), systemPrompt}});
    if (!instructions.isEmpty())
        messages.append(QJsonObject {
            {QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), instructions}});
    for (const QJsonObject &message : kept)
        messages.append(message);
    messages.append(
        QJsonObject {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), userContent}});
    return messages;
}

QJsonArray ChatService::historyJson(const QList<Message> &messages)
{
    QStringList ids;
    for (const Message &message : messages)
        ids.append(message.id);
    // Unreadable attachments leave their messages as written; the turn goes on.
    const auto files = m_attachments.ofMessages(ids, true);
    QJsonArray history;
    for (const Message &message : messages) {
        QJsonObject json = message.toJson();
        if (files && files->contains(message.id))
            json.insert(QStringLiteral("content"), framedContent(message.content, files->value(message.id)));
        history.append(json);
    }
    return history;
}

Result<void> ChatService::checkAttachments(
    const QString &userId, const QString &conversationId, const TurnPlace &place, const QStringList &attachmentIds)
{
    if (const Result<QList<Attachment>> found
        = m_attachments.sendable(userId, attachmentIds, editedPlace(conversationId, place));
        !found)
        return found.error();
    return Result<void>::success();
}

Result<void> ChatService::checkPlaceRules(
    const QString &conversationId, const QString &content, const TurnPlace &place)
{
    const auto invalid = [](const char *message) {
        return Error::fromCode(QStringLiteral("invalid_request"), QString::fromUtf8(message));
    };
    if (place.regenerate && !content.isEmpty())
        return invalid("A regenerated reply takes no content");
    if (place.regenerate && (!place.parentId || place.parentId->isEmpty()))
        return invalid("parent_id must name the user message to answer again");
    if (!place.regenerate && content.isEmpty())
        return invalid("Message content is required");
    if (!place.isDefault() && conversationId.isEmpty())
        return invalid("parent_id needs the conversation_id it belongs to");
    return Result<void>::success();
}

Result<std::optional<Message>> ChatService::findParent(const Conversation &conversation, const TurnPlace &place)
{
    if (!place.parentId || place.parentId->isEmpty())
        return std::optional<Message>();
    Result<Message> parent = m_conversations.message(conversation.id, *place.parentId);
    // A reply still being written is no place to go on from: it is not shown to anyone yet.
    if (!parent || parent->status == ConversationRepository::unfinishedStatus())
        return Error::fromCode(QStringLiteral("not_found"), QStringLiteral("Message not found"));
    if (place.regenerate && parent->role != u"user")
        return Error::fromCode(
            QStringLiteral("invalid_request"), QStringLiteral("Only a user message can be answered again"));
    return std::optional<Message>(parent.value());
}

QJsonArray ChatService::historyFor(
    const Conversation &conversation, const TurnPlace &place, const std::optional<Message> &parent)
{
    // No parent: the current branch. A new message sees the branch it follows, a regenerated reply what its
    // question saw; a new first message sees nothing.
    Result<QList<Message>> stored = QList<Message>();
    if (!place.parentId)
        stored = m_conversations.messages(conversation.id, m_config.historyLimit);
    else if (const QString end = !parent ? QString() : place.regenerate ? parent->parentId : parent->id;
        !end.isEmpty())
        stored = m_conversations.branchUpTo(conversation.id, end, m_config.historyLimit);
    return stored ? historyJson(stored.value()) : QJsonArray();
}

Result<void> ChatService::checkTurnPlace(
    const QString &token, const QString &conversationId, const QString &content, const TurnPlace &place)
{
    if (const Result<void> fits = checkPlaceRules(conversationId, content, place); !fits || place.isDefault())
        return fits;
    const Result<User> user = m_auth.validateSession(token);
    if (!user)
        return user.error();
    const Result<Conversation> conversation = m_conversations.get(user->id, conversationId);
    if (!conversation)
        return Error::fromCode(QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
    if (const Result<std::optional<Message>> parent = findParent(conversation.value(), place); !parent)
        return parent.error();
    return Result<void>::success();
}

Result<ChatService::PreparedTurn> ChatService::prepareTurn(const QString &token, const QString &conversationId,
    const QString &content, const QString &profileId, const TurnPlace &place, bool stream,
    const QStringList &attachmentIds)
{
    PreparedTurn turn;
    Result<User> user = m_auth.validateSession(token);
    if (!user) {
        if (stream)
            warnFailure("streamMessage getUserFromToken error:", user.error());
        return user.error();
    }
    turn.user = user.value();
    if (const Result<void> fits = checkPlaceRules(conversationId, content, place); !fits)
        return fits.error();

    // One commit before the gateway is asked: the reservation, a new conversation, the user's message and the
    // reply's place. Any refusal or failure rolls all of it back. A crash after it leaves a reservation that the
    // stale-reservation sweep releases and an unfinished reply that the next start drops.
    return inImmediateTransaction(m_db, [&]() -> Result<PreparedTurn> {
        const QString model = resolveModel(profileId.isEmpty() ? m_config.defaultProfile : profileId, turn.user.id).value();

        // A new conversation is made only once its turn's reservation is granted, so a refused turn leaves none.
        turn.newConversation = conversationId.isEmpty();
        turn.userContent = content;
        QJsonArray history;
        std::optional<Message> parent;
        if (!turn.newConversation) {
            Result<Conversation> found = m_conversations.get(turn.user.id, conversationId);
            if (!found)
                return Error::fromCode(QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
            turn.conversation = found.value();
            Result<std::optional<Message>> foundParent = findParent(turn.conversation, place);
            if (!foundParent)
                return foundParent.error();
            parent = foundParent.value();
            history = historyFor(turn.conversation, place, parent);
        }
        // The question as the model reads it: with its files framed in, those sent now or those it was sent with.
        QString question;
        QList<Attachment> files;
        if (place.regenerate) {
            turn.userMessageId = parent->id;
            turn.userContent = parent->content;
            question = historyJson({*parent}).first().toObject().value(QStringLiteral("content")).toString();
        } else {
            Result<QList<Attachment>> sendable
                = m_attachments.sendable(turn.user.id, attachmentIds, editedPlace(conversationId, place));
            if (!sendable)
                return sendable.error();
            files = std::move(sendable).value();
            question = framedContent(content, files);
        }

        // The requested profile itself names the assistant; an empty one gives the default name.
        turn.displayName = zinthModelDisplayName(profileId);
        const QJsonArray messages = buildMessageHistory(history, buildSystemPromptForProfile(profileId), question,
            historyTokenBudget, turn.conversation.instructions);

        turn.promptEstimate = estimateTokensForMessages(messages);
        turn.requestId = ids::uuidV4();
        const Result<TurnReservation> reserved = zinth::reserveTurn(
            m_usage, turn.requestId, turn.user, m_config.quota, turn.promptEstimate, m_config.maxOutputTokens);
        if (!reserved) {
            if (stream)
                warnFailure("streamMessage reserveQuota error:", reserved.error());
            return reserved.error();
        }
        turn.period = reserved->standing.period;

        if (turn.newConversation) {
            Result<Conversation> created = m_conversations.create(turn.user.id, newChatTitle, chatMode, model);
            if (!created) {
                m_usage.release(turn.requestId);
                return created.error();
            }
            turn.conversation = created.value();
        }

        // The reply's place is stored with the question, as unfinished, so the tree stays whole whatever other
        // turns of this conversation store meanwhile; the turn's end fills or drops it.
        QList<Message> chain;
        if (!place.regenerate) {
            Message userMessage;
            userMessage.role = QStringLiteral("user");
            userMessage.content = content;
            userMessage.model = turn.displayName;
            chain.append(userMessage);
        }
        Message reply;
        reply.role = QStringLiteral("assistant");
        reply.model = turn.displayName;
        reply.provider = presentedProvider;
        reply.status = ConversationRepository::unfinishedStatus();
        chain.append(reply);
        Result<QList<Message>> stored = m_conversations.addChain(
            turn.conversation.id, chain, place.regenerate ? std::optional<QString>(parent->id) : place.parentId);
        if (stored && !files.isEmpty()) {
            // Taken meanwhile through another process on the same file (an upload sent, a kept file's message
            // gone): the messages go again, nothing is kept.
            if (const Result<void> linked = m_attachments.attach(stored->first().id, turn.user.id, files); !linked) {
                m_conversations.dropMessage(turn.conversation.id, stored->last().id);
                m_conversations.dropMessage(turn.conversation.id, stored->first().id);
                stored = linked.error();
            }
        }
        if (!stored) {
            m_usage.release(turn.requestId);
            if (turn.newConversation)
                m_conversations.remove(turn.user.id, turn.conversation.id);
            // The parent went between the check and the store.
            if (stored.error().code == u"message_not_found")
                return Error::fromCode(QStringLiteral("not_found"), QStringLiteral("Message not found"));
            return stored.error();
        }
        if (!place.regenerate)
            turn.userMessageId = stored->first().id;
        turn.replyId = stored->last().id;

        turn.request.model = model;
        turn.request.messages = messages;
        turn.request.temperature = 0.7;
        turn.request.maxTokens = int(reserved->maxTokens);
        turn.request.stream = stream;
        turn.request.userId = turn.user.id;
        return turn;
    });
}

bool ChatService::storeReply(const PreparedTurn &turn, const Answer &answer, const QString &status)
{
    Message reply;
    reply.id = turn.replyId;
    reply.conversationId = turn.conversation.id;
    reply.role = QStringLiteral("assistant");
    reply.content = answer.content;
    reply.reasoning = answer.reasoning;
    reply.model = turn.displayName;
    reply.backendModel = answer.gatewayModel;
    reply.provider = presentedProvider;
    reply.inputTokens = answer.inputTokens;
    reply.outputTokens = answer.outputTokens;
    reply.estimated = answer.estimated;
    reply.toolCallsJson = QString::fromUtf8(QJsonDocument(answer.toolCalls).toJson(QJsonDocument::Compact));
    reply.createdAt = timeutil::isoNowUtc();
    reply.status = status;
    const Result<void> stored = m_conversations.finishMessage(reply);
    if (stored)
        return true;
    log::write(log::Level::warn, QStringLiteral("chat"), QStringLiteral("Failed to save assistant message"),
        {{QStringLiteral("error"), stored.error().code}});
    // The conversation, and with it the reply's place, may have gone while the gateway was answering; any other
    // failure leaves the place unfinished (never listed) and the turn goes on.
    return stored.error().code != u"message_not_found";
}

void ChatService::dropReply(const PreparedTurn &turn)
{
    // Gone already when the conversation was deleted meanwhile; nothing else is left to undo.
    m_conversations.dropMessage(turn.conversation.id, turn.replyId);
}

Error ChatService::withTurnPlaces(Error error, const PreparedTurn &turn, bool replyKept)
{
    error.details.insert(QStringLiteral("conversation_id"), turn.conversation.id);
    error.details.insert(QStringLiteral("user_message_id"), turn.userMessageId);
    if (replyKept)
        error.details.insert(QStringLiteral("message_id"), turn.replyId);
    return error;
}

ChatService::Answer ChatService::booked(const PreparedTurn &turn, Answer answer) const
{
    const BookedTokens counts = bookedTokens(answer.inputTokens, answer.outputTokens, answer.estimated,
        turn.promptEstimate, turn.request.maxTokens, answer.content, answer.reasoning, answer.toolCalls);
    answer.inputTokens = counts.input;
    answer.outputTokens = counts.output;
    answer.estimated = counts.estimated;
    return answer;
}

ChatService::Answer ChatService::completeTurn(const PreparedTurn &turn, const Answer &reported, int latencyMs)
{
    const Answer answer = booked(turn, reported);
    // One commit after the gateway has answered: the settlement with its event and rollups, the reply, the
    // title and the activity time. Each part that fails is undone alone (its savepoint) and the rest kept. A
    // crash before it leaves the reservation (released by the stale-reservation sweep), the user's message and
    // the unfinished reply (dropped at the next start).
    const Result<void> committed = inImmediateTransaction(m_db, [&]() -> Result<void> {
        // The books get the model and provider that really answered; the user sees the profile's names.
        m_usage.settle(turn.requestId, turn.user.id, turn.period, answer.inputTokens, answer.outputTokens,
            answer.estimated, QStringLiteral("ok"), answer.gatewayModel, answer.gatewayProvider, latencyMs);

        // The conversation may have been deleted while the gateway answered: then only the books remain.
        if (!storeReply(turn, answer, QStringLiteral("complete")))
            return Result<void>::success();
        // A conversation is named by its first short enough message; a long one leaves it for a later one.
        if (turn.conversation.title == newChatTitle && turn.userContent.size() <= titleSourceLimit)
            m_conversations.update(turn.user.id, turn.conversation.id, leftWhole(turn.userContent, titleLength),
                std::nullopt, std::nullopt, std::nullopt);
        m_conversations.touch(turn.conversation.id);
        return Result<void>::success();
    });
    warnUnsaved(committed);
    return answer;
}

ChatService::Answer ChatService::answerOf(const ChatResponse &response)
{
    Answer answer;
    answer.content = response.content;
    answer.reasoning = response.reasoning;
    answer.toolCalls = response.toolCalls;
    answer.inputTokens = response.promptTokens;
    answer.outputTokens = response.completionTokens;
    answer.estimated = response.estimated;
    answer.gatewayModel = response.model;
    answer.gatewayProvider = response.provider;
    return answer;
}

bool ChatService::settleInterrupted(const PreparedTurn &turn, const Answer &reported, const QString &status,
    const QString &messageStatus, int latencyMs)
{
    const Answer answer = booked(turn, reported);
    bool kept = false;
    // One commit, as for a completed turn.
    const Result<void> committed = inImmediateTransaction(m_db, [&]() -> Result<void> {
        m_usage.settle(turn.requestId, turn.user.id, turn.period, answer.inputTokens, answer.outputTokens,
            answer.estimated, status, answer.gatewayModel, answer.gatewayProvider, latencyMs);
        const bool hasContent
            = !answer.content.isEmpty() || !answer.reasoning.isEmpty() || !answer.toolCalls.isEmpty();
        if (!hasContent)
            dropReply(turn);
        else
            kept = storeReply(turn, answer, messageStatus);
        return Result<void>::success();
    });
    warnUnsaved(committed);
    return kept && committed.ok();
}

QCoro::Task<Result<ChatAnswer>> ChatService::sendMessage(QString token, QString conversationId, QString content,
    QString profileId, RequestAbort *abort, QStringList attachmentIds, TurnPlace place)
{
    const Result<PreparedTurn> prepared
        = prepareTurn(token, conversationId, content, profileId, place, false, attachmentIds);
    if (!prepared)
        co_return prepared.error();
    const PreparedTurn &turn = prepared.value();

    const qint64 started = nowMs();
    Result<ChatResponse> answered = co_await m_gateway->chat(turn.request, abort);
    const int latencyMs = int(nowMs() - started);
    if (!answered) {
        if (abort && abort->isTriggered()) {
            // The gateway was asked and has read the prompt: that much is booked.
            settleInterrupted(turn, Answer {}, QStringLiteral("cancelled"), QStringLiteral("stopped"), latencyMs);
        } else if (answered.error().code == u"answer_too_large") {
            // The gateway wrote past the bound: the whole answer length asked for is booked, nothing stored.
            Answer cut;
            cut.outputTokens = turn.request.maxTokens;
            cut.estimated = true;
            settleInterrupted(turn, cut, QStringLiteral("error"), QStringLiteral("error"), latencyMs);
        } else {
            // The user's message stays; nothing of the failed turn is booked.
            m_usage.release(turn.requestId);
            dropReply(turn);
        }
        co_return withTurnPlaces(presentedGatewayError(answered.error()), turn, false);
    }

    ChatAnswer answer;
    static_cast<ChatResponse &>(answer) = answered.value();
    const Answer settled = completeTurn(turn, answerOf(answer), latencyMs);

    answer.promptTokens = settled.inputTokens;
    answer.completionTokens = settled.outputTokens;
    answer.estimated = settled.estimated;
    answer.model = turn.displayName;
    answer.provider = presentedProvider;
    answer.conversationId = turn.conversation.id;
    answer.messageId = turn.replyId;
    answer.userMessageId = turn.userMessageId;
    co_return answer;
}

QCoro::Task<Result<void>> ChatService::streamMessage(QString token, QString conversationId, QString content,
    QString profileId, std::function<bool(const StreamChunk &)> onChunk, RequestAbort *abort, QStringList attachmentIds,
    TurnPlace place)
{
    const Result<PreparedTurn> prepared
        = prepareTurn(token, conversationId, content, profileId, place, true, attachmentIds);
    if (!prepared)
        co_return prepared.error();
    const PreparedTurn &turn = prepared.value();

    // Running totals of the answer.
    Answer running;
    QString finishReason;
    bool consumerStopped = false;
    // Past maxAnswerBytes the answer is cut and the stream stopped.
    AnswerBound bound;
    const auto totals = [&](StreamChunk &chunk) {
        chunk.model = turn.displayName;
        chunk.provider = presentedProvider;
        chunk.content = running.content;
        chunk.reasoning = running.reasoning;
        chunk.toolCalls = running.toolCalls;
        chunk.inputTokens = running.inputTokens;
        chunk.outputTokens = running.outputTokens;
        chunk.estimated = running.estimated;
        chunk.finishReason = finishReason;
    };

    const qint64 started = nowMs();
    const Result<void> streamed = co_await m_gateway->chatStream(
        turn.request,
        [&](ChatResponse piece) {
            bound.fit(piece.reasoning, piece.content);
            running.content += piece.content;
            running.reasoning += piece.reasoning;
            if (!piece.toolCalls.isEmpty())
                running.toolCalls = piece.toolCalls;
            if (piece.promptTokens > 0)
                running.inputTokens = piece.promptTokens;
            if (piece.completionTokens > 0)
                running.outputTokens = piece.completionTokens;
            running.estimated = piece.estimated;
            if (!piece.finishReason.isEmpty())
                finishReason = piece.finishReason;
            if (!piece.model.isEmpty())
                running.gatewayModel = piece.model;
            if (!piece.provider.isEmpty())
                running.gatewayProvider = piece.provider;

            StreamChunk chunk;
            chunk.delta = piece.content;
            chunk.reasoningDelta = piece.reasoning;
            chunk.toolCallsDelta = piece.toolCalls;
            totals(chunk);
            const bool goOn = onChunk(chunk);
            consumerStopped = !goOn;
            return goOn && !bound.reached();
        },
        abort);
    const int latencyMs = int(nowMs() - started);
    const bool partial = !running.content.isEmpty() || !running.reasoning.isEmpty() || !running.toolCalls.isEmpty();
    const QString error = QStringLiteral("error");
    if (bound.reached()) {
        const bool kept = settleInterrupted(turn, running, error, error, latencyMs);
        co_return withTurnPlaces(answerTooLargeError(), turn, kept);
    }
    if (!streamed) {
        warnFailure("streamMessage gateway chatStream error:", streamed.error());
        const bool clientGone = abort && abort->isTriggered();
        Error failure = presentedGatewayError(streamed.error());
        bool kept = false;
        if (clientGone) {
            // The client stopped the reply: what it was shown is kept, marked as stopped.
            kept = settleInterrupted(turn, running, QStringLiteral("cancelled"), QStringLiteral("stopped"), latencyMs);
        } else if (streamed.error().code == u"timeout") {
            // The gateway has read the prompt and written what it wrote: booked and kept like a stopped turn.
            kept = settleInterrupted(turn, running, error, error, latencyMs);
            failure = gatewayTimeoutError();
        } else if (partial && !consumerStopped) {
            // Deltas have reached the client: the stream is not tried again, and what it got is kept.
            kept = settleInterrupted(turn, running, error, error, latencyMs);
        } else {
            m_usage.release(turn.requestId);
            dropReply(turn);
        }
        co_return withTurnPlaces(failure, turn, kept);
    }
    if (!partial && finishReason.isEmpty()) {
        // A stream that ended without a word and without a finish never completed its answer.
        settleInterrupted(turn, running, error, error, latencyMs);
        co_return withTurnPlaces(gatewayTimeoutError(), turn, false);
    }

    running = completeTurn(turn, running, latencyMs);

    StreamChunk last;
    last.done = true;
    last.conversationId = turn.conversation.id;
    last.messageId = turn.replyId;
    last.userMessageId = turn.userMessageId;
    totals(last);
    onChunk(last);
    co_return Result<void>::success();
}

Result<QList<Message>> ChatService::getMessages(const QString &token, const QString &conversationId, int limit, int offset)
{
    const Result<User> user = m_auth.validateSession(token);
    if (!user)
        return user.error();
    if (const Result<Conversation> owned = m_conversations.get(user->id, conversationId); !owned)
        return owned.error();
    return listedBranch(conversationId, limit, offset);
}

Result<QList<Message>> ChatService::listedBranch(const QString &conversationId, int limit, int offset)
{
    Result<QList<Message>> listed = m_conversations.messages(conversationId, limit, offset);
    if (!listed)
        return listed;
    QStringList ids;
    for (const Message &message : listed.value())
        ids.append(message.id);
    const auto files = m_attachments.ofMessages(ids, false);
    if (!files)
        return files.error();
    for (Message &message : listed.value()) {
        message.attachments = files->value(message.id);
        // The switcher steps to versions the client has never been shown.
        if (message.versions > 1) {
            Result<QStringList> versions = m_conversations.versionIds(conversationId, message.parentId);
            if (!versions)
                return versions.error();
            message.versionIds = std::move(versions.value());
        }
    }
    return listed;
}

Result<QList<Message>> ChatService::switchBranch(
    const QString &token, const QString &conversationId, const QString &messageId, int limit, int offset)
{
    const Result<User> user = m_auth.validateSession(token);
    if (!user)
        return user.error();
    if (const Result<void> switched = m_conversations.switchBranch(user->id, conversationId, messageId); !switched) {
        if (switched.error().code == u"conversation_not_found")
            return Error::fromCode(QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
        if (switched.error().code == u"message_not_found")
            return Error::fromCode(QStringLiteral("not_found"), QStringLiteral("Message not found"));
        return switched.error();
    }
    return listedBranch(conversationId, limit, offset);
}

Result<QList<Conversation>> ChatService::listConversations(const QString &token, int limit, int offset)
{
    const Result<User> user = m_auth.validateSession(token);
    if (!user)
        return user.error();
    return m_conversations.list(user->id, false, limit, offset);
}

Result<Conversation> ChatService::createConversation(
    const QString &token, const QString &title, const QString &profileId)
{
    const Result<User> user = m_auth.validateSession(token);
    if (!user)
        return user.error();
    // A title of blanks would be stored empty once trimmed; it gets the default as an empty one does.
    return m_conversations.create(user->id, title.trimmed().isEmpty() ? newChatTitle : title, chatMode,
        profileId.isEmpty() ? m_config.defaultProfile : profileId);
}

Result<void> ChatService::deleteConversation(const QString &token, const QString &conversationId)
{
    const Result<User> user = m_auth.validateSession(token);
    if (!user) {
        warnFailure("deleteConversation getUserFromToken error:", user.error());
        return user.error();
    }
    return m_conversations.remove(user->id, conversationId);
}

Result<QuotaSnapshot> ChatService::getQuotaSnapshot(const QString &token)
{
    const Result<User> user = m_auth.validateSession(token);
    if (!user)
        return user.error();
    return m_usage.snapshot(user->id, m_config.quota, user->quotaOverride, QString());
}

Result<QuotaSnapshot> ChatService::reserveQuota(const QString &userId, const QString &requestId, qint64 tokens)
{
    return m_usage.reserve(requestId, userId, tokens, m_config.quota, 0, QString());
}

Result<void> ChatService::settleQuota(const QString &requestId, const QString &userId, const QString &period,
    qint64 inputTokens, qint64 outputTokens, bool estimated, const QString &status, const QString &model,
    const QString &provider, int latencyMs)
{
    return m_usage.settle(
        requestId, userId, period, inputTokens, outputTokens, estimated, status, model, provider, latencyMs);
}

Result<void> ChatService::releaseQuota(const QString &requestId)
{
    return m_usage.release(requestId);
}

Result<ChatService::Booking> ChatService::reserveTurn(
    const User &user, qint64 promptEstimate, int requestedMaxTokens, const QString &apiKeyId)
{
    Booking booking;
    booking.requestId = ids::uuidV4();
    booking.userId = user.id;
    booking.apiKeyId = apiKeyId;
    booking.promptEstimate = promptEstimate;
    const qint64 cap = requestedMaxTokens > 0 ? std::min<qint64>(requestedMaxTokens, m_config.maxOutputTokens)
                                              : m_config.maxOutputTokens;
    const Result<TurnReservation> reserved
        = zinth::reserveTurn(m_usage, booking.requestId, user, m_config.quota, promptEstimate, cap);
    if (!reserved) {
        // The caller names the renewal time in its refusal.
        Error refused = reserved.error();
        if (const Result<QuotaSnapshot> standing
            = m_usage.snapshot(user.id, m_config.quota, user.quotaOverride, QString()))
            refused.details = QJsonObject {{QStringLiteral("resetAt"), timeutil::iso(standing->resetAt)}};
        return refused;
    }
    booking.maxTokens = int(reserved->maxTokens);
    booking.period = reserved->standing.period;
    return booking;
}

BookedTokens ChatService::settleTurn(
    const Booking &booking, const ChatResponse &answer, const QString &status, int latencyMs)
{
    const BookedTokens counts = bookedTokens(answer.promptTokens, answer.completionTokens, answer.estimated,
        booking.promptEstimate, booking.maxTokens, answer.content, answer.reasoning, answer.toolCalls);
    m_usage.settle(booking.requestId, booking.userId, booking.period, counts.input, counts.output, counts.estimated,
        status, answer.model, answer.provider, latencyMs, booking.apiKeyId);
    return counts;
}

void ChatService::releaseTurn(const Booking &booking)
{
    m_usage.release(booking.requestId);
}

} // namespace zinth
