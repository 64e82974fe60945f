// Statements on attachments: an upload waits unsent until a message of its owner takes it.
#pragma once

#include "Models.h"
#include "Result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zinth {

namespace db {
class Database;
}

// Where a user message is stored: its conversation and its parent (empty for a first message).
struct MessagePlace {
    QString conversationId;
    QString parentId;
};

class AttachmentRepository {
public:
    explicit AttachmentRepository(db::Database &db)
        : m_db(db)
    {
    }

    // Stores a new, unsent attachment; fills its id and createdAt.
    Result<Attachment> add(Attachment attachment);
    // Stores an attachment with every field as given, an empty message id as not sent yet (an import's files
    // belong to their message already and go in inside the import's transaction).
    Result<void> store(const Attachment &attachment);
    // The attachments `ids` of `userId`, in the order asked, with their text: unsent uploads and, where
    // `edited` is given, the files of the user messages already at that place (earlier versions of the message
    // an edit stores there); "attachment_not_found" when one of them is missing, someone else's or sent
    // anywhere else.
    Result<QList<Attachment>> sendable(
        const QString &userId, const QStringList &ids, const std::optional<MessagePlace> &edited);
    // Gives `files` (as sendable found them) to the message, all or none: an unsent upload is linked, a file
    // of an earlier version is copied under a new id and stays with its own message as well.
    Result<void> attach(const QString &messageId, const QString &userId, const QList<Attachment> &files);
    // The attachments of each of the messages, by message id, in upload order; with their text on request.
    Result<QHash<QString, QList<Attachment>>> ofMessages(const QStringList &messageIds, bool withText);
    // Deletes the attachments never sent that were uploaded before `cutoff` (a timestamp); gives how many.
    Result<qint64> sweepUnsent(const QString &cutoff);

private:
    db::Database &m_db;
};

} // namespace zinth
