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

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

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
};

class ChatService {
public:
    ChatService(const ChatConfig &config, const AuthConfig &authConfig, db::Database &database,
        std::unique_ptr<AmbrelGateway> gateway, std::unique_ptr<HttpClient> httpClient);

    Result<User> getUserFromToken(const QString &token);

    // A triggered `abort` (the caller's client went away) ends the gateway call at once; what the turn used is
    // settled, a partial reply stored, the rest of the reservation released. `attachmentIds` name unsent
    // uploads of the user, given to the user's message and framed into what the model reads.
    QCoro::Task<Result<ChatResponse>> sendMessage(QString token, QString conversationId, QString content,
        QString profileId, RequestAbort *abort = nullptr, QStringList attachmentIds = {});
    // `onChunk` gets every delta (its false stops the stream) and then the final chunk.
    QCoro::Task<Result<void>> streamMessage(QString token, QString conversationId, QString content, QString profileId,
        std::function<bool(const StreamChunk &)> onChunk, RequestAbort *abort = nullptr,
        QStringList attachmentIds = {});
    // "attachment_not_found" unless every id names an unsent upload of the user.
    Result<void> checkAttachments(const QString &userId, const QStringList &attachmentIds);

    // System prompt, as much recent history as fits `tokenBudget` (the newest message always), the new message.
    QJsonArray buildMessageHistory(
        const QJsonArray &history, const QString &systemPrompt, const QString &userContent, int tokenBudget) const;
    // Always "auto": the gateway chooses the model.
    Result<QString> resolveModel(const QString &profileId, const QString &userId);

    // `limit` messages after skipping the `offset` newest ones, oldest first.
    Result<QList<Message>> getMessages(const QString &token, const QString &conversationId, int limit, int offset);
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
        // The place in the conversation held for the assistant's reply, right after the user's message.
        int replySeq = 0;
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
        const QString &profileId, bool stream, const QStringList &attachmentIds);
    // The stored messages as the gateway reads them: a user message's attachments framed into its content.
    QJsonArray historyJson(const QList<Message> &messages);
    // The answer with the counts it is booked with: the gateway's, or estimates where it gave none.
    Answer booked(const PreparedTurn &turn, Answer answer) const;
    // Settlement, the assistant's message, the title and the activity time of a turn that was answered;
    // gives the answer as booked.
    Answer completeTurn(const PreparedTurn &turn, const QString &userContent, const Answer &answer, int latencyMs);
    // A turn cut short after the gateway was asked: the tokens used are settled (estimated where the gateway
    // gave no counts) and a reply with any content is stored in its place.
    void settleInterrupted(const PreparedTurn &turn, const Answer &answer, const QString &status, int latencyMs);
    // The assistant's message in the place held for it; false when the conversation has gone meanwhile.
    bool storeReply(const PreparedTurn &turn, const Answer &answer);
    void releasePlace(const PreparedTurn &turn);
    static Answer answerOf(const ChatResponse &response);

    // Places taken by turns still running, per conversation: a later turn's messages go after them.
    struct HeldPlaces {
        int upTo = 0;
        int turns = 0;
    };
    QHash<QString, HeldPlaces> m_heldPlaces;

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
