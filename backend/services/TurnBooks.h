// The books of one model turn, shared by every route that relays a turn to the gateway: the answer length
// and reservation sized to what the allowances leave, and the counts a finished turn is settled with.
#pragma once

#include "Models.h"
#include "Result.h"
#include "repositories/UsageRepository.h"
#include "util/Quota.h"
#include "util/Tokens.h"

#include <QString>

namespace zinth {

struct TurnReservation {
    // The answer length to ask of the gateway ("max_tokens").
    qint64 maxTokens = 0;
    // The tokens held: the prompt's estimate plus maxTokens.
    qint64 tokens = 0;
    QuotaSnapshot standing;
};

// Asks for the smaller of `cap` and what the user's (with their override) and the installation's allowances
// leave after `promptEstimate`, and reserves that under `requestId`. Refused with the quota error of the
// allowance that ran out when less than quota::shortestAnswer(cap) would be left for the answer.
Result<TurnReservation> reserveTurn(UsageRepository &usage, const QString &requestId, const User &user,
    const QuotaPolicy &policy, qint64 promptEstimate, qint64 cap = quota::answerTokenCap);

} // namespace zinth
