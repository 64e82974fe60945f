// What a file given with a message reads as: its UTF-8 text, or the text of a PDF's pages; everything else is
// refused with the reason.
#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace zinth {

// The largest file taken, in bytes, and the most text it may give.
constexpr qint64 maxAttachmentBytes = 1024 * 1024;
constexpr qint64 maxAttachmentTextBytes = 512 * 1024;
// The most files one message carries.
constexpr qsizetype maxAttachmentsPerMessage = 5;

struct AttachmentText {
    // The media type it is stored under: the given one without parameters, "application/pdf" for a PDF,
    // "text/plain" when none or a generic one was given.
    QString type;
    QString text;
    bool pdf = false;
};

// Sorts the file by its type and first bytes: images are refused ("unsupported_type"), a PDF is marked for
// extractPdfText, anything else must be UTF-8 text without NUL characters ("not_text"). Empty files are
// refused ("empty_file"), as is text over maxAttachmentTextBytes ("text_too_large").
Result<AttachmentText> readAttachmentText(const QString &declaredType, const QByteArray &bytes);

// The text of every page of the PDF, pages separated by a blank line; "pdf_unreadable" for a broken or
// locked file, "pdf_no_text" when no page has text, "text_too_large" past maxAttachmentTextBytes.
// Safe to run on any thread.
Result<QString> extractPdfText(const QByteArray &bytes);

} // namespace zinth
