// Conversations and their numbered messages, always reached through their owner.
#include "repositories/ConversationRepository.h"

#include "db/Database.h"
#include "repositories/Transaction.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <algorithm>

namespace zinth {

namespace {

// Stores conversations and their messages, which form a tree: each message names its parent,
// messages under the same parent are versions of one another, and current_leaf_id marks the end of
// the branch shown. addChain hangs new messages below the leaf or a chosen parent and moves the
// leaf; messages and branchUpTo read a branch upwards through branch, and switchBranch moves the
// leaf to another version's end. A reply with status 'unfinished' holds its place until
// finishMessage fills it in, or dropMessage or dropUnfinishedMessages takes it out and closes the
// gap.
constexpr int maxTitleLength = 160;

// Trims first and measures afterwards, so surrounding blanks do not use up the length. The limit
// counts UTF-16 units, not visible characters.
QString cleanTitle(const QString &title)
{
    QString cleaned = title.trimmed();
    if (cleaned.size() > maxTitleLength) {
        // If one character takes up indexes 159 and 160, index 159 holds its high half, so the
        // title is cut to 159 units and loses that character whole.
        int length = maxTitleLength;
        // Never keep half of a character outside the basic plane.
        if (cleaned.at(length - 1).isHighSurrogate())
            --length;
        cleaned.truncate(length);
    }
    return cleaned;
}

// Columns: id, user_id, title, mode, profile_id, project_path, archived, created_at, updated_at, pinned,
// instructions.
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
    conversation.pinned = row.int64(9) != 0;
    conversation.instructions = row.text(10);
    return conversation;
}

// A message's parent as bound: NULL for a first message.
QVariant parentValue(const QString &parentId)
{
    // Queries on siblings compare parent_id with IS, so this NULL finds the first messages, which
    // an empty string would miss.
    return parentId.isEmpty() ? QVariant() : QVariant(parentId);
}

// Typed as Result<void> for the methods that return it directly; message() passes on just its
// error.
Result<void> notFound()
{
    return Result<void>::failure(QStringLiteral("message_not_found"), QStringLiteral("Message not found"));
}

} // namespace

// Expects 18 columns in the order read here. The last two, version and versions, are not stored
// but counted by the query; a query that has no use for them selects 0 in their place.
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
    message.parentId = row.text(14);
    message.status = row.text(15);
    message.version = int(row.int64(16));
    message.versions = int(row.int64(17));
    return message;
}

