// Fuzz target: the settings reader and the check of what it read, on any settings file.
#include "Config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Never destroyed: global objects of the Qt libraries still use it while the process exits.
    new QCoreApplication(*argc, *argv);
    // Environment values would replace what the file says.
    for (const char *name :
        {"PORT", "ZINTH_FIREBASE_API_KEY", "ZINTH_FIREBASE_AUTH_DOMAIN", "ZINTH_FIREBASE_PROJECT_ID"})
        qunsetenv(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir executableDir;
    static QTemporaryDir workingDir;
    static const bool made = QDir(executableDir.path()).mkpath(QStringLiteral("config"));
    if (!made)
        std::abort();
    QFile file(executableDir.filePath(QStringLiteral("config/zinth.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    const zinth::LoadedConfig loaded = zinth::loadConfig(executableDir.path(), workingDir.path());
    if (loaded.settingsFile.isEmpty())
        std::abort();
    const zinth::Result<void> valid = loaded.config.validate();
    if (!valid.ok() && valid.error().message.isEmpty())
        std::abort();
    return 0;
}
