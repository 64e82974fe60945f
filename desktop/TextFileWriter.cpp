// Saving a text the interface made to a file the user chose, and reading one back.
#include "TextFileWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtQml/QQmlEngine>

QString TextFileWriter::write(const QUrl &fileUrl, const QString &text) const
{
    if (!fileUrl.isLocalFile())
        return QStringLiteral("not a local file: %1").arg(fileUrl.toString());
    // Written beside the target and renamed over it, so a failed write leaves the old file whole.
    QSaveFile file(fileUrl.toLocalFile());
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(text.toUtf8());
    if (!file.commit())
        return file.errorString();
    return {};
}

QVariantMap TextFileWriter::read(const QUrl &fileUrl, qint64 maxBytes) const
{
    const auto failure = [](const QString &reason) {
        return QVariantMap {{QStringLiteral("text"), QString()}, {QStringLiteral("error"), reason}};
    };
    if (!fileUrl.isLocalFile())
        return failure(QStringLiteral("not a local file: %1").arg(fileUrl.toString()));
    QFile file(fileUrl.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return failure(file.errorString());
    if (file.size() > maxBytes)
        return failure(QStringLiteral("larger than %1 MiB").arg(maxBytes / (1024 * 1024)));
    return QVariantMap {
        {QStringLiteral("text"), QString::fromUtf8(file.readAll())}, {QStringLiteral("error"), QString()}};
}

namespace {

// The interface reaches the writer as the singleton TextFiles of "Zinth.Files", in the program and
// in every test that links the interface's resources.
void registerTextFileWriter()
{
    qmlRegisterSingletonType<TextFileWriter>("Zinth.Files", 1, 0, "TextFiles",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new TextFileWriter; });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerTextFileWriter)
