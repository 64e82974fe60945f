// The chat routes: one message in, the model's reply out, whole as JSON or as a server-sent event stream.
#pragma once

namespace zinth {

class AuthService;
class ChatService;
class RouteTable;
struct StreamChunk;

void registerChatRoutes(RouteTable &routes, AuthService &auth, ChatService &chat);

} // namespace zinth
