// Checks an upload, reads its text and stores it unsent.
#include "services/AttachmentService.h"

#include "services/AttachmentText.h"
#include "util/Time.h"

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace zinth {

namespace {

// Compared with QString::size(), so it counts UTF-16 units of the cleaned name, not bytes; exactly
// 255 still passes.
constexpr qsizetype maxNameLength = 255;

// A PDF's text is extracted on a pool thread, so a large document does not hold up other requests.
QFuture<Result<QString>> extractPdfTextOffLoop(const QByteArray &bytes)
{
    // QPromise is move-only. Sharing it lets the lambda be copied and keeps the promise alive
    // until the pool thread has finished it.
    auto promise = std::make_shared<QPromise<Result<QString>>>();
    QFuture<Result<QString>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes] {
        promise->addResult(extractPdfText(bytes));
        promise->finish();
    });
    return future;
}

} // namespace

QString attachmentName(const QString &given)
{
    // Cutting at both separators makes "docs/a.txt" and "C:\docs\a.txt" give "a.txt"; a name
    // ending in a separator becomes empty, which upload refuses.
    QString name = given.section(u'/', -1).section(u'\\', -1);
    // Removed before trimming, so spaces that a trailing control character was shielding are
    // trimmed too.
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return name.trimmed();
}

AttachmentService::AttachmentService(db::Database &database)
    : m_attachments(database)
{
}

// The parameters are taken by value because the coroutine uses them after co_await, when a
// caller's references could already dangle.
QCoro::Task<Result<Attachment>> AttachmentService::upload(
    QString userId, QString name, QString type, QByteArray bytes)
{
    name = attachmentName(name);
    if (name.isEmpty())
        co_return Error::fromCode(QStringLiteral("invalid_request"),
            QStringLiteral("A file name is required (query parameter \"name\")"));
    if (name.size() > maxNameLength)
        co_return Error::fromCode(
            QStringLiteral("invalid_request"), QStringLiteral("The file name is longer than 255 characters"));
    if (bytes.size() > maxAttachmentBytes)
        co_return Error::fromCode(QStringLiteral("file_too_large"), QStringLiteral("The file is larger than 1 MiB"));

    Result<AttachmentText> read = readAttachmentText(type, bytes);
    if (!read)
        co_return read.error();
    // Only a PDF comes back without its text; other files were fully decoded and bounded by
    // readAttachmentText.
    if (read->pdf) {
        const Result<QString> extracted = co_await extractPdfTextOffLoop(bytes);
        if (!extracted)
            co_return extracted.error();
        read->text = extracted.value();
    }

    Attachment attachment;
    attachment.userId = userId;
    attachment.name = name;
    attachment.type = read->type;
    // The size of the upload itself, which for a PDF differs from the length of the extracted
    // text.
    attachment.size = bytes.size();
    attachment.text = read->text;
    co_return m_attachments.add(attachment);
}

Result<qint64> AttachmentService::sweepUnsent()
{
    // At noon UTC the cutoff is noon UTC of the day before.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-unsentAttachmentLifetimeSeconds);
    return m_attachments.sweepUnsent(timeutil::iso(cutoff));
}

} // namespace zinth
