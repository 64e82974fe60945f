// The authentication routes: development, password and Google sign-in, sign-out and the own account.
#pragma once

#include "http/HttpConventions.h"
#include "Result.h"

namespace zinth {

class AuthService;
class RouteTable;

void registerAuthRoutes(RouteTable &routes, AuthService &auth);

// The status of a failed Google verification or code exchange: 400 for a malformed address, 403 for an
// address of another Google account, 409 for a new address that another account holds, 500 when the account
// could not be saved, otherwise 401.
StatusCode googleSignInFailureStatus(const Error &error);
// 429 with the error's code and message and `Retry-After` from its details' "retry_after" (seconds).
void writeRetryLater(QHttpServerResponder &responder, const Error &error);

} // namespace zinth
