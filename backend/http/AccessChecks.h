// Access checks of the HTTP layer: each writes its own refusal, so a handler just returns on failure.
#pragma once

#include "Models.h"
#include "Result.h"

#include <QHttpServerResponder>
#include <QString>

namespace zinth {

class AdminService;
class AuthService;

// The user of the bearer session; on failure 401 "unauthorized" has been written.
Result<User> requireAuth(const QString &token, AuthService &auth, QHttpServerResponder &responder);
// The user of the bearer session when its e-mail is in the administrator list; on failure 401 "unauthorized"
// or 403 "forbidden" has been written.
Result<User> requireAdmin(
    const QString &token, AuthService &auth, const AdminService &admin, QHttpServerResponder &responder);

} // namespace zinth
