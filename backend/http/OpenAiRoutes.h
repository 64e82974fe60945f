// The OpenAI-compatible routes under /v1/, for editors, command-line tools and scripts that speak that API.
#pragma once

namespace zinth {

class ApiKeyService;
class AuthService;
class CompletionService;
class RouteTable;

void registerOpenAiRoutes(RouteTable &routes, AuthService &auth, ApiKeyService &keys, CompletionService &completions);

} // namespace zinth
