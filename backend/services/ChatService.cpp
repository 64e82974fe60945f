// Chat turns: preparation (session, conversation, history, reservation, user message), the gateway call,
// settlement, the stored answer and the title; plus the conversation and quota operations.
#include "services/ChatService.h"

#include "Log.h"
#include "gateway/GatewayErrors.h"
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

QJsonArray ChatService::buildMessageHistory(
    const QJsonArray &history, const QString &systemPrompt, const QString &userContent, int tokenBudget) const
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

Result<void> ChatService::checkAttachments(const QString &userId, const QStringList &attachmentIds)
{
    if (const Result<QList<Attachment>> found = m_attachments.unsent(userId, attachmentIds); !found)
        return found.error();
    return Result<void>::success();
}

Result<ChatService::PreparedTurn> ChatService::prepareTurn(const QString &token, const QString &conversationId,
    const QString &content, const QString &profileId, bool stream, const QStringList &attachmentIds)
{
    PreparedTurn turn;
    Result<User> user = m_auth.validateSession(token);
    if (!user) {
        if (stream)
            warnFailure("streamMessage getUserFromToken error:", user.error());
        return user.error();
    }
    turn.user = user.value();

    const QString model = resolveModel(profileId.isEmpty() ? m_config.defaultProfile : profileId, turn.user.id).value();

    // A new conversation is made only once its turn's reservation is granted, so a refused turn leaves none.
    turn.newConversation = conversationId.isEmpty();
    QJsonArray history;
    if (!turn.newConversation) {
        Result<Conversation> found = m_conversations.get(turn.user.id, conversationId);
        if (!found)
            return Error::fromCode(QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
        turn.conversation = found.value();
        if (const Result<QList<Message>> stored = m_conversations.messages(turn.conversation.id, m_config.historyLimit))
            history = historyJson(stored.value());
    }
    const Result<QList<Attachment>> files = m_attachments.unsent(turn.user.id, attachmentIds);
    if (!files)
        return files.error();

    // The requested profile itself names the assistant; an empty one gives the default name.
    turn.displayName = zinthModelDisplayName(profileId);
    const QJsonArray messages = buildMessageHistory(
        history, buildSystemPromptForProfile(profileId), framedContent(content, files.value()), historyTokenBudget);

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

    Message userMessage;
    userMessage.id = ids::uuidV4();
    userMessage.conversationId = turn.conversation.id;
    userMessage.role = QStringLiteral("user");
    userMessage.content = content;
    userMessage.model = turn.displayName;
    userMessage.createdAt = timeutil::isoNowUtc();
    // The user's message goes after every place other running turns of this conversation hold, and the
    // place right after it is kept for this turn's reply, however the other turns end.
    HeldPlaces &held = m_heldPlaces[turn.conversation.id];
    Result<Message> stored = m_conversations.addMessage(userMessage, held.upTo + 1);
    if (stored && !attachmentIds.isEmpty()) {
        // Taken meanwhile through another process on the same file: the message goes again, nothing is kept.
        if (const Result<void> linked = m_attachments.link(stored->id, turn.user.id, attachmentIds); !linked) {
            m_conversations.removeMessage(stored->id);
            stored = linked.error();
        }
    }
    if (!stored) {
        if (held.turns == 0)
            m_heldPlaces.remove(turn.conversation.id);
        m_usage.release(turn.requestId);
        if (turn.newConversation)
            m_conversations.remove(turn.user.id, turn.conversation.id);
        return stored.error();
    }
    turn.replySeq = stored->seq + 1;
    held.upTo = turn.replySeq;
    ++held.turns;

    turn.request.model = model;
    turn.request.messages = messages;
    turn.request.temperature = 0.7;
    turn.request.maxTokens = int(reserved->maxTokens);
    turn.request.stream = stream;
    turn.request.userId = turn.user.id;
    return turn;
}

bool ChatService::storeReply(const PreparedTurn &turn, const Answer &answer)
{
    // Looked up again: the conversation may have gone while the gateway was answering.
    if (const Result<Conversation> still = m_conversations.get(turn.user.id, turn.conversation.id);
        !still && still.error().code == u"conversation_not_found") {
        log::write(log::Level::warn, QStringLiteral("chat"), QStringLiteral("Failed to save assistant message"),
            {{QStringLiteral("error"), still.error().code}});
        return false;
    }
    Message reply;
    reply.id = ids::uuidV4();
    reply.conversationId = turn.conversation.id;
    reply.seq = turn.replySeq;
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
    if (const Result<Message> stored = m_conversations.addMessageAt(reply); !stored)
        log::write(log::Level::warn, QStringLiteral("chat"), QStringLiteral("Failed to save assistant message"),
            {{QStringLiteral("error"), stored.error().code}});
    return true;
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

ChatService::Answer ChatService::completeTurn(
    const PreparedTurn &turn, const QString &userContent, const Answer &reported, int latencyMs)
{
    const Answer answer = booked(turn, reported);
    // The books get the model and provider that really answered; the user sees the profile's names.
    m_usage.settle(turn.requestId, turn.user.id, turn.period, answer.inputTokens, answer.outputTokens, answer.estimated,
        QStringLiteral("ok"), answer.gatewayModel, answer.gatewayProvider, latencyMs);

    // The conversation may have been deleted while the gateway answered: then only the books remain.
    if (!storeReply(turn, answer))
        return answer;
    // A conversation is named by its first short enough message; a long one leaves it for a later one.
    if (turn.conversation.title == newChatTitle && userContent.size() <= titleSourceLimit)
        m_conversations.update(turn.user.id, turn.conversation.id, leftWhole(userContent, titleLength), std::nullopt,
            std::nullopt, std::nullopt);
    m_conversations.touch(turn.conversation.id);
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

void ChatService::settleInterrupted(
    const PreparedTurn &turn, const Answer &reported, const QString &status, int latencyMs)
{
    const Answer answer = booked(turn, reported);
    m_usage.settle(turn.requestId, turn.user.id, turn.period, answer.inputTokens, answer.outputTokens, answer.estimated,
        status, answer.gatewayModel, answer.gatewayProvider, latencyMs);
    const bool hasContent
        = !answer.content.isEmpty() || !answer.reasoning.isEmpty() || !answer.toolCalls.isEmpty();
    if (hasContent && storeReply(turn, answer))
        m_conversations.touch(turn.conversation.id);
}

void ChatService::releasePlace(const PreparedTurn &turn)
{
    const auto it = m_heldPlaces.find(turn.conversation.id);
    if (it != m_heldPlaces.end() && --it->turns <= 0)
        m_heldPlaces.erase(it);
}

QCoro::Task<Result<ChatResponse>> ChatService::sendMessage(QString token, QString conversationId, QString content,
    QString profileId, RequestAbort *abort, QStringList attachmentIds)
{
    const Result<PreparedTurn> prepared = prepareTurn(token, conversationId, content, profileId, false, attachmentIds);
    if (!prepared)
        co_return prepared.error();
    const PreparedTurn &turn = prepared.value();

    const qint64 started = nowMs();
    Result<ChatResponse> answered = co_await m_gateway->chat(turn.request, abort);
    const int latencyMs = int(nowMs() - started);
    if (!answered) {
        if (abort && abort->isTriggered()) {
            // The gateway was asked and has read the prompt: that much is booked.
            settleInterrupted(turn, Answer {}, QStringLiteral("cancelled"), latencyMs);
        } else if (answered.error().code == u"answer_too_large") {
            // The gateway wrote past the bound: the whole answer length asked for is booked, nothing stored.
            Answer cut;
            cut.outputTokens = turn.request.maxTokens;
            cut.estimated = true;
            settleInterrupted(turn, cut, QStringLiteral("error"), latencyMs);
        } else {
            // The user's message stays; nothing of the failed turn is booked.
            m_usage.release(turn.requestId);
        }
        releasePlace(turn);
        co_return presentedGatewayError(answered.error());
    }

    ChatResponse response = answered.value();
    const Answer settled = completeTurn(turn, content, answerOf(response), latencyMs);
    releasePlace(turn);

    response.promptTokens = settled.inputTokens;
    response.completionTokens = settled.outputTokens;
    response.estimated = settled.estimated;
    response.model = turn.displayName;
    response.provider = presentedProvider;
    co_return response;
}

QCoro::Task<Result<void>> ChatService::streamMessage(QString token, QString conversationId, QString content,
    QString profileId, std::function<bool(const StreamChunk &)> onChunk, RequestAbort *abort, QStringList attachmentIds)
{
    const Result<PreparedTurn> prepared = prepareTurn(token, conversationId, content, profileId, true, attachmentIds);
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
    if (bound.reached()) {
        settleInterrupted(turn, running, QStringLiteral("error"), latencyMs);
        releasePlace(turn);
        co_return answerTooLargeError();
    }
    if (!streamed) {
        warnFailure("streamMessage gateway chatStream error:", streamed.error());
        const bool clientGone = abort && abort->isTriggered();
        Error failure = presentedGatewayError(streamed.error());
        if (clientGone) {
            settleInterrupted(turn, running, QStringLiteral("cancelled"), latencyMs);
        } else if (streamed.error().code == u"timeout") {
            // The gateway has read the prompt and written what it wrote: booked and kept like a stopped turn.
            settleInterrupted(turn, running, QStringLiteral("error"), latencyMs);
            failure = gatewayTimeoutError();
        } else if (partial && !consumerStopped) {
            // Deltas have reached the client: the stream is not tried again, and what it got is kept.
            settleInterrupted(turn, running, QStringLiteral("error"), latencyMs);
        } else {
            m_usage.release(turn.requestId);
        }
        releasePlace(turn);
        co_return failure;
    }
    if (!partial && finishReason.isEmpty()) {
        // A stream that ended without a word and without a finish never completed its answer.
        settleInterrupted(turn, running, QStringLiteral("error"), latencyMs);
        releasePlace(turn);
        co_return gatewayTimeoutError();
    }

    running = completeTurn(turn, content, running, latencyMs);
    releasePlace(turn);

    StreamChunk last;
    last.done = true;
    last.conversationId = turn.conversation.id;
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
    Result<QList<Message>> listed = m_conversations.messages(conversationId, limit, offset);
    if (!listed)
        return listed;
    QStringList ids;
    for (const Message &message : listed.value())
        ids.append(message.id);
    const auto files = m_attachments.ofMessages(ids, false);
    if (!files)
        return files.error();
    for (Message &message : listed.value())
        message.attachments = files->value(message.id);
    return listed;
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
