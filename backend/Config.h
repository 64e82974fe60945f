// Settings read once at start from built-in defaults, config/zinth.conf and a few environment variables.
#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>

namespace zinth {

struct Config {
    QString databasePath = QStringLiteral("zinth.db");
    QString sessionSecret;
    int sessionExpiryDays = 30;
    qint64 monthlyUserTokens = 2500000;
    qint64 globalMonthlyTokens = 500000000;
    double warnRatio = 0.8;
    bool allowDevAuth = true;
    QStringList adminEmails;
    QString ambrelBaseUrl = QStringLiteral("http://127.0.0.1:31415");
    QString ambrelApiKey;
    QString googleClientId;
    QString googleClientSecret;
    QString googleRedirectUri = QStringLiteral("http://127.0.0.1:8787/api/v1/auth/google/callback");
    // Scheme and host of Google's OAuth service; tests point it at a local fake.
    QString googleOAuthBaseUrl = QStringLiteral("https://oauth2.googleapis.com");
    QString firebaseApiKey;
    QString firebaseAuthDomain;
    QString firebaseProjectId;
    // How often the running backend clears stale reservations; only tests shorten it.
    int reservationSweepMs = 5 * 60 * 1000;
    // How long one streamed gateway attempt may run; only tests shorten it.
    int gatewayStreamTimeoutMs = 300000;
    // How long a request head may take to arrive, and an idle connection may stay open; only tests shorten them.
    int requestHeadTimeoutMs = 10000;
    int idleConnectionTimeoutMs = 60000;
    // Connections open at once; 0 takes the open-files limit less a margin. Only tests set it.
    int maxConnections = 0;

    Result<void> validate() const;
};

struct LoadedConfig {
    Config config;
    quint16 port = 8080;
    // The settings file that was read, or empty when none exists.
    QString settingsFile;
};

// Defaults, then the settings file beside the executable (or else in the working directory), then the
// environment variables.
LoadedConfig loadConfig(const QString &executableDir, const QString &workingDir);

} // namespace zinth
