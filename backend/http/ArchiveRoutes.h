// Export and import routes of a signed-in user: one conversation, all of the user's data, and an import.
#pragma once

namespace zinth {

class ArchiveService;
class AuthService;
class RouteTable;

void registerArchiveRoutes(RouteTable &routes, AuthService &auth, ArchiveService &archive);

} // namespace zinth
