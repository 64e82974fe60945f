// File sorting and text extraction for attachments; PDFs are read with Poppler.
#include "services/AttachmentText.h"

#include <QStringDecoder>

#include <poppler-qt6.h>

#include <memory>

namespace zinth {

namespace {

// RIFF is a container shared with other formats such as WAV, so the "WEBP" tag at bytes 8 to 11
// must match as well.
bool isImage(const QString &type, const QByteArray &bytes)
{
    // The type a client names may be missing or generic, so the common image signatures count as well.
    return type.startsWith(u"image/") || bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.startsWith("\xff\xd8\xff")
        || bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")
        || (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP");
}

bool isPdf(const QString &type, const QByteArray &bytes)
{
    // Either sign is enough: a PDF declared as text/plain still goes to Poppler.
    return type == u"application/pdf" || bytes.startsWith("%PDF-");
}

Result<QString> boundText(QString text)
{
    // Measured in UTF-8 bytes, not in QChars: "ş" is one QChar but counts as two. Text of exactly
    // the limit passes.
    if (text.toUtf8().size() > maxAttachmentTextBytes)
        return Error::fromCode(QStringLiteral("text_too_large"), QStringLiteral("The file's text is larger than 512 KiB"));
    return text;
}

// The type without parameters and in lower case, e.g. "text/markdown; charset=utf-8" gives "text/markdown".
QString bareType(const QString &declared)
{
    return declared.section(u';', 0, 0).trimmed().toLower();
}

} // namespace

Result<AttachmentText> readAttachmentText(const QString &declaredType, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return Error::fromCode(QStringLiteral("empty_file"), QStringLiteral("The file is empty"));
    const QString type = bareType(declaredType);
    // Tested before decoding, so an image gets its own reason instead of "not_text".
    if (isImage(type, bytes))
        return Error::fromCode(QStringLiteral("unsupported_type"),
            QStringLiteral("Images cannot be attached: the model reads text only"));
    AttachmentText read;
    if (isPdf(type, bytes)) {
        // Set whatever type was declared; the text stays empty until the caller runs
        // extractPdfText.
        read.type = QStringLiteral("application/pdf");
        read.pdf = true;
        return read;
    }

    // Stateless makes a multi-byte sequence cut off at the end of the file an error, instead of
    // holding it back for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // NUL is valid UTF-8, so the decoder does not report it and the bytes are searched separately.
    if (decoder.hasError() || bytes.contains('\0'))
        return Error::fromCode(
            QStringLiteral("not_text"), QStringLiteral("The file is not text: it is binary or not valid UTF-8"));
    Result<QString> bounded = boundText(std::move(text));
    if (!bounded)
        return bounded.error();
    read.text = bounded.value();
    read.type = type.isEmpty() || type == u"application/octet-stream" ? QStringLiteral("text/plain") : type;
    return read;
}

Result<QString> extractPdfText(const QByteArray &bytes)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    // A locked document loads but needs a password, so it is refused like one that fails to load.
    if (!document || document->isLocked())
        return Error::fromCode(QStringLiteral("pdf_unreadable"), QStringLiteral("The PDF cannot be read"));
    QStringList pages;
    bool anyText = false;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        // A null rectangle selects the whole page; a page that cannot be loaded counts as empty
        // and does not fail the document.
        const QString text = page ? page->text(QRectF()).trimmed() : QString();
        anyText = anyText || !text.isEmpty();
        // Empty pages are kept: "A", "" and "B" join to "A", four newlines, "B".
        pages.append(text);
    }
    if (!anyText)
        return Error::fromCode(QStringLiteral("pdf_no_text"),
            QStringLiteral("The PDF has no text that can be extracted (a scan or only images)"));
    // The limit applies to the joined text, separators included.
    return boundText(pages.join(QStringLiteral("\n\n")));
}

} // namespace zinth
