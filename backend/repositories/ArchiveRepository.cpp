// Whole-conversation reads and the import's inserts; the search index follows through the schema's triggers.
#include "repositories/ArchiveRepository.h"

#include "db/Database.h"
#include "repositories/AttachmentRepository.h"
#include "repositories/ConversationRepository.h"
#include "repositories/Transaction.h"

namespace zinth {

namespace {

// Reads whole conversations out of the database and writes them back for an importing user.
// Reading gathers the current leaf, the finished messages and their attachments into one
// ArchivedConversation; storing takes the same structure apart again in one transaction. Both
// directions rely on messages being listed parents first. This constant is the page size for
// listing a user's conversations, and also the mark by which the last page is recognised.
constexpr int listPage = 200;

} // namespace

// The conversation's own fields are taken from the argument as they stand; only its leaf, messages
// and files are queried here.
Result<ArchivedConversation> ArchiveRepository::read(const Conversation &conversation)
{
    ArchivedConversation archived;
    archived.conversation = conversation;
    {
        auto leaf = m_db.prepare(QStringLiteral("SELECT current_leaf_id FROM conversations WHERE id = ?"));
        if (!leaf)
            return leaf.error();
        leaf->bind(1, conversation.id);
        const Result<bool> found = leaf->next();
        if (!found)
            return found.error();
        // A conversation without a row leaves the leaf id empty, which storeOne later writes as
        // NULL.
        if (*found)
            archived.currentLeafId = leaf->text(0);
    }
    // A parent is always stored before its children, so seq order lists parents first.
    auto select = m_db.prepare(QStringLiteral(
        "SELECT id, conversation_id, seq, role, content, reasoning, model, backend_model, provider, input_tokens, "
        "output_tokens, estimated, tool_calls_json, created_at, parent_id, status, 0, 0 FROM messages "
        "WHERE conversation_id = ? AND status <> ? ORDER BY seq, rowid"));
    if (!select)
        return select.error();
    // Replies still being written are left out, so an archive holds no half-finished text.
    select->bind(1, conversation.id).bind(2, ConversationRepository::unfinishedStatus());
    // next() tells a failed step from the end of the rows, so a read that breaks off midway gives
    // an error instead of a shortened conversation.
    for (;;) {
        const Result<bool> row = select->next();
        if (!row)
            return row.error();
        if (!*row)
            break;
        // readMessage sees only the statement, so the select list above, with its two closing
        // zeros, has to change together with it.
        archived.messages.append(readMessage(*select));
    }
    select->finalize();

    QStringList ids;
    for (const Message &message : archived.messages)
        ids.append(message.id);
    // One call fetches the files of all messages, grouped by message id; a message without files
    // gets an empty list below.
    const Result<QHash<QString, QList<Attachment>>> files = AttachmentRepository(m_db).ofMessages(ids, true);
    if (!files)
        return files.error();
    for (Message &message : archived.messages)
        message.attachments = files->value(message.id);
    return archived;
}

Result<QList<Conversation>> ArchiveRepository::conversationsOf(const QString &userId)
{
    ConversationRepository conversations(m_db);
    QList<Conversation> all;
    for (;;) {
        // The number gathered so far is the next offset. With 450 conversations the offsets are 0,
        // 200 and 400, and the last page of 50 ends the loop; with exactly 400, a third, empty
        // page ends it.
        const Result<QList<Conversation>> page = conversations.list(userId, true, listPage, int(all.size()));
        if (!page)
            return page.error();
        all.append(*page);
        if (page->size() < listPage)
            return all;
    }
}

Result<void> ArchiveRepository::store(const QString &userId, const QList<ArchivedConversation> &conversations)
{
    // One transaction for the whole import: a failure on the last message leaves none of it behind.
    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        // The first failure is returned out of the lambda, so the transaction helper learns of it
        // and later conversations are not tried. An empty list succeeds without writing.
        for (const ArchivedConversation &archived : conversations)
            if (const Result<void> stored = storeOne(userId, archived); !stored)
                return stored;
        return Result<void>::success();
    });
}

// Must run inside the transaction of store(), since a failure here leaves earlier rows to be
// undone by it. Ids are inserted as given, so the caller has to supply ones that are not yet in
// use.
Result<void> ArchiveRepository::storeOne(const QString &userId, const ArchivedConversation &archived)
{
    const Conversation &conversation = archived.conversation;
    auto insert = m_db.prepare(QStringLiteral(
        "INSERT INTO conversations (id, user_id, title, mode, profile_id, pinned, archived, instructions, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!insert)
        return insert.error();
    insert->bind(1, conversation.id)
        .bind(2, userId)
        .bind(3, conversation.title)
        .bind(4, conversation.mode)
        .bind(5, conversation.profileId)
        .bind(6, conversation.pinned ? 1 : 0)
        .bind(7, conversation.archived ? 1 : 0)
        .bind(8, conversation.instructions)
        .bind(9, conversation.createdAt)
        .bind(10, conversation.updatedAt);
    if (const Result<void> inserted = insert->exec(); !inserted)
        return inserted;
    insert->finalize();

    AttachmentRepository attachments(m_db);
    // Works on copies, as the archive is const and the owning ids are rewritten. The list order is
    // kept, so parents must come before their children.
    for (Message message : archived.messages) {
        message.conversationId = conversation.id;
        if (const Result<void> inserted = insertMessageRow(m_db, message); !inserted)
            return inserted;
        // The files go to the importing user, whoever uploaded them first.
        for (Attachment attachment : message.attachments) {
            attachment.messageId = message.id;
            attachment.userId = userId;
            if (const Result<void> inserted = attachments.store(attachment); !inserted)
                return inserted;
        }
    }

    // Set last because the leaf names a message, and the messages are stored only in the loop
    // above.
    auto leaf = m_db.prepare(QStringLiteral("UPDATE conversations SET current_leaf_id = ? WHERE id = ?"));
    if (!leaf)
        return leaf.error();
    // An empty id is bound as an invalid QVariant, not as empty text, which would look like the id
    // of a message.
    leaf->bind(1, archived.currentLeafId.isEmpty() ? QVariant() : QVariant(archived.currentLeafId))
        .bind(2, conversation.id);
    return leaf->exec();
}

} // namespace zinth
