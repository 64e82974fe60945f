// Personal API keys: a user's own keys under /api/v1/keys, any user's keys and the usage by key under
// /api/v1/admin/.
#pragma once

namespace zinth {

class AdminService;
class ApiKeyService;
class AuthService;
class RouteTable;

void registerApiKeyRoutes(RouteTable &routes, AuthService &auth, AdminService &admin, ApiKeyService &keys);

} // namespace zinth