// Writes the message as given: id, seq and createdAt must already be set, and the conversation's
// leaf is not moved. version and versions are left out because they are counted on reading.
Result<void> insertMessageRow(db::Database &db, const Message &message)
{
    auto insert = db.prepare(QStringLiteral(
        "INSERT INTO messages (id, conversation_id, seq, role, content, reasoning, model, backend_model, "
        "provider, input_tokens, output_tokens, estimated, tool_calls_json, created_at, parent_id, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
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
        .bind(14, message.createdAt)
        .bind(15, parentValue(message.parentId))
        .bind(16, message.status);
    return insert->exec();
}

// Names only seven columns in the INSERT; the others, such as pinned, archived and the leaf, start
// at the table's defaults.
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
    // One clock reading serves both times, so a new conversation has equal creation and activity
    // times.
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

// The owner is part of the WHERE clause, so someone else's conversation gives the same error as
// one that does not exist. update and switchBranch rely on this as their ownership check.
Result<Conversation> ConversationRepository::get(const QString &userId, const QString &id)
{
    auto select
        = m_db.prepare(QStringLiteral("SELECT id, user_id, title, mode, profile_id, project_path, archived, "
                                      "created_at, updated_at, pinned, instructions FROM conversations WHERE id = ? "
                                      "AND user_id = ?"));
    if (!select.ok())
        return select.error();
    select->bind(1, id).bind(2, userId);
    if (!select->step())
        return Result<Conversation>::failure(
            QStringLiteral("conversation_not_found"), QStringLiteral("Conversation not found"));
    return readConversation(*select);
}

// Reads the row, replaces the fields given and writes all four columns back, the absent ones with
// the value just read. Unlike change, it sets updated_at, so the conversation moves up in its
// owner's list.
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

// An UPDATE that matches no row still succeeds, so it is the get at the end that reports a missing
// conversation or another owner. That get also returns the row as it now stands in the database.
Result<Conversation> ConversationRepository::change(
    const QString &userId, const QString &id, const ConversationChange &change)
{
    // An absent field binds NULL and keeps the stored value; the activity time stays, so renaming or pinning
    // does not move the conversation among the unpinned ones.
    auto statement = m_db.prepare(QStringLiteral("UPDATE conversations SET title = COALESCE(?, title), pinned = "
                                                 "COALESCE(?, pinned), instructions = COALESCE(?, instructions) "
                                                 "WHERE id = ? AND user_id = ?"));
    if (!statement.ok())
        return statement.error();
    // A pinned value of false is bound as 0 and not as NULL, which is how unpinning differs from
    // leaving the flag alone.
    statement->bind(1, change.title ? QVariant(*change.title) : QVariant())
        .bind(2, change.pinned ? QVariant(*change.pinned ? 1 : 0) : QVariant())
        .bind(3, change.instructions ? QVariant(*change.instructions) : QVariant())
        .bind(4, id)
        .bind(5, userId);
    if (const Result<void> changed = statement->exec(); !changed)
        return changed.error();
    return get(userId, id);
}

// Deletes by id and owner in one statement, then asks for the row count to tell a real removal
// from one that found nothing.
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
    // SQL counts a delete without a match as a success, so zero rows is the one sign of an unknown
    // id or another owner.
    if (changes->int64(0) == 0)
        return Result<void>::failure(
            QStringLiteral("conversation_not_found"), QStringLiteral("Conversation not found"));
    return Result<void>::success();
}

// Checks no owner, so the caller must have settled whose conversation it is. addChain and
// finishMessage ignore the result, because their messages are already stored by then.
Result<void> ConversationRepository::touch(const QString &id)
{
    auto statement = m_db.prepare(QStringLiteral("UPDATE conversations SET updated_at = ? WHERE id = ?"));
    if (!statement.ok())
        return statement.error();
    statement->bind(1, timeutil::isoNowUtc()).bind(2, id);
    return statement->exec();
}

// Pinned conversations come first, then the latest activity. rowid settles equal times, so that
// rows with the same timestamp keep a fixed order from one page to the next.
Result<QList<Conversation>> ConversationRepository::list(
    const QString &userId, bool includeArchived, int limit, int offset)
{
    auto select = m_db.prepare(QStringLiteral(
        "SELECT id, user_id, title, mode, profile_id, project_path, archived, created_at, updated_at, pinned, "
        "instructions FROM conversations WHERE user_id = ? AND (? = 1 OR archived = 0) ORDER BY pinned DESC, "
        "updated_at DESC, rowid DESC LIMIT ? OFFSET ?"));
    if (!select.ok())
        return select.error();
    // A limit of 0 becomes 1 and one of 500 becomes 200. The lower bound matters because SQLite
    // takes a negative LIMIT as no limit at all.
    select->bind(1, userId)
        .bind(2, includeArchived ? 1 : 0)
        .bind(3, std::clamp(limit, 1, 200))
        .bind(4, std::max(offset, 0));
    QList<Conversation> conversations;
    while (select->step())
        conversations.append(readConversation(*select));
    return conversations;
}

// Lists a page of the branch that ends at the current leaf; offset counts back from the newest
// message, while the page itself runs from oldest to newest.
Result<QList<Message>> ConversationRepository::messages(const QString &conversationId, int limit, int offset)
{
    Result<QString> leaf = leafOf(conversationId);
    if (!leaf.ok())
        return leaf.error();
    // No leaf means the conversation has no messages, which is an empty page and not an error.
    if (leaf->isEmpty())
        return QList<Message>();
    return branch(conversationId, leaf.value(), limit, offset);
}

// Takes its end from lastId and not from the recorded leaf, so it can read a branch that is not
// the one shown. A lastId unknown in this conversation gives an empty list.
Result<QList<Message>> ConversationRepository::branchUpTo(
    const QString &conversationId, const QString &lastId, int limit)
{
    return branch(conversationId, lastId, limit, 0);
}

// For a branch A, B, C, D, E read from E with limit 2 and offset 1, the walk numbers E 1, D 2 and
// C 3, and stops there because depth has reached offset + limit. Only depths above 1 are kept, and
// descending depth puts them as C, D. Were E unfinished, it would count 0, D 1, C 2 and B 3, and
// the page would be B, C.
Result<QList<Message>> ConversationRepository::branch(
    const QString &conversationId, const QString &lastId, int limit, int offset)
{
    limit = std::clamp(limit, 1, 1000);
    offset = std::max(offset, 0);
    // Walks up from the last message, numbering the listed messages from the newest (`depth`), and stops
    // once the page is complete, so a page costs its own length and not the branch's. Unfinished replies are
    // walked through but neither listed nor counted, here or among the siblings.
    auto select = m_db.prepare(QStringLiteral(
        "WITH RECURSIVE branch(id, parent_id, depth) AS ("
        " SELECT id, parent_id, status <> 'unfinished' FROM messages WHERE id = ? AND conversation_id = ?"
        " UNION ALL"
        " SELECT m.id, m.parent_id, branch.depth + (m.status <> 'unfinished') FROM messages m"
        " JOIN branch ON m.id = branch.parent_id WHERE m.conversation_id = ? AND branch.depth < ?) "
        "SELECT m.id, m.conversation_id, m.seq, m.role, m.content, m.reasoning, m.model, m.backend_model, m.provider, "
        "m.input_tokens, m.output_tokens, m.estimated, m.tool_calls_json, m.created_at, m.parent_id, m.status, "
        "(SELECT COUNT(*) FROM messages s WHERE s.conversation_id = m.conversation_id AND s.parent_id IS m.parent_id "
        "AND s.status <> 'unfinished' AND (s.seq < m.seq OR (s.seq = m.seq AND s.rowid <= m.rowid))), "
        "(SELECT COUNT(*) FROM messages s WHERE s.conversation_id = m.conversation_id AND s.parent_id IS m.parent_id "
        "AND s.status <> 'unfinished') "
        "FROM branch JOIN messages m ON m.id = branch.id WHERE m.status <> 'unfinished' AND branch.depth > ? "
        "ORDER BY branch.depth DESC"));
    if (!select.ok())
        return select.error();
    // The bound of the walk is added up in 64 bits, since an offset near the largest int plus the
    // limit would overflow an int.
    select->bind(1, lastId)
        .bind(2, conversationId)
        .bind(3, conversationId)
        .bind(4, qint64(offset) + limit)
        .bind(5, offset);
    QList<Message> messages;
    // Each row carries its place among its finished siblings. Of three siblings with seq 2, 5 and
    // 7, the one with seq 5 has two rows up to and including itself and so reads as version 2 of
    // 3. Comparing parents with IS lets first messages, whose parent is NULL, count as siblings
    // too.
    while (select->step())
        messages.append(readMessage(*select));
    return messages;
}

// Finds unfinished messages as well, which dropMessage needs. Its version and versions are 0, so
// it does not serve to show a message's place among its siblings.
Result<Message> ConversationRepository::message(const QString &conversationId, const QString &id)
{
    auto select = m_db.prepare(QStringLiteral(
        "SELECT id, conversation_id, seq, role, content, reasoning, model, backend_model, provider, input_tokens, "
        "output_tokens, estimated, tool_calls_json, created_at, parent_id, status, 0, 0 FROM messages "
        "WHERE id = ? AND conversation_id = ?"));
    if (!select.ok())
        return select.error();
    select->bind(1, id).bind(2, conversationId);
    if (!select->step())
        return notFound().error();
    return readMessage(*select);
}

// Sorts by seq and then rowid, the same order by which branch numbers versions, so the id at index
// 0 belongs to version 1. The two orders have to change together.
Result<QStringList> ConversationRepository::versionIds(const QString &conversationId, const QString &parentId)
{
    auto select = m_db.prepare(QStringLiteral(
        "SELECT id FROM messages WHERE conversation_id = ? AND parent_id IS ? AND status <> 'unfinished' "
        "ORDER BY seq, rowid"));
    if (!select.ok())
        return select.error();
    select->bind(1, conversationId).bind(2, parentValue(parentId));
    QStringList ids;
    while (select->step())
        ids.append(select->text(0));
    return ids;
}

// A chain of one message without a given parent, so it goes below the current leaf and becomes the
// new leaf.
Result<Message> ConversationRepository::addMessage(Message message)
{
    // Copied out first: addChain takes the id by reference, and the message it came from is moved
    // away in the same call.
    const QString conversationId = message.conversationId;
    Result<QList<Message>> stored = addChain(conversationId, {std::move(message)}, std::nullopt);
    if (!stored.ok())
        return stored.error();
    return stored->first();
}

// The join accepts the recorded leaf only if that message still exists in this conversation;
// otherwise the highest seq wins. The message found may be an unfinished reply, which branch walks
// through without listing.
Result<QString> ConversationRepository::leafOf(const QString &conversationId)
{
    // The recorded leaf; a conversation without one (its messages written by other means) ends at its newest.
    auto leaf = m_db.prepare(QStringLiteral(
        "SELECT COALESCE((SELECT m.id FROM conversations c JOIN messages m ON m.id = c.current_leaf_id AND "
        "m.conversation_id = c.id WHERE c.id = ?), (SELECT id FROM messages WHERE conversation_id = ? ORDER BY seq "
        "DESC LIMIT 1))"));
    if (!leaf.ok())
        return leaf.error();
    leaf->bind(1, conversationId).bind(2, conversationId);
    // A SELECT without FROM gives exactly one row, NULL when there are no messages. Checking exec
    // keeps a database failure from passing for an empty conversation.
    if (auto stepped = leaf->exec(); !stepped.ok())
        return stepped.error();
    return leaf->text(0);
}

// No parent means below the current leaf, an empty one means a new first message, and an id means
// below that message. With a highest seq of 4 and leaf M, a chain of U and R is stored as U with
// seq 5 under M and R with seq 6 under U, and R becomes the leaf.
Result<QList<Message>> ConversationRepository::addChain(
    const QString &conversationId, QList<Message> chain, const std::optional<QString> &parent)
{
    // Reading the leaf and the next seq and inserting in one immediate transaction keeps a second writer of
    // the file from taking the same seq or the same leaf in between.
    auto stored = inImmediateTransaction(m_db, [&]() -> Result<void> {
        QString parentId;
        if (!parent) {
            Result<QString> leaf = leafOf(conversationId);
            if (!leaf.ok())
                return leaf.error();
            parentId = leaf.value();
        } else if (!parent->isEmpty()) {
            auto known = m_db.prepare(QStringLiteral("SELECT 1 FROM messages WHERE id = ? AND conversation_id = ?"));
            if (!known.ok())
                return known.error();
            known->bind(1, *parent).bind(2, conversationId);
            // The conversation is part of the lookup, so a message of another conversation cannot
            // become the parent and tie two trees together.
            if (!known->step())
                return notFound();
            parentId = *parent;
        }

        // Numbers run through the whole conversation, not through one branch, so a later version
        // has a higher seq than an earlier one. Without messages the first seq is 1.
        auto next = m_db.prepare(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM messages WHERE "
                                                "conversation_id = ?"));
        if (!next.ok())
            return next.error();
        next->bind(1, conversationId);
        if (auto stepped = next->exec(); !stepped.ok())
            return stepped.error();
        int seq = int(next->int64(0));
        next->finalize();

        // parentId passes from each message to the next, which makes the list a chain. Ids and
        // times already set are kept, so a caller can fix an id beforehand; conversation, parent
        // and seq are overwritten.
        for (Message &message : chain) {
            if (message.id.isEmpty())
                message.id = ids::uuidV4();
            if (message.createdAt.isEmpty())
                message.createdAt = timeutil::isoNowUtc();
            message.conversationId = conversationId;
            message.parentId = parentId;
            message.seq = seq++;
            if (auto inserted = insertMessageRow(m_db, message); !inserted.ok())
                return inserted;
            parentId = message.id;
        }

        // parentId now holds the last message's id. Recording it inside the transaction keeps the
        // leaf from naming a message whose insert was undone.
        auto leaf = m_db.prepare(QStringLiteral("UPDATE conversations SET current_leaf_id = ? WHERE id = ?"));
        if (!leaf.ok())
            return leaf.error();
        leaf->bind(1, parentId).bind(2, conversationId);
        return leaf->exec();
    });
    if (!stored.ok())
        return stored.error();

    // The conversation rises to the top of its owner's list; a failure here loses nothing.
    touch(conversationId);
    // The loop worked on this list itself, so the caller gets back the ids, parents, times and
    // seqs as stored.
    return chain;
}

