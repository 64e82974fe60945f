// The conversation routes (list, create, read, change, delete) and the quota route of a signed-in user.
#pragma once

namespace zinth {

class AuthService;
class ChatService;
class ConversationSettingsService;
class RouteTable;

void registerConversationRoutes(
    RouteTable &routes, AuthService &auth, ChatService &chat, ConversationSettingsService &settings);

} // namespace zinth
