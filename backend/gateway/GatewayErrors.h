// What a user is told about a failed gateway call: its code and one fixed text per kind of failure.
#pragma once

#include "Result.h"

namespace zinth {

// The error as the client sees it: the same code, the fixed message of its kind and no details. The
// gateway's own message, body, headers and address go only to the log (category "ambrel").
Error presentedGatewayError(const Error &error);

// A stream that reached its time limit, or ended with no content and no finish at all.
Error gatewayTimeoutError();
// A gateway answer cut at maxAnswerBytes.
Error answerTooLargeError();

} // namespace zinth
