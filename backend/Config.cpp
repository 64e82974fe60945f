// Loading and validation of the backend's settings.
#include "Config.h"

#include "util/Email.h"

#include <QDebug>
#include <QFileInfo>
#include <QSettings>

namespace zinth {

namespace {

// Builds the backend's settings in layers and checks the result on request. loadConfig starts from
// the defaults in the structs, lets one settings file overwrite them, then lets the environment
// overwrite that, so the order of the two calls decides which source wins. The file beside the
// executable is preferred, and the path in the working directory is returned even if nothing is
// there, so the caller tests for it. Loading never fails on a bad value; Config::validate is a
// separate step that loadConfig does not run.
QString chooseSettingsFile(const QString &executableDir, const QString &workingDir)
{
    const QString besideExecutable = executableDir + QStringLiteral("/config/zinth.conf");
    if (QFileInfo::exists(besideExecutable))
        return besideExecutable;
    return workingDir + QStringLiteral("/config/zinth.conf");
}

// A text value is false when empty, "0" or "false" in any case; anything else is true.
bool readSwitch(const QSettings &settings, const QString &key, bool fallback)
{
    // A missing key and an empty one differ: without auth/allow_dev_auth the fallback true
    // applies, while the key with nothing after the equals sign reads as false.
    if (!settings.contains(key))
        return fallback;
    const QString text = settings.value(key).toString();
    return !(
        text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// Every plain assignment here replaces the struct's default, so once a file exists the fallbacks
// below apply and a default changed in Config.h must be changed here too.
void readSettingsFile(const QString &path, Config &config, quint16 &port)
{
    const QSettings settings(path, QSettings::IniFormat);
    // The fallback serves only a missing key; a key present with an empty value yields empty text.
    const auto text = [&](const char *key, const QString &fallback) {
        return settings.value(QLatin1String(key), fallback).toString();
    };

    config.databasePath = text("database/path", QStringLiteral("zinth.db"));
    config.sessionSecret = text("session/secret", QString());
    // Text that is no number converts to 0, not to the fallback of 30; for the token quotas below,
    // such a 0 is then refused by validate().
    config.sessionExpiryDays = settings.value(QStringLiteral("session/expiry_days"), 30).toInt();
    config.monthlyUserTokens = settings.value(QStringLiteral("quota/monthly_user_tokens"), 2500000).toLongLong();
    config.globalMonthlyTokens
        = settings.value(QStringLiteral("quota/global_monthly_tokens"), qint64(500000000)).toLongLong();
    config.warnRatio = settings.value(QStringLiteral("quota/warn_ratio"), 0.8).toDouble();
    config.allowDevAuth = readSwitch(settings, QStringLiteral("auth/allow_dev_auth"), true);
    // An unquoted value with commas is read by QSettings as a list, which reads as empty text here.
    QStringList refusedAdminEmails;
    // Empty parts are skipped, so a trailing comma adds no blank address to the refused ones.
    config.adminEmails = canonicalEmailList(
        settings.value(QStringLiteral("auth/admin_emails")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts),
        &refusedAdminEmails);
    for (const QString &refused : refusedAdminEmails)
        qWarning() << "auth/admin_emails: not a valid address, left out:" << refused;
    config.ambrelBaseUrl = text("ambrel/base_url", QStringLiteral("http://127.0.0.1:31415"));
    config.ambrelApiKey = text("ambrel/api_key", QString());
    config.googleClientId = text("google/client_id", QString());
    config.googleClientSecret = text("google/client_secret", QString());
    config.googleRedirectUri = text("google/redirect_uri", QString());
    config.googleOAuthBaseUrl = text("google/oauth_base_url", QStringLiteral("https://oauth2.googleapis.com"));
    config.firebaseApiKey = text("firebase/api_key", QString()).trimmed();
    config.firebaseAuthDomain = text("firebase/auth_domain", QString()).trimmed();
    config.firebaseProjectId = text("firebase/project_id", QString()).trimmed();
    port = quint16(settings.value(QStringLiteral("server/port"), 8080).toUInt() & 0xFFFF);
    // A value that is not a positive number keeps the five minutes.
    const int sweepMs = settings.value(QStringLiteral("testing/reservation_sweep_ms")).toInt();
    if (sweepMs > 0)
        config.reservationSweepMs = sweepMs;
    // Missing, unreadable and negative values all fail the test for a positive number and leave
    // the struct's default, as do the three settings below.
    const int streamLimitMs = settings.value(QStringLiteral("testing/gateway_stream_timeout_ms")).toInt();
    if (streamLimitMs > 0)
        config.gatewayStreamTimeoutMs = streamLimitMs;
    if (const int headMs = settings.value(QStringLiteral("testing/request_head_timeout_ms")).toInt(); headMs > 0)
        config.requestHeadTimeoutMs = headMs;
    if (const int idleMs = settings.value(QStringLiteral("testing/idle_connection_timeout_ms")).toInt(); idleMs > 0)
        config.idleConnectionTimeoutMs = idleMs;
    if (const int connections = settings.value(QStringLiteral("testing/max_connections")).toInt(); connections > 0)
        config.maxConnections = connections;
}

void applyEnvironment(Config &config, quint16 &port)
{
    const auto override = [](const char *name, QString &target) {
        // Tests for being set, not for having text: a variable set to nothing clears the value
        // from the file.
        if (qEnvironmentVariableIsSet(name))
            target = qEnvironmentVariable(name);
    };
    override("ZINTH_FIREBASE_API_KEY", config.firebaseApiKey);
    override("ZINTH_FIREBASE_AUTH_DOMAIN", config.firebaseAuthDomain);
    override("ZINTH_FIREBASE_PROJECT_ID", config.firebaseProjectId);

    bool ok = false;
    // Base 0 accepts prefixes: 0x1F90 gives 8080, and a leading 0 means octal. An unset or
    // unreadable PORT leaves ok false and the port as it was.
    const qlonglong value = qEnvironmentVariable("PORT").toLongLong(&ok, 0);
    // Only the low 16 bits count: 70000 becomes 4464, while 65536 leaves 0 and is ignored.
    if (ok && (value & 0xFFFF) != 0)
        port = quint16(value & 0xFFFF);
}

} // namespace

LoadedConfig loadConfig(const QString &executableDir, const QString &workingDir)
{
    LoadedConfig loaded;
    const QString path = chooseSettingsFile(executableDir, workingDir);
    if (QFileInfo::exists(path)) {
        readSettingsFile(path, loaded.config, loaded.port);
        loaded.settingsFile = path;
    }
    // Runs even when no settings file was found.
    applyEnvironment(loaded.config, loaded.port);
    return loaded;
}

// Stops at the first broken rule, so one call reports one problem.
Result<void> Config::validate() const
{
    const auto invalid = [](const char *message) {
        return Result<void>::failure(QStringLiteral("config_invalid"), QString::fromLatin1(message));
    };
    if (sessionSecret.size() < 32)
        return invalid("ZINTH_SESSION_SECRET must be at least 32 characters of entropy");
    if (monthlyUserTokens <= 0)
        return invalid("ZINTH_MONTHLY_USER_TOKENS must be positive");
    // Equal limits pass; the check above has already made the per-user value positive.
    if (globalMonthlyTokens < monthlyUserTokens)
        return invalid("ZINTH_GLOBAL_MONTHLY_TOKENS must be >= the per-user allowance");
    // Written as a negated range so that NaN, which fails every comparison, is refused along with
    // 0 and 1 themselves.
    if (!(warnRatio > 0.0 && warnRatio < 1.0))
        return invalid("ZINTH_QUOTA_WARN_RATIO must be between 0 and 1");
    return {};
}

} // namespace zinth
