// Reads of whole conversations (every version of every message) for exports, and the one transaction that
// stores an import.
#pragma once

#include "Models.h"
#include "Result.h"

#include <QList>
#include <QString>

namespace zinth {

namespace db {
class Database;
}

// A conversation with all of its messages, parents before their children.
struct ArchivedConversation {
    Conversation conversation;
    // The last message of the branch the conversation shows; empty when it has none.
    QString currentLeafId;
    QList<Message> messages;
};

class ArchiveRepository {
public:
    explicit ArchiveRepository(db::Database &db)
        : m_db(db)
    {
    }

    // Every stored message (replies still being written left out) in seq order with its attachments, text
    // included, and the current leaf.
    Result<ArchivedConversation> read(const Conversation &conversation);
    // All of the user's conversations, archived ones too, newest activity first.
    Result<QList<Conversation>> conversationsOf(const QString &userId);
    // Stores every conversation for userId as given (ids, parents, the leaf and the attachments' ids already the
    // new ones; the attachments become userId's), in one transaction: all of them or, on any failure, none.
    Result<void> store(const QString &userId, const QList<ArchivedConversation> &conversations);

private:
    Result<void> storeOne(const QString &userId, const ArchivedConversation &archived);

    db::Database &m_db;
};

} // namespace zinth