// Fills in a message that already has its row. Parent, seq and role are not in the UPDATE, so the
// message keeps its place in the tree, while created_at is replaced by the time given.
Result<void> ConversationRepository::finishMessage(const Message &message)
{
    auto update = m_db.prepare(QStringLiteral(
        "UPDATE messages SET content = ?, reasoning = ?, model = ?, backend_model = ?, provider = ?, "
        "input_tokens = ?, output_tokens = ?, estimated = ?, tool_calls_json = ?, created_at = ?, status = ? "
        "WHERE id = ? AND conversation_id = ?"));
    if (!update.ok())
        return update.error();
    update->bind(1, message.content)
        .bind(2, message.reasoning)
        .bind(3, message.model)
        .bind(4, message.backendModel)
        .bind(5, message.provider)
        .bind(6, message.inputTokens)
        .bind(7, message.outputTokens)
        .bind(8, message.estimated ? 1 : 0)
        .bind(9, message.toolCallsJson)
        .bind(10, message.createdAt)
        .bind(11, message.status)
        .bind(12, message.id)
        .bind(13, message.conversationId);
    if (auto updated = update->exec(); !updated.ok())
        return updated;
    update->finalize();
    auto changes = m_db.prepare(QStringLiteral("SELECT changes()"));
    if (!changes.ok())
        return changes.error();
    // SQLite counts matched rows even when their values stay the same, so 0 means the row is gone,
    // for instance dropped while the reply was being written.
    if (!changes->step() || changes->int64(0) == 0)
        return notFound();
    touch(message.conversationId);
    return Result<void>::success();
}

