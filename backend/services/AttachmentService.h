// Uploads of files to be sent with a message: checked, read as text (a PDF on a worker thread) and stored
// unsent; and the sweep of uploads never sent.
#pragma once

#include "Models.h"
#include "Result.h"
#include "repositories/AttachmentRepository.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace zinth {

namespace db {
class Database;
}

// An upload not sent with a message within this many seconds is swept.
constexpr qint64 unsentAttachmentLifetimeSeconds = 24 * 60 * 60;

class AttachmentService {
public:
    explicit AttachmentService(db::Database &database);

    // Refused, with nothing stored, for a name that is empty or too long, a file over 1 MiB and every refusal
    // of readAttachmentText and extractPdfText.
    QCoro::Task<Result<Attachment>> upload(QString userId, QString name, QString type, QByteArray bytes);
    // Deletes the uploads older than unsentAttachmentLifetimeSeconds that no message took; gives how many.
    Result<qint64> sweepUnsent();

private:
    AttachmentRepository m_attachments;
};

// The name a file is stored under: its last path element, trimmed, without control characters; empty when
// nothing is left.
QString attachmentName(const QString &given);

} // namespace zinth
