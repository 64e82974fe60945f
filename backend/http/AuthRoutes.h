// The authentication routes: development, password and Google sign-in, sign-out and the own account.
#pragma once

#include "http/HttpConventions.h"
#include "Result.h"

namespace zinth {

class AuthService;
class RouteTable;

void registerAuthRoutes(RouteTable &routes, AuthService &auth);

// The status of a failed Google verification or code exchange: 400 for a malformed address, otherwise 401.
StatusCode googleSignInFailureStatus(const Error &error);

} // namespace zinth
