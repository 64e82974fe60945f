// Reading attached files and the files on the clipboard.
#include "LocalFileReader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QMimeDatabase>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>

// Gives QML local files as plain maps and URL lists: filesIn and clipboardFiles yield file URLs,
// and read turns such a URL into name, size, type and bytes. The class holds no state, so calls
// may come in any order. Trouble shows in the result, as an "error" entry or an empty list. The
// registration at the end runs while the application object is constructed, so the singleton
// exists before QML loads.
QVariantMap LocalFileReader::read(const QUrl &fileUrl, qint64 maxBytes) const
{
    const QFileInfo info(fileUrl.isLocalFile() ? fileUrl.toLocalFile() : fileUrl.toString());
    QVariantMap result {{QStringLiteral("name"), info.fileName()}, {QStringLiteral("size"), info.size()}};
    if (info.isDir()) {
        result.insert(QStringLiteral("error"), QStringLiteral("directory"));
        return result;
    }
    // A file over the bound is not read at all: the backend would refuse it anyway.
    if (info.size() > maxBytes) {
        result.insert(QStringLiteral("error"), QStringLiteral("too_large"));
        return result;
    }
    QFile file(info.filePath());
    // A missing file has size 0 and so ends here as "unreadable". The local test stands before
    // open() so that the text of a non-local URL is never opened as a path.
    if (!fileUrl.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
        result.insert(QStringLiteral("error"), QStringLiteral("unreadable"));
        return result;
    }
    // Asking for one byte more reveals a file that grew after the size check: with maxBytes 10, 11
    // bytes mean too large and 10 still fit.
    const QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes) {
        result.insert(QStringLiteral("error"), QStringLiteral("too_large"));
        return result;
    }
    result.insert(QStringLiteral("size"), data.size());
    result.insert(QStringLiteral("type"), QMimeDatabase().mimeTypeForFileNameAndData(info.fileName(), data).name());
    result.insert(QStringLiteral("data"), data);
    return result;
}

QVariantList LocalFileReader::filesIn(const QUrl &folderUrl) const
{
    QVariantList files;
    if (!folderUrl.isLocalFile())
        return files;
    const QFileInfoList entries = QDir(folderUrl.toLocalFile()).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &entry : entries)
        files.append(QUrl::fromLocalFile(entry.filePath()));
    return files;
}

QVariantList LocalFileReader::clipboardFiles() const
{
    QVariantList files;
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    return files;
}

bool LocalFileReader::clipboardHasImage() const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    // URLs win over a picture when the clipboard offers both.
    return mime && mime->hasImage() && !mime->hasUrls();
}

namespace {

// Reached as the singleton LocalFiles of "Zinth.Files", like the text file writer.
void registerLocalFileReader()
{
    qmlRegisterSingletonType<LocalFileReader>("Zinth.Files", 1, 0, "LocalFiles",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new LocalFileReader; });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerLocalFileReader)
