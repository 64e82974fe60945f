// The authentication routes: development, password and Google sign-in, sign-out and the own account.
#pragma once

namespace zinth {

class AuthService;
class RouteTable;

void registerAuthRoutes(RouteTable &routes, AuthService &auth);

} // namespace zinth
