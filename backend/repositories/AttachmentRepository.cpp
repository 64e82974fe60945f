// Statements on attachments; every one that reads or links on a user's behalf names the owner.
#include "repositories/AttachmentRepository.h"

#include "db/Database.h"
#include "repositories/Transaction.h"
#include "util/Ids.h"
#include "util/Time.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zinth {

namespace {

// Keeps uploaded files in the attachments table, where a NULL message_id marks a row as still
// unsent. add fills in an id and a time and leaves the insert to store; sendable later looks up
// the rows a user may send, and attach links or copies what sendable returned. Rows become objects
// in readAttachment by column position, so the SELECTs of sendable and ofMessages share one column
// order. attach and sweepUnsent learn how many rows they touched through changedRows, which has to
// run straight after the write it asks about.
Error notFound()
{
    return Error::fromCode(QStringLiteral("attachment_not_found"), QStringLiteral("Attachment not found"));
}

// Expects the columns id, message_id, user_id, name, type, size, text, created_at in this order.
// Without withText the text field is left at its default, so such an attachment must not be stored
// again as if it were whole.
Attachment readAttachment(const db::Statement &statement, bool withText)
{
    Attachment attachment;
    attachment.id = statement.text(0);
    attachment.messageId = statement.text(1);
    attachment.userId = statement.text(2);
    attachment.name = statement.text(3);
    attachment.type = statement.text(4);
    attachment.size = statement.int64(5);
    if (withText)
        attachment.text = statement.text(6);
    attachment.createdAt = statement.text(7);
    return attachment;
}

// SQLite's changes() reports the latest INSERT, UPDATE or DELETE of this connection, so another
// write in between would replace the count.
Result<qint64> changedRows(db::Database &db)
{
    auto changes = db.prepare(QStringLiteral("SELECT changes()"));
    if (!changes)
        return changes.error();
    if (!changes->step())
        return Error::fromCode(QStringLiteral("db_exec_failed"), changes->lastError());
    return changes->int64(0);
}

} // namespace

// Clears any message id the caller left in, so that a new upload starts unsent and only attach can
// give it to a message.
Result<Attachment> AttachmentRepository::add(Attachment attachment)
{
    attachment.id = ids::uuidV4();
    attachment.createdAt = timeutil::isoNowUtc();
    attachment.messageId.clear();
    if (const Result<void> stored = store(attachment); !stored)
        return stored.error();
    return attachment;
}

