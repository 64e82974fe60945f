// Access checks of the HTTP layer: each writes its own refusal, so a handler just returns on failure.
#pragma once

#include "Models.h"
#include "Result.h"

#include <QHttpServerResponder>
#include <QString>

namespace zinth {

class AuthService;

// The user of the bearer session; on failure 401 "unauthorized" has been written.
Result<User> requireAuth(const QString &token, AuthService &auth, QHttpServerResponder &responder);

} // namespace zinth
