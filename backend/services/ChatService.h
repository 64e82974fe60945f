// One chat turn from the user's message to the stored answer, whole or streamed, and the conversation
// and quota operations behind the same session check.
#pragma once

#include "Models.h"
#include "Result.h"
#include "gateway/AmbrelGateway.h"
#include "repositories/AttachmentRepository.h"
#include "repositories/ConversationRepository.h"
#include "repositories/UsageRepository.h"
#include "services/AuthService.h"
#include "util/Quota.h"
#include "util/Tokens.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zinth {

namespace db {
class Database;
}

struct ChatConfig {
    QuotaPolicy quota;
    QString defaultProfile = QStringLiteral("zinth-1");
    // How many stored messages are read as history.
    int historyLimit = 50;
    // The longest answer asked of the gateway; a turn asks for less when the allowances leave less.
    int maxOutputTokens = 8192;
};

// One piece of a streamed answer: the increment of this piece and the running totals, or (done) the close.
struct StreamChunk {
    QString delta;
    QString reasoningDelta;
    QJsonArray toolCallsDelta;
    bool done = false;
    QString conversationId;
    QString model;
    QString provider;
    QString content;
    QString reasoning;
    QJsonArray toolCalls;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool estimated = false;
    QString finishReason;
    // In the final chunk: the stored reply and the user message it answers.
    QString messageId;
    QString userMessageId;
};

// Where a turn's messages go in the conversation's tree. No parent: after the current leaf, as a conversation
// that never branches goes on. A parent: the new user message is its child (an empty id: a new first
// message). Regenerate: the parent is a stored user message that gets a new reply, and no user message is
// stored.
struct TurnPlace {
    std::optional<QString> parentId;
    bool regenerate = false;

    bool isDefault() const { return !parentId && !regenerate; }
};

// A whole reply with the places it was stored in.
struct ChatAnswer : ChatResponse {
    QString conversationId;
    QString messageId;
    QString userMessageId;
};

class ChatService {
public:
    ChatService(const ChatConfig &config, const AuthConfig &authConfig, db::Database &database,
        std::unique_ptr<AmbrelGateway> gateway, std::unique_ptr<HttpClient> httpClient);

    Result<User> getUserFromToken(const QString &token);

    // A triggered `abort` (the caller's client went away) ends the gateway call at once; what the turn used is
    // settled, a partial reply stored, the rest of the reservation released. `attachmentIds` name unsent
    // uploads of the user, given to the user's message and framed into what the model reads. A failure after
    // the user's message was stored names it, and the conversation, in its details ("conversation_id",
    // "user_message_id", and "message_id" where a partial reply was kept).
    QCoro::Task<Result<ChatAnswer>> sendMessage(QString token, QString conversationId, QString content,
        QString profileId, RequestAbort *abort = nullptr, QStringList attachmentIds = {}, TurnPlace place = {});
    // `onChunk` gets every delta (its false stops the stream) and then the final chunk.
    QCoro::Task<Result<void>> streamMessage(QString token, QString conversationId, QString content, QString profileId,
        std::function<bool(const StreamChunk &)> onChunk, RequestAbort *abort = nullptr,
        QStringList attachmentIds = {}, TurnPlace place = {});
    // "attachment_not_found" unless every id names an unsent upload of the user or, for an edit (content under
    // a named parent), a file of one of the user's messages already at that place.
    Result<void> checkAttachments(const QString &userId, const QString &conversationId, const TurnPlace &place,
        const QStringList &attachmentIds);
    // Whether a turn can go to `place`: "not_found" for a conversation or parent the user cannot reach,
    // "invalid_request" for a place that does not fit the request.
    Result<void> checkTurnPlace(
        const QString &token, const QString &conversationId, const QString &content, const TurnPlace &place);

    // System prompt, the conversation's instructions as a second system message, as much recent history as fits
    // `tokenBudget` (the newest message always), the new message.
    QJsonArray buildMessageHistory(const QJsonArray &history, const QString &systemPrompt, const QString &userContent,
        int tokenBudget, const QString &instructions = {}) const;
    // Always "auto": the gateway chooses the model.
    Result<QString> resolveModel(const QString &profileId, const QString &userId);

    // `limit` messages after skipping the `offset` newest ones, oldest first.
    Result<QList<Message>> getMessages(const QString &token, const QString &conversationId, int limit, int offset);
    // Makes the branch through `messageId` current and gives its messages as getMessages does; "not_found" for
    // a conversation or message the user cannot reach.
    Result<QList<Message>> switchBranch(
        const QString &token, const QString &conversationId, const QString &messageId, int limit, int offset);
    Result<QList<Conversation>> listConversations(const QString &token, int limit, int offset);
    Result<Conversation> createConversation(const QString &token, const QString &title, const QString &profileId);
    Result<void> deleteConversation(const QString &token, const QString &conversationId);
    Result<QuotaSnapshot> getQuotaSnapshot(const QString &token);

