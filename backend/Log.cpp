// Structured log writer: redaction, reserved keys, one locked write per line.
#include "Log.h"

#include "util/Time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>

#include <cstdio>

namespace zinth::log {

namespace {

// Fixed for the whole run: no setting changes it.
constexpr Level threshold = Level::info;

// Shared by all threads that log, so that two lines cannot mix on standard error.
QMutex writeLock;

const QRegularExpression &credentialKey()
{
    // Compiled once, on first use. The anchors make the whole key match: "apiKey", "API_KEY" and
    // "api-key" are credentials, "status_code" is not.
    static const QRegularExpression pattern(
        QStringLiteral("^(authorization|api[_-]?key|access[_-]?token|refresh[_-]?token|id[_-]?token|"
                       "session[_-]?token|secret|client[_-]?secret|password|passwd|cookie|set-cookie|code|"
                       "code_verifier)$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString levelName(Level level)
{
    switch (level) {
    case Level::debug:
        return QStringLiteral("debug");
    case Level::warn:
        return QStringLiteral("warn");
    case Level::error:
        return QStringLiteral("error");
    // Shares the final return, which also gives any value outside the enum a name.
    case Level::info:
        break;
    }
    return QStringLiteral("info");
}

// Declared ahead because redactArray and redactValue call each other.
QJsonValue redactValue(const QJsonValue &value);

QJsonArray redactArray(const QJsonArray &array)
{
    QJsonArray out;
    for (const QJsonValue &element : array)
        out.append(redactValue(element));
    return out;
}

QJsonValue redactValue(const QJsonValue &value)
{
    // Recursion through objects and arrays reaches a key such as "password" inside a list of
    // objects; plain values come back unchanged, as only keys are examined.
    if (value.isObject())
        return redact(value.toObject());
    if (value.isArray())
        return redactArray(value.toArray());
    return value;
}

} // namespace

QJsonObject redact(const QJsonObject &fields)
{
    QJsonObject out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // A matching key loses its whole value, even an object or array, without descending into
        // it.
        if (credentialKey().match(it.key()).hasMatch())
            out.insert(it.key(), QStringLiteral("[redacted]"));
        else
            out.insert(it.key(), redactValue(it.value()));
    }
    return out;
}

void write(Level level, const QString &category, const QString &message, const QJsonObject &fields)
{
    if (level < threshold)
        return;

    // Fields go in first, so a caller's own "ts", "level", "cat" or "msg" is overwritten by the
    // entries below.
    QJsonObject line = fields.isEmpty() ? QJsonObject() : redact(fields);
    line.insert(QStringLiteral("ts"), timeutil::isoNowUtc());
    line.insert(QStringLiteral("level"), levelName(level));
    line.insert(QStringLiteral("cat"), category);
    line.insert(QStringLiteral("msg"), message);
    // Compact JSON escapes line breaks inside strings, which keeps each record on one line.
    QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact);
    text.append('\n');

    // Taken only after the text is complete, so threads wait for the output and not for the
    // formatting.
    QMutexLocker locker(&writeLock);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace zinth::log
