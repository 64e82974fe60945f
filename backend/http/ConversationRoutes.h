// The conversation routes (list, create, read, delete) and the quota route of a signed-in user.
#pragma once

namespace zinth {

class AuthService;
class ChatService;
class RouteTable;

void registerConversationRoutes(RouteTable &routes, AuthService &auth, ChatService &chat);

} // namespace zinth
