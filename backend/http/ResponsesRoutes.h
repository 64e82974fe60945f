// POST /v1/responses: OpenAI's Responses API over the same completions, allowances and books as
// /v1/chat/completions.
#pragma once

#include "http/HttpConventions.h"

namespace zinth {

class ApiKeyService;
class AuthService;
class CompletionService;

void registerResponsesRoutes(RouteTable &routes, AuthService &auth, ApiKeyService &keys, CompletionService &completions);

} // namespace zinth
