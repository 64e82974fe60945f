// Access checks of the HTTP layer: each writes its own refusal, so a handler just returns on failure.
#pragma once

#include "Models.h"
#include "Result.h"
#include "util/LocalPeer.h"

#include <QHttpServerRequest>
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

// The peer of the request's connection: its address and, where the kernel tells, its OS account.
LocalPeer requestPeer(const QHttpServerRequest &request);
// True when the request comes from the OS account that runs the backend; otherwise 403 "forbidden" has been
// written (also when the account cannot be told).
bool requireOwnAccount(const LocalPeer &peer, QHttpServerResponder &responder);

} // namespace zinth
