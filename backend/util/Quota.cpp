// Classification, JSON form and reservation arithmetic of the monthly token allowances.
#include "util/Quota.h"

#include "util/Time.h"

#include <algorithm>

namespace zinth {

namespace {

// The status shown to clients ignores the configured ratio, which is validated but only advisory.
constexpr double displayedWarnRatio = 0.8;

// The floor at zero matters when usage and reservations together pass the limit: limit 1000, used
// 900 and reserved 300 give 0, not -200. Callers can therefore take the smaller of two rooms
// without handling negatives.
qint64 roomLeft(qint64 limit, qint64 used, qint64 reserved)
{
    return std::max<qint64>(0, limit - used - reserved);
}

} // namespace

QString quotaStatusName(QuotaStatus status)
{
    switch (status) {
    case QuotaStatus::warning:
        return QStringLiteral("warning");
    case QuotaStatus::exhausted:
        return QStringLiteral("exhausted");
    case QuotaStatus::ok:
        break;
    }
    return QStringLiteral("ok");
}

// Judges the user's own counts alone; the installation's counts play no part here, and toJson()
// weighs them separately.
QuotaStatus QuotaSnapshot::status(double warnRatio) const
{
    return quota::evaluate(used, reserved, limit, warnRatio);
}

QJsonObject QuotaSnapshot::toJson() const
{
    // The ratio is not capped: 1200 committed of 1000 gives 1.2. A limit below 1 reports 1.0
    // instead of dividing by zero.
    const double ratio = limit >= 1 ? double(used + reserved) / double(limit) : 1.0;
    // No turn can run once less than the shortest answer fits; the status says so.
    const bool noTurnFits = std::min(roomLeft(limit, used, reserved), roomLeft(globalLimit, globalUsed, globalReserved))
        < quota::minimumAnswerTokens;
    // The room check overrides the ratio. With 800 of 1000 committed, evaluate() would say
    // warning, but the 200 tokens left are below 256, so clients see exhausted.
    const QuotaStatus shown = noTurnFits ? QuotaStatus::exhausted : status(displayedWarnRatio);
    return QJsonObject {
        {QStringLiteral("period"), period},
        {QStringLiteral("used"), used},
        {QStringLiteral("reserved"), reserved},
        {QStringLiteral("limit"), limit},
        {QStringLiteral("remaining"), roomLeft(limit, used, reserved)},
        {QStringLiteral("ratio"), ratio},
        {QStringLiteral("status"), quotaStatusName(shown)},
        {QStringLiteral("resetAt"), timeutil::iso(resetAt)},
        {QStringLiteral("resetDescription"), timeutil::resetDescription(resetAt)},
        {QStringLiteral("globalUsed"), globalUsed},
        {QStringLiteral("globalLimit"), globalLimit},
        {QStringLiteral("globalRemaining"), roomLeft(globalLimit, globalUsed, globalReserved)},
    };
}

namespace quota {

QuotaStatus evaluate(qint64 used, qint64 reserved, qint64 limit, double warnRatio)
{
    if (limit <= 0)
        return QuotaStatus::exhausted;
    const qint64 committed = used + reserved;
    // Open reservations count like spent tokens, and reaching the limit exactly is already
    // exhausted. This test comes before the ratio so that a full allowance is not reported as a
    // mere warning.
    if (committed >= limit)
        return QuotaStatus::exhausted;
    if (double(committed) / double(limit) >= warnRatio)
        return QuotaStatus::warning;
    return QuotaStatus::ok;
}

int minimumReservation(int estimate)
{
    return std::clamp(estimate, 64, 4096);
}

qint64 clampReservation(qint64 requested, const QuotaSnapshot &snapshot)
{
    const qint64 userRoom = roomLeft(snapshot.limit, snapshot.used, snapshot.reserved);
    const qint64 globalRoom = roomLeft(snapshot.globalLimit, snapshot.globalUsed, snapshot.globalReserved);
    // Both rooms are already at least 0, so the outer max only matters for a negative request,
    // which becomes 0.
    return std::max<qint64>(0, std::min({requested, userRoom, globalRoom}));
}

qint64 shortestAnswer(qint64 cap)
{
    // The lower bound of 1 makes a cap of 0 or less end in refusal, because answerAllowance() then
    // grants 0 tokens, which is below 1.
    return std::clamp<qint64>(cap, 1, minimumAnswerTokens);
}

AnswerAllowance answerAllowance(qint64 promptEstimate, const QuotaSnapshot &standing, qint64 cap)
{
    const qint64 room = std::min(roomLeft(standing.limit, standing.used, standing.reserved),
        roomLeft(standing.globalLimit, standing.globalUsed, standing.globalReserved));
    const qint64 prompt = std::max<qint64>(0, promptEstimate);
    AnswerAllowance allowance;
    // The upper bound is floored at 0 because std::clamp needs its bounds in order. With room 1000
    // and prompt 900, a cap of 8192 grants 100 and is refused (below 256), while a cap of 50
    // grants 50 and passes.
    allowance.maxTokens = std::clamp<qint64>(room - prompt, 0, std::max<qint64>(0, cap));
    // A caller that asks for less than the usual shortest answer wants that little, and gets it.
    allowance.refused = allowance.maxTokens < shortestAnswer(cap);
    // This is filled in for a refused turn too, and can then exceed the room when the prompt alone
    // does, so check refused before using it.
    allowance.reservation = prompt + allowance.maxTokens;
    return allowance;
}

QString exhaustedMessage(const QuotaSnapshot &snapshot, const QString &resetText)
{
    // While the installation still has room, it is the user's own allowance that ran out.
    if (snapshot.globalLimit - snapshot.globalUsed > snapshot.globalReserved) {
        return QStringLiteral("Your monthly ZINTH allowance is used up (%1 of %2 tokens). It renews at %3.")
            .arg(QString::number(snapshot.used), QString::number(snapshot.limit), resetText);
    }
    return QStringLiteral("ZINTH shared capacity for %1 is fully committed. Capacity is renewed at %2. Your own "
                          "allowance has not been changed.")
        .arg(snapshot.period, resetText);
}

} // namespace quota

} // namespace zinth
