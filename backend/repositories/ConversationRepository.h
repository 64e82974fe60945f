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
class Statement;
}

// The fields a user may change on a conversation; an empty optional keeps the stored value.
struct ConversationChange {
    std::optional<QString> title;
    std::optional<bool> pinned;
    std::optional<QString> instructions;
};

// Writes one message row as it is, every column from `message` (an empty parent as NULL); the tree's leaf and
// the conversation are left to the caller.
Result<void> insertMessageRow(db::Database &db, const Message &message);
// One message from a row of the columns id, conversation_id, seq, role, content, reasoning, model, backend_model,
// provider, input_tokens, output_tokens, estimated, tool_calls_json, created_at, parent_id, status, version,
// versions.
Message readMessage(const db::Statement &row);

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
    // Stores the given fields as they are (the caller has checked them) and gives the changed conversation;
    // "conversation_not_found" unless it belongs to userId.
    Result<Conversation> change(const QString &userId, const QString &id, const ConversationChange &change);
    // Messages go with the conversation; a missing or foreign conversation is "conversation_not_found" and
    // nothing is deleted.
    Result<void> remove(const QString &userId, const QString &id);
    // Moves the conversation's activity time to now; names the conversation alone.
    Result<void> touch(const QString &id);
    // Pinned first, then newest activity first; limit clamped to 1..200, a negative offset taken as 0.
    Result<QList<Conversation>> list(const QString &userId, bool includeArchived, int limit, int offset);
    // The current branch (root to the conversation's leaf): `limit` messages (clamped to 1..1000) after skipping
    // the `offset` newest ones, oldest first, each with its version among its siblings.
    Result<QList<Message>> messages(const QString &conversationId, int limit, int offset = 0);
    // The branch that ends at `lastId`, its newest `limit` messages (clamped to 1..1000), oldest first.
    Result<QList<Message>> branchUpTo(const QString &conversationId, const QString &lastId, int limit);
    // "message_not_found" unless the message belongs to the conversation.
    Result<Message> message(const QString &conversationId, const QString &id);
    // The ids of the listed versions with the parent `parentId` (empty: the first messages), in version order.
    Result<QStringList> versionIds(const QString &conversationId, const QString &parentId);
    // Appends after the conversation's leaf and makes the message the new leaf. Fills an empty id and createdAt;
    // the seq is always the next one of the conversation.
    Result<Message> addMessage(Message message);
    // Stores each message as the child of the one before it, the first under `parent` (no value: the
    // conversation's leaf; an empty id: a new first message; else a message of the conversation, or
    // "message_not_found"); the last one becomes the leaf. One transaction: all or none are stored.
    Result<QList<Message>> addChain(
        const QString &conversationId, QList<Message> chain, const std::optional<QString> &parent);
    // Writes what a reply stored earlier as unfinished came to; "message_not_found" when it has gone.
    Result<void> finishMessage(const Message &message);
    // Removes a message that has no place in the conversation after all: its children move up to its parent,
    // and a leaf on it moves to its parent too.
    Result<void> dropMessage(const QString &conversationId, const QString &id);
    // Makes the branch through `messageId` current: the leaf is found by following the newest child down.
    Result<void> switchBranch(const QString &userId, const QString &conversationId, const QString &messageId);
    // Replies left unfinished by a process that ended during their turn are dropped as dropMessage does.
    Result<void> dropUnfinishedMessages();
    // 0 when nothing can be read.
    qint64 messageCount(const QString &conversationId);
    // Content of the conversation's first user message, or a null string.
    QString firstUserMessage(const QString &conversationId);

    // The status of a reply that is still being written (the statements name it as 'unfinished'); such
    // messages are walked through but never listed nor counted as versions.
    static QString unfinishedStatus() { return QStringLiteral("unfinished"); }

private:
    Result<QList<Message>> branch(const QString &conversationId, const QString &lastId, int limit, int offset);
    // The conversation's leaf, or its newest message where it has no leaf recorded; empty without messages.
    Result<QString> leafOf(const QString &conversationId);

    db::Database &m_db;
};

} // namespace zinth
