// Export of one conversation (Markdown or JSON with every version) or of all of a user's data, and the import
// of such a JSON document as new conversations.
#pragma once

#include "Models.h"
#include "Result.h"
#include "repositories/ArchiveRepository.h"
#include "repositories/ConversationRepository.h"
#include "repositories/UsageRepository.h"
#include "services/OffLoop.h"
#include "util/Quota.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <type_traits>
#include <utility>

namespace zinth {

// The "format" of the two documents the export writes and the import reads.
inline const QString conversationDocumentFormat = QStringLiteral("zinth.conversation");
inline const QString userDocumentFormat = QStringLiteral("zinth.export");

struct ImportSummary {
    // The new ids, in the document's order.
    QStringList conversationIds;
    qint64 messages = 0;
    // The files of those messages, stored as new ones of the importing user.
    qint64 attachments = 0;

    QJsonObject toJson() const;
};

class ArchiveService {
public:
    // With `reads`, offLoop runs its reads on those workers; without, on `db` at once.
    ArchiveService(db::Database &db, const QuotaPolicy &quota, db::ReadPool *reads = nullptr);

    // Runs `read(ArchiveService &)` on a read worker, with a service over that worker's read-only connection, so
    // writing a large export holds no other request up. For the exports only: the import writes.
    template <typename Read> auto offLoop(Read read) -> QCoro::Task<std::invoke_result_t<Read, ArchiveService &>>
    {
        return readOffLoop(
            m_reads, *this, [quota = m_quota](db::Database &connection) { return ArchiveService(connection, quota); },
            std::move(read));
    }

    // "conversation_not_found" unless the conversation is userId's.
    Result<QString> conversationMarkdown(const QString &userId, const QString &conversationId);
    Result<QJsonObject> conversationDocument(const QString &userId, const QString &conversationId);
    // The profile, every conversation with every version, and the current month's usage.
    Result<QJsonObject> userDocument(const User &user);
    // Either document; new conversations with new ids for userId, nothing existing touched. "invalid_request"
    // names the first problem, and then nothing is stored.
    Result<ImportSummary> importDocument(const QString &userId, const QByteArray &body);

private:
    Result<ArchivedConversation> readOwn(const QString &userId, const QString &conversationId);

    QuotaPolicy m_quota;
    db::ReadPool *m_reads;
    ConversationRepository m_conversations;
    ArchiveRepository m_archive;
    UsageRepository m_usage;
};

// The conversation's JSON form in both documents.
QJsonObject archivedConversationJson(const ArchivedConversation &archived);
// The readable form: title, instructions, then the current branch with roles, times and the text as written,
// each message followed by its files (name, size, fenced text).
QString archivedConversationMarkdown(const ArchivedConversation &archived);
// Reads a document into conversations with fresh ids (parents and leaf mapped to them); "invalid_request"
// names the first problem.
Result<QList<ArchivedConversation>> conversationsFromDocument(const QByteArray &body);

} // namespace zinth
