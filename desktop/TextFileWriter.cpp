// Saving a text the interface made (CSV exports) to a file the user chose.
#include "TextFileWriter.h"

#include <QtCore/QCoreApplication>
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
