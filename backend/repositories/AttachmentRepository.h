// Statements on attachments: an upload waits unsent until a message of its owner takes it.
#pragma once

#include "Models.h"
#include "Result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace zinth {

namespace db {
class Database;
}

class AttachmentRepository {
public:
    explicit AttachmentRepository(db::Database &db)
        : m_db(db)
    {
    }

    // Stores a new, unsent attachment; fills its id and createdAt.
    Result<Attachment> add(Attachment attachment);
    // Stores an attachment that already belongs to its message, every field as given (an import's, inside the
    // import's transaction).
    Result<void> addSent(const Attachment &attachment);
    // The unsent attachments `ids` of `userId`, in the order asked; "attachment_not_found" when one of them
    // is missing, someone else's or already sent.
    Result<QList<Attachment>> unsent(const QString &userId, const QStringList &ids);
    // Gives the unsent attachments `ids` of `userId` to the message, all or none.
    Result<void> link(const QString &messageId, const QString &userId, const QStringList &ids);
    // The attachments of each of the messages, by message id, in upload order; with their text on request.
    Result<QHash<QString, QList<Attachment>>> ofMessages(const QStringList &messageIds, bool withText);
    // Deletes the attachments never sent that were uploaded before `cutoff` (a timestamp); gives how many.
    Result<qint64> sweepUnsent(const QString &cutoff);

private:
    db::Database &m_db;
};

} // namespace zinth
