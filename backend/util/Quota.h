// Monthly token allowances: the configured policy, one user's standing in a period, and its arithmetic.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace zinth {

struct QuotaPolicy {
    qint64 monthlyUserTokens = 2500000;
    qint64 globalMonthlyTokens = 500000000;
    double warnRatio = 0.8;
};

enum class QuotaStatus { ok = 0, warning = 1, exhausted = 2 };

QString quotaStatusName(QuotaStatus status);

// One user's standing in one period; all counts are input plus output tokens.
struct QuotaSnapshot {
    QString period;
    qint64 used = 0;
    qint64 reserved = 0;
    qint64 limit = 0;
    qint64 globalUsed = 0;
    qint64 globalReserved = 0;
    qint64 globalLimit = 0;
    // First instant of the following period, 00:00 UTC on the first of the next month.
    QDateTime resetAt;

    QuotaStatus status(double warnRatio) const;
    // Clients see the status at the fixed warning threshold 0.8, "exhausted" once the user's or the
    // installation's room is too small for any answer, and the global reservations only through
    // "globalRemaining".
    QJsonObject toJson() const;
};

namespace quota {

// The answer length asked of the gateway for one turn, and the tokens its reservation holds.
struct AnswerAllowance {
    qint64 maxTokens = 0;
    qint64 reservation = 0;
    // Too little room is left for a useful answer: the turn is refused with the quota error.
    bool refused = true;
};

// Longest answer ever asked for, and the shortest one still worth a turn.
constexpr qint64 answerTokenCap = 8192;
constexpr qint64 minimumAnswerTokens = 256;

QuotaStatus evaluate(qint64 used, qint64 reserved, qint64 limit, double warnRatio);
// A turn's reservation is kept between 64 and 4096 tokens.
int minimumReservation(int estimate);
// The largest part of `requested` that fits both the user's and the installation's remaining room.
qint64 clampReservation(qint64 requested, const QuotaSnapshot &snapshot);
// The shortest answer worth a turn that asks for at most `cap` tokens: minimumAnswerTokens, or the cap
// when it is smaller.
qint64 shortestAnswer(qint64 cap);
// The smaller of `cap` and what the user's and the installation's room leave after the prompt's estimate;
// refused when that is below shortestAnswer(cap). The standing is the one before the turn's reservation.
AnswerAllowance answerAllowance(qint64 promptEstimate, const QuotaSnapshot &standing, qint64 cap = answerTokenCap);
QString exhaustedMessage(const QuotaSnapshot &snapshot, const QString &resetText);

} // namespace quota

} // namespace zinth
