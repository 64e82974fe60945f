// Every statement on the conversations and messages tables; each one names the owner it acts for.
#pragma once

#include "Models.h"
#include "Result.h"

#include <QList>
#include <QString>

#include <optional>

namespace zinth {

namespace db {
class Database;
}

class ConversationRepository {
public:
    explicit ConversationRepository(db::Database &db)
        : m_db(db)
    {
    }

    // An empty mode stores "chat", an empty profile "zinth-1"; the title is trimmed and cut to 160 characters.
    Result<Conversation> create(
        const QString &userId, const QString &title, const QString &mode, const QString &profileId);
    // "conversation_not_found" unless the conversation exists and belongs to userId.
    Result<Conversation> get(const QString &userId, const QString &id);
    // Fields left empty keep their stored value; updated_at moves on every update.
    Result<void> update(const QString &userId, const QString &id, const std::optional<QString> &title,
        const std::optional<QString> &profileId, const std::optional<QString> &mode, std::optional<bool> archived);
    // Messages go with the conversation; a missing or foreign conversation is "conversation_not_found" and
    // nothing is deleted.
    Result<void> remove(const QString &userId, const QString &id);
    // Moves the conversation's activity time to now; names the conversation alone.
    Result<void> touch(const QString &id);
    // Newest activity first; limit clamped to 1..200, a negative offset taken as 0.
    Result<QList<Conversation>> list(const QString &userId, bool includeArchived, int limit, int offset);
    // `limit` messages (clamped to 1..1000) after skipping the `offset` newest ones, oldest first.
    Result<QList<Message>> messages(const QString &conversationId, int limit, int offset = 0);
    // Appends with the next seq of the conversation (1 for the first), or `lowestSeq` when that is higher.
    // Fills an empty id and createdAt.
    Result<Message> addMessage(Message message, int lowestSeq = 1);
    // Stores the message in the place its seq names (one held for it earlier).
    Result<Message> addMessageAt(Message message);
    // Takes back a message just stored, when what had to go with it could not.
    Result<void> removeMessage(const QString &id);
    // 0 when nothing can be read.
    qint64 messageCount(const QString &conversationId);
    // Content of the conversation's first user message, or a null string.
    QString firstUserMessage(const QString &conversationId);

private:
    // `exactSeq` keeps the message's own seq; otherwise the next one from `lowestSeq` up is taken.
    Result<Message> storeMessage(Message message, int lowestSeq, bool exactSeq);

    db::Database &m_db;
};

} // namespace zinth