Result<void> AttachmentRepository::store(const Attachment &attachment)
{
    auto insert = m_db.prepare(QStringLiteral("INSERT INTO attachments (id, message_id, user_id, name, type, size, "
                                              "text, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!insert)
        return insert.error();
    // No message is bound as NULL, not as an empty string: sendable, attach and sweepUnsent all
    // test message_id IS NULL and would pass over an empty string.
    insert->bind(1, attachment.id)
        .bind(2, attachment.messageId.isEmpty() ? QVariant() : QVariant(attachment.messageId))
        .bind(3, attachment.userId)
        .bind(4, attachment.name)
        .bind(5, attachment.type)
        .bind(6, attachment.size)
        .bind(7, attachment.text)
        .bind(8, attachment.createdAt);
    return insert->exec();
}

// Runs one query per id, which keeps the order asked for, and gives up at the first id without a
// row. An id listed twice is also returned twice.
Result<QList<Attachment>> AttachmentRepository::sendable(
    const QString &userId, const QStringList &ids, const std::optional<MessagePlace> &edited)
{
    QList<Attachment> found;
    for (const QString &id : ids) {
        auto select = m_db.prepare(QStringLiteral(
            "SELECT a.id, a.message_id, a.user_id, a.name, a.type, a.size, a.text, a.created_at FROM attachments a "
            "WHERE a.id = ? AND a.user_id = ? AND (a.message_id IS NULL OR (? AND EXISTS (SELECT 1 FROM messages m "
            "WHERE m.id = a.message_id AND m.conversation_id = ? AND m.role = 'user' AND m.parent_id IS ?)))"));
        if (!select)
            return select.error();
        // Value 3 turns the EXISTS branch off when no edit is going on. For the first message of a
        // conversation value 5 is NULL, and the query compares it with IS because = NULL would
        // match nothing.
        select->bind(1, id)
            .bind(2, userId)
            .bind(3, edited ? 1 : 0)
            .bind(4, edited ? edited->conversationId : QString())
            .bind(5, edited && !edited->parentId.isEmpty() ? QVariant(edited->parentId) : QVariant());
        if (!select->step())
            return notFound();
        found.append(readAttachment(*select, true));
    }
    return found;
}

Result<void> AttachmentRepository::attach(
    const QString &messageId, const QString &userId, const QList<Attachment> &files)
{
    // One by one inside one transaction: an upload that another message took meanwhile, or a file whose
    // message went, undoes all.
    return inImmediateTransaction(m_db, [&]() -> Result<void> {
        for (const Attachment &file : files) {
            Result<void> done = Result<void>::success();
            if (file.messageId.isEmpty()) {
                auto update = m_db.prepare(QStringLiteral(
                    "UPDATE attachments SET message_id = ? WHERE id = ? AND user_id = ? AND message_id IS NULL"));
                if (!update)
                    return update.error();
                update->bind(1, messageId).bind(2, file.id).bind(3, userId);
                done = update->exec();
            } else {
                // The copy keeps the upload time, so the new version lists its files in upload order too.
                auto copy = m_db.prepare(QStringLiteral(
                    "INSERT INTO attachments (id, message_id, user_id, name, type, size, text, created_at) "
                    "SELECT ?, ?, user_id, name, type, size, text, created_at FROM attachments "
                    "WHERE id = ? AND user_id = ? AND message_id = ?"));
                if (!copy)
                    return copy.error();
                copy->bind(1, ids::uuidV4())
                    .bind(2, messageId)
                    .bind(3, file.id)
                    .bind(4, userId)
                    .bind(5, file.messageId);
                done = copy->exec();
            }
            if (!done)
                return done;
            const Result<qint64> changed = changedRows(m_db);
            if (!changed)
                return changed.error();
            // Each id matches one row at most, so anything but 1 means the file is no longer as
            // sendable saw it. With the same unsent file listed twice, the first update changes 1
            // row and the second 0, and the whole call fails.
            if (*changed != 1)
                return notFound();
        }
        return Result<void>::success();
    });
}

// A message without attachments gets no key in the result, so callers have to look it up with a
// default.
Result<QHash<QString, QList<Attachment>>> AttachmentRepository::ofMessages(
    const QStringList &messageIds, bool withText)
{
    QHash<QString, QList<Attachment>> byMessage;
    if (messageIds.isEmpty())
        return byMessage;
    // One statement for all the messages: their ids travel as one JSON array.
    auto select = m_db.prepare(QStringLiteral(
        "SELECT id, message_id, user_id, name, type, size, CASE WHEN ? THEN text ELSE '' END, created_at "
        "FROM attachments WHERE message_id IN (SELECT value FROM json_each(?)) ORDER BY created_at, rowid"));
    if (!select)
        return select.error();
    select->bind(1, withText ? 1 : 0).bind(2, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(messageIds))
                                                        .toJson(QJsonDocument::Compact)));
    // Rows come sorted by time over all messages together, and appending keeps that order within
    // each list; rowid settles equal times.
    while (select->step()) {
        const Attachment attachment = readAttachment(*select, withText);
        byMessage[attachment.messageId].append(attachment);
    }
    return byMessage;
}

// The times are compared as text, so cutoff must have the same format as the stored created_at. A
// row exactly at the cutoff stays.
Result<qint64> AttachmentRepository::sweepUnsent(const QString &cutoff)
{
    auto remove = m_db.prepare(QStringLiteral("DELETE FROM attachments WHERE message_id IS NULL AND created_at < ?"));
    if (!remove)
        return remove.error();
    remove->bind(1, cutoff);
    if (const Result<void> done = remove->exec(); !done)
        return done.error();
    return changedRows(m_db);
}

} // namespace zinth