    Result<QuotaSnapshot> reserveQuota(const QString &userId, const QString &requestId, qint64 tokens);
    Result<void> settleQuota(const QString &requestId, const QString &userId, const QString &period, qint64 inputTokens,
        qint64 outputTokens, bool estimated, const QString &status, const QString &model, const QString &provider,
        int latencyMs);
    Result<void> releaseQuota(const QString &requestId);

    // Turns that keep no conversation (the OpenAI-compatible route) are reserved, settled and released as chat
    // turns are; their usage event names the personal key they came with.
    struct Booking {
        QString requestId;
        QString userId;
        QString period;
        QString apiKeyId;
        qint64 promptEstimate = 0;
        // The answer length granted: the one asked for when given, never more than the allowance leaves.
        int maxTokens = 0;
    };
    // Refused with "quota_exhausted" or "global_quota_exhausted", details {"resetAt"}, when the room left after
    // the prompt's estimate is too small for an answer.
    Result<Booking> reserveTurn(
        const User &user, qint64 promptEstimate, int requestedMaxTokens, const QString &apiKeyId);
    // Books the gateway's counts of `answer`, estimates where it gave none.
    // Books the gateway's counts, or estimates where it gave none; gives what was booked.
    BookedTokens settleTurn(const Booking &booking, const ChatResponse &answer, const QString &status, int latencyMs);
    void releaseTurn(const Booking &booking);
    AmbrelGateway &gateway() { return *m_gateway; }

private:
    // Everything a turn has settled on before the gateway is asked.
    struct PreparedTurn {
        User user;
        Conversation conversation;
        QString displayName;
        QString requestId;
        QString period;
        ChatRequest request;
        // The question this turn answers (stored by it, or the one regenerated) and its text.
        QString userMessageId;
        QString userContent;
        // The reply's place, stored as unfinished until the turn ends.
        QString replyId;
        qint64 promptEstimate = 0;
        // The conversation was made for this turn.
        bool newConversation = false;
    };

    // The reply as it is stored and booked, whole or added up from a stream.
    struct Answer {
        QString content;
        QString reasoning;
        QJsonArray toolCalls;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        bool estimated = false;
        QString gatewayModel;
        QString gatewayProvider;
    };

    Result<PreparedTurn> prepareTurn(const QString &token, const QString &conversationId, const QString &content,
        const QString &profileId, const TurnPlace &place, bool stream, const QStringList &attachmentIds);
    // The stored messages as the gateway reads them: a user message's attachments framed into its content.
    QJsonArray historyJson(const QList<Message> &messages);
    // A page of the current branch as its owner reads it, the messages' attachments with them.
    Result<QList<Message>> listedBranch(const QString &conversationId, int limit, int offset);
    // What the request alone shows: content and regenerate together, a regenerate without its question, a
    // parent without its conversation.
    static Result<void> checkPlaceRules(const QString &conversationId, const QString &content, const TurnPlace &place);
    // The place's parent in `conversation`, none for the leaf or a new first message; "not_found" when the
    // conversation has no such message, "invalid_request" for an answer to regenerate.
    Result<std::optional<Message>> findParent(const Conversation &conversation, const TurnPlace &place);
    // The stored messages the model gets before the turn's question.
    QJsonArray historyFor(const Conversation &conversation, const TurnPlace &place, const std::optional<Message> &parent);
    // The answer with the counts it is booked with: the gateway's, or estimates where it gave none.
    Answer booked(const PreparedTurn &turn, Answer answer) const;
    // Settlement, the assistant's message, the title and the activity time of a turn that was answered;
    // gives the answer as booked.
    Answer completeTurn(const PreparedTurn &turn, const Answer &answer, int latencyMs);
    // A turn cut short after the gateway was asked: the tokens used are settled (estimated where the gateway
    // gave no counts) and a reply with any content is kept with `messageStatus`; gives whether it was kept.
    bool settleInterrupted(const PreparedTurn &turn, const Answer &answer, const QString &status,
        const QString &messageStatus, int latencyMs);
    // Writes the reply into the place held for it; false when the place (the conversation) has gone meanwhile.
    bool storeReply(const PreparedTurn &turn, const Answer &answer, const QString &status);
    // The turn ends without a reply: its place is given up.
    void dropReply(const PreparedTurn &turn);
    // `error` with the places of the turn that failed, so its caller can retry under the stored question.
    static Error withTurnPlaces(Error error, const PreparedTurn &turn, bool replyKept);
    static Answer answerOf(const ChatResponse &response);

    ChatConfig m_config;
    AuthConfig m_authConfig;
    db::Database &m_db;
    AuthService m_auth;
    ConversationRepository m_conversations;
    UsageRepository m_usage;
    AttachmentRepository m_attachments;
    std::unique_ptr<AmbrelGateway> m_gateway;
};

} // namespace zinth
