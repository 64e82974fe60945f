// Conversations and their numbered messages, always reached through their owner.
#include "repositories/ConversationRepository.h"

#include "db/Database.h"
#include "repositories/Transaction.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <algorithm>

namespace zinth {

namespace {

constexpr int maxTitleLength = 160;

QString cleanTitle(const QString &title)
{
    QString cleaned = title.trimmed();
    if (cleaned.size() > maxTitleLength) {
        int length = maxTitleLength;
        // Never keep half of a character outside the basic plane.
        if (cleaned.at(length - 1).isHighSurrogate())
            --length;
        cleaned.truncate(length);
    }
    return cleaned;
}

// Columns: id, user_id, title, mode, profile_id, project_path, archived, created_at, updated_at.
Conversation readConversation(const db::Statement &row)
{
    Conversation conversation;
    conversation.id = row.text(0);
    conversation.userId = row.text(1);
    conversation.title = row.text(2);
    conversation.mode = row.text(3);
    conversation.profileId = row.text(4);
    conversation.projectPath = row.text(5);
    conversation.archived = row.int64(6) != 0;
    conversation.createdAt = row.text(7);
    conversation.updatedAt = row.text(8);
    return conversation;
}

// Columns: id, conversation_id, seq, role, content, reasoning, model, backend_model, provider,
// input_tokens, output_tokens, estimated, tool_calls_json, created_at.
Message readMessage(const db::Statement &row)
{
    Message message;
    message.id = row.text(0);
    message.conversationId = row.text(1);
    message.seq = int(row.int64(2));
    message.role = row.text(3);
    message.content = row.text(4);
    message.reasoning = row.text(5);
    message.model = row.text(6);
    message.backendModel = row.text(7);
    message.provider = row.text(8);
    message.inputTokens = row.int64(9);
    message.outputTokens = row.int64(10);
    message.estimated = row.int64(11) != 0;
    message.toolCallsJson = row.text(12);
    message.createdAt = row.text(13);
    return message;
}

} // namespace

Result<Conversation> ConversationRepository::create(
    const QString &userId, const QString &title, const QString &mode, const QString &profileId)
{
    Conversation conversation;
    conversation.id = ids::uuidV4();
    conversation.userId = userId;
    conversation.title = cleanTitle(title);
    conversation.mode = mode.isEmpty() ? QStringLiteral("chat") : mode;
    conversation.profileId = profileId.isEmpty() ? QStringLiteral("zinth-1") : profileId;
    conversation.createdAt = timeutil::isoNowUtc();
    conversation.updatedAt = conversation.createdAt;

    auto insert = m_db.prepare(QStringLiteral("INSERT INTO conversations (id, user_id, title, mode, profile_id, "
                                              "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    if (!insert.ok())
        return insert.error();
    insert->bind(1, conversation.id)
        .bind(2, conversation.userId)
        .bind(3, conversation.title)
        .bind(4, conversation.mode)
        .bind(5, conversation.profileId)
        .bind(6, conversation.createdAt)
        .bind(7, conversation.updatedAt);
    // A conversation that was not stored must not be handed out as if it were.
    if (auto inserted = insert->exec(); !inserted.ok())
        return inserted.error();
    return conversation;
}

Result<Conversation> ConversationRepository::get(const QString &userId, const QString &id)
{
    auto select
        = m_db.prepare(QStringLiteral("SELECT id, user_id, title, mode, profile_id, project_path, archived, "
                                      "created_at, updated_at FROM conversations WHERE id = ? AND user_id = ?"));
    if (!select.ok())
        return select.error();
    select->bind(1, id).bind(2, userId);
    if (!select->step())
        return Result<Conversation>::failure(
            QStringLiteral("conversation_not_found"), QStringLiteral("Conversation not found"));
    return readConversation(*select);
}

Result<void> ConversationRepository::update(const QString &userId, const QString &id,
    const std::optional<QString> &title, const std::optional<QString> &profileId, const std::optional<QString> &mode,
    std::optional<bool> archived)
{
    auto found = get(userId, id);
    if (!found.ok())
        return found.error();
    Conversation conversation = found.value();
    if (title)
        conversation.title = cleanTitle(*title);
    if (profileId)
        conversation.profileId = *profileId;
    if (mode)
        conversation.mode = *mode;
    if (archived)
        conversation.archived = *archived;

    auto change = m_db.prepare(QStringLiteral("UPDATE conversations SET title = ?, profile_id = ?, mode = ?, "
                                              "archived = ?, updated_at = ? WHERE id = ? AND user_id = ?"));
    if (!change.ok())
        return change.error();
    change->bind(1, conversation.title)
        .bind(2, conversation.profileId)
        .bind(3, conversation.mode)
        .bind(4, conversation.archived ? 1 : 0)
        .bind(5, timeutil::isoNowUtc())
        .bind(6, id)
        .bind(7, userId);
    return change->exec();
}

Result<void> ConversationRepository::remove(const QString &userId, const QString &id)
{
    auto statement = m_db.prepare(QStringLiteral("DELETE FROM conversations WHERE id = ? AND user_id = ?"));
    if (!statement.ok())
        return statement.error();
    statement->bind(1, id).bind(2, userId);
    if (const Result<void> removed = statement->exec(); !removed)
        return removed;
    // changes() counts the conversation row alone, not the messages that went with it.
    auto changes = m_db.prepare(QStringLiteral("SELECT changes()"));
    if (!changes.ok())
        return changes.error();
    if (!changes->step())
        return Result<void>::failure(QStringLiteral("db_exec_failed"), changes->lastError());
    if (changes->int64(0) == 0)
        return Result<void>::failure(
            QStringLiteral("conversation_not_found"), QStringLiteral("Conversation not found"));
    return Result<void>::success();
}

Result<void> ConversationRepository::touch(const QString &id)
{
    auto statement = m_db.prepare(QStringLiteral("UPDATE conversations SET updated_at = ? WHERE id = ?"));
    if (!statement.ok())
        return statement.error();
    statement->bind(1, timeutil::isoNowUtc()).bind(2, id);
    return statement->exec();
}

Result<QList<Conversation>> ConversationRepository::list(
    const QString &userId, bool includeArchived, int limit, int offset)
{
    auto select = m_db.prepare(QStringLiteral(
        "SELECT id, user_id, title, mode, profile_id, project_path, archived, created_at, updated_at FROM "
        "conversations WHERE user_id = ? AND (? = 1 OR archived = 0) ORDER BY updated_at DESC LIMIT ? OFFSET ?"));
    if (!select.ok())
        return select.error();
    select->bind(1, userId)
        .bind(2, includeArchived ? 1 : 0)
        .bind(3, std::clamp(limit, 1, 200))
        .bind(4, std::max(offset, 0));
    QList<Conversation> conversations;
    while (select->step())
        conversations.append(readConversation(*select));
    return conversations;
}

Result<QList<Message>> ConversationRepository::messages(const QString &conversationId, int limit, int offset)
{
    // The inner query skips the `offset` newest rows and takes the next ones, the outer one puts them back
    // in reading order.
    auto select = m_db.prepare(QStringLiteral(
        "SELECT id, conversation_id, seq, role, content, reasoning, model, backend_model, provider, input_tokens, "
        "output_tokens, estimated, tool_calls_json, created_at FROM (SELECT * FROM messages WHERE conversation_id = ? "
        "ORDER BY seq DESC LIMIT ? OFFSET ?) ORDER BY seq ASC"));
    if (!select.ok())
        return select.error();
    select->bind(1, conversationId).bind(2, std::clamp(limit, 1, 1000)).bind(3, std::max(offset, 0));
    QList<Message> messages;
    while (select->step())
        messages.append(readMessage(*select));
    return messages;
}

Result<Message> ConversationRepository::addMessage(Message message, int lowestSeq)
{
    return storeMessage(std::move(message), lowestSeq, false);
}

Result<Message> ConversationRepository::addMessageAt(Message message)
{
    return storeMessage(std::move(message), 1, true);
}

Result<Message> ConversationRepository::storeMessage(Message message, int lowestSeq, bool exactSeq)
{
    if (message.id.isEmpty())
        message.id = ids::uuidV4();
    if (message.createdAt.isEmpty())
        message.createdAt = timeutil::isoNowUtc();

    // Reading the next seq and inserting it in one immediate transaction keeps a second writer of the file
    // from taking the same seq in between.
    auto stored = inImmediateTransaction(m_db, [&]() -> Result<void> {
        if (!exactSeq) {
            auto next = m_db.prepare(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM messages WHERE "
                                                    "conversation_id = ?"));
            if (!next.ok())
                return next.error();
            next->bind(1, message.conversationId);
            if (auto stepped = next->exec(); !stepped.ok())
                return stepped.error();
            message.seq = int(std::max<qint64>(std::max(1, lowestSeq), next->int64(0)));
        }

        auto insert = m_db.prepare(QStringLiteral(
            "INSERT INTO messages (id, conversation_id, seq, role, content, reasoning, model, backend_model, "
            "provider, input_tokens, output_tokens, estimated, tool_calls_json, created_at) VALUES (?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        if (!insert.ok())
            return insert.error();
        insert->bind(1, message.id)
            .bind(2, message.conversationId)
            .bind(3, message.seq)
            .bind(4, message.role)
            .bind(5, message.content)
            .bind(6, message.reasoning)
            .bind(7, message.model)
            .bind(8, message.backendModel)
            .bind(9, message.provider)
            .bind(10, message.inputTokens)
            .bind(11, message.outputTokens)
            .bind(12, message.estimated ? 1 : 0)
            .bind(13, message.toolCallsJson)
            .bind(14, message.createdAt);
        return insert->exec();
    });
    if (!stored.ok())
        return stored.error();

    // The conversation rises to the top of its owner's list; a failure here loses nothing.
    touch(message.conversationId);
    return message;
}

Result<void> ConversationRepository::removeMessage(const QString &id)
{
    auto remove = m_db.prepare(QStringLiteral("DELETE FROM messages WHERE id = ?"));
    if (!remove.ok())
        return remove.error();
    remove->bind(1, id);
    return remove->exec();
}

qint64 ConversationRepository::messageCount(const QString &conversationId)
{
    auto count = m_db.prepare(QStringLiteral("SELECT COUNT(*) FROM messages WHERE conversation_id = ?"));
    if (!count.ok())
        return 0;
    count->bind(1, conversationId);
    return count->step() ? count->int64(0) : 0;
}

QString ConversationRepository::firstUserMessage(const QString &conversationId)
{
    auto first = m_db.prepare(QStringLiteral("SELECT content FROM messages WHERE conversation_id = ? AND role = "
                                             "'user' ORDER BY seq ASC LIMIT 1"));
    if (!first.ok())
        return QString();
    first->bind(1, conversationId);
    return first->step() ? first->text(0) : QString();
}

} // namespace zinth
