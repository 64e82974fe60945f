// The full-text search route of a signed-in user.
#pragma once

namespace zinth {

class AuthService;
class RouteTable;
class SearchService;

void registerSearchRoutes(RouteTable &routes, AuthService &auth, SearchService &search);

} // namespace zinth
