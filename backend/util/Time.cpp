// Timestamps, month keys and short human texts of time, all formed here so every layer writes them alike.
#include "util/Time.h"

#include <QLocale>
#include <QTimeZone>

namespace zinth::timeutil {

namespace {

constexpr qint64 kFallbackPeriodMs = 30LL * 24 * 60 * 60 * 1000;

} // namespace

QString isoNowUtc()
{
    return iso(QDateTime::currentDateTimeUtc());
}

QString iso(const QDateTime &dateTime)
{
    // Qt writes a UTC date-time's zone as "Z", never as "+00:00".
    return dateTime.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parseIso(const QString &text)
{
    // Fractional seconds and the zone designator are optional; a text without zone is local time.
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

QString monthKey(const QDateTime &dateTime)
{
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM"));
}

QString formatDuration(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("now");
    if (seconds >= 86400)
        return QStringLiteral("%1d %2h").arg(seconds / 86400).arg((seconds % 86400) / 3600);
    if (seconds >= 3600)
        return QStringLiteral("%1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60);
    return QStringLiteral("%1m").arg(seconds / 60);
}

QString resetDescription(const QDateTime &instant)
{
    return QLocale().toString(instant.toLocalTime(), QStringLiteral("MMM d, yyyy HH:mm")) + QStringLiteral(" (local)");
}

QDateTime monthResetAt(const QString &periodKey)
{
    const QStringList parts = periodKey.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() == 2) {
        // toInt gives 0 for a part that is no number or does not fit, which makes the date invalid.
        const QDate first(parts.at(0).toInt(), parts.at(1).toInt(), 1);
        if (first.isValid())
            return QDateTime(first.addMonths(1), QTime(0, 0), QTimeZone::UTC);
    }
    return QDateTime::currentDateTimeUtc().addMSecs(kFallbackPeriodMs);
}

bool lastUseIsStale(const QString &storedLastUse)
{
    // Both sides are 24-character UTC timestamps, whose text order is time order; an empty one is older.
    return storedLastUse < iso(QDateTime::currentDateTimeUtc().addSecs(-lastUseResolutionSeconds));
}

} // namespace zinth::timeutil
