// The administrator routes under /api/v1/admin/: dashboard counts, usage breakdowns, audit log and users.
#pragma once

namespace zinth {

class AdminService;
class AuthService;
class RouteTable;

void registerAdminRoutes(RouteTable &routes, AuthService &auth, AdminService &admin);

} // namespace zinth
