// One form for time across the backend: UTC timestamps, month keys and short human texts.
#pragma once

#include <QDateTime>
#include <QString>

namespace zinth::timeutil {

// yyyy-MM-ddTHH:mm:ss.zzzZ, always 24 characters, so text order equals time order.
QString isoNowUtc();
QString iso(const QDateTime &dateTime);
// An unreadable text gives an invalid date-time; a text without zone is read as local time.
QDateTime parseIso(const QString &text);
// "yyyy-MM" of the UTC date: the name of an accounting period.
QString monthKey(const QDateTime &dateTime);
QString formatDuration(qint64 seconds);
QString resetDescription(const QDateTime &instant);
// Last-use times (of a session, a user, a key) are written at most this often: a use within this long of the
// stored one leaves it as it is, so a busy client does not write on every request.
constexpr qint64 lastUseResolutionSeconds = 60;
// Whether a stored last-use time (empty when never used) is due to be written again.
bool lastUseIsStale(const QString &storedLastUse);
// First instant of the month after the period; now + 30 days for an unreadable key.
QDateTime monthResetAt(const QString &periodKey);

} // namespace zinth::timeutil