// Takes one message out and closes the gap: with A, B, C in a row, dropping B puts C under A. When
// a first message goes, its children get a NULL parent and become first messages themselves.
Result<void> ConversationRepository::dropMessage(const QString &conversationId, const QString &id)
{
    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        Result<Message> dropped = message(conversationId, id);
        if (!dropped.ok())
            return dropped.error();
        // Read before anything changes, as both the children and the leaf are moved to this
        // parent. They move before the DELETE, so no row is left naming a deleted message.
        const QVariant parent = parentValue(dropped->parentId);
        auto adopt = m_db.prepare(
            QStringLiteral("UPDATE messages SET parent_id = ? WHERE conversation_id = ? AND parent_id = ?"));
        if (!adopt.ok())
            return adopt.error();
        adopt->bind(1, parent).bind(2, conversationId).bind(3, id);
        if (auto adopted = adopt->exec(); !adopted.ok())
            return adopted;
        // The extra condition on current_leaf_id leaves a leaf elsewhere in the tree alone. If the
        // dropped message was both leaf and first message, the leaf becomes NULL and leafOf falls
        // back to the newest message left.
        auto leaf = m_db.prepare(
            QStringLiteral("UPDATE conversations SET current_leaf_id = ? WHERE id = ? AND current_leaf_id = ?"));
        if (!leaf.ok())
            return leaf.error();
        leaf->bind(1, parent).bind(2, conversationId).bind(3, id);
        if (auto moved = leaf->exec(); !moved.ok())
            return moved;
        auto remove = m_db.prepare(QStringLiteral("DELETE FROM messages WHERE id = ? AND conversation_id = ?"));
        if (!remove.ok())
            return remove.error();
        remove->bind(1, id).bind(2, conversationId);
        return remove->exec();
    });
}

