// Answer length, reservation and the excess-output warning of one model turn.
#include "services/TurnBooks.h"


namespace zinth {

Result<TurnReservation> reserveTurn(UsageRepository &usage, const QString &requestId, const User &user,
    const QuotaPolicy &policy, qint64 promptEstimate, qint64 cap)
{
    const Result<QuotaSnapshot> standing = usage.snapshot(user.id, policy, user.quotaOverride, QString());
    if (!standing)
        return standing.error();
    const quota::AnswerAllowance allowance = quota::answerAllowance(promptEstimate, standing.value(), cap);
    if (allowance.refused) {
        // The shortest answer worth a turn does not fit: the repository refuses it with the error of the
        // allowance that ran out (the user's before the installation's).
        const qint64 smallest = std::max<qint64>(0, promptEstimate) + quota::shortestAnswer(cap);
        const Result<QuotaSnapshot> tried
            = usage.reserve(requestId, user.id, smallest, policy, user.quotaOverride, QString());
        if (!tried)
            return tried.error();
        usage.release(requestId);
        return Error::fromCode(QStringLiteral("quota_exhausted"), QStringLiteral("User monthly token quota exhausted"));
    }
    const Result<QuotaSnapshot> reserved
        = usage.reserve(requestId, user.id, allowance.reservation, policy, user.quotaOverride, QString());
    if (!reserved)
        return reserved.error();
    return TurnReservation {allowance.maxTokens, allowance.reservation, reserved.value()};
}

} // namespace zinth