// Shows the branch through the chosen message by moving the leaf to that branch's end. It leaves
// updated_at alone, so looking at another version does not reorder the list.
Result<void> ConversationRepository::switchBranch(
    const QString &userId, const QString &conversationId, const QString &messageId)
{
    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        if (auto owned = get(userId, conversationId); !owned.ok())
            return owned.error();
        // Down from the chosen message, always to the newest child, until a message has none.
        auto leaf = m_db.prepare(QStringLiteral(
            "WITH RECURSIVE down(id, depth) AS ("
            " SELECT id, 0 FROM messages WHERE id = ? AND conversation_id = ?"
            " UNION ALL"
            " SELECT (SELECT c.id FROM messages c WHERE c.conversation_id = ? AND c.parent_id = down.id"
            " ORDER BY c.seq DESC LIMIT 1), down.depth + 1 FROM down WHERE down.id IS NOT NULL) "
            "SELECT id FROM down WHERE id IS NOT NULL ORDER BY depth DESC LIMIT 1"));
        if (!leaf.ok())
            return leaf.error();
        // If the chosen message has children with seq 6 and 8, the walk goes on from 8. Below the
        // last message the subquery gives NULL, which ends the recursion and is filtered out, so
        // the deepest row left is the leaf. An unknown messageId gives no starting row and ends in
        // notFound.
        leaf->bind(1, messageId).bind(2, conversationId).bind(3, conversationId);
        if (!leaf->step())
            return notFound();
        // The id is copied out before finalize, after which the statement has no row to read from.
        const QString leafId = leaf->text(0);
        leaf->finalize();
        auto update = m_db.prepare(
            QStringLiteral("UPDATE conversations SET current_leaf_id = ? WHERE id = ? AND user_id = ?"));
        if (!update.ok())
            return update.error();
        update->bind(1, leafId).bind(2, conversationId).bind(3, userId);
        return update->exec();
    });
}

// Works on all conversations at once and also removes replies still being written, whose
// finishMessage would then fail, so it belongs at a moment when none is under way.
Result<void> ConversationRepository::dropUnfinishedMessages()
{
    // An unfinished reply always answers a stored user message, so one step up leaves no unfinished parent.
    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        // The order matters: both updates look up the parent in the unfinished row, so the DELETE
        // comes last. If N follows the unfinished reply R to U, N moves under U, and a leaf on R
        // moves to U.
        return m_db.exec(QStringLiteral(
            "UPDATE messages SET parent_id = (SELECT u.parent_id FROM messages u WHERE u.id = messages.parent_id) "
            "WHERE parent_id IN (SELECT id FROM messages WHERE status = 'unfinished');"
            "UPDATE conversations SET current_leaf_id = (SELECT u.parent_id FROM messages u WHERE u.id = "
            "conversations.current_leaf_id) WHERE current_leaf_id IN (SELECT id FROM messages WHERE status = "
            "'unfinished');"
            "DELETE FROM messages WHERE status = 'unfinished';"));
    });
}

// Counts every row, so all versions and unfinished replies are included and the number can exceed
// the length of the branch shown. A database failure gives 0 as well, just like an empty
// conversation.
qint64 ConversationRepository::messageCount(const QString &conversationId)
{
    auto count = m_db.prepare(QStringLiteral("SELECT COUNT(*) FROM messages WHERE conversation_id = ?"));
    if (!count.ok())
        return 0;
    count->bind(1, conversationId);
    return count->step() ? count->int64(0) : 0;
}

// Goes by the lowest seq and ignores the current branch, so after an edit of the first message it
// still gives the earliest version. The result is empty both when there is no user message and
// when the query fails.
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
