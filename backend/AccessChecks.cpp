// Session check shared by every route that needs a signed-in user.
#include "AccessChecks.h"

#include "HttpConventions.h"
#include "services/AuthService.h"

namespace zinth {

Result<User> requireAuth(const QString &token, AuthService &auth, QHttpServerResponder &responder)
{
    if (token.isEmpty()) {
        const Error missing
            = Error::fromCode(QStringLiteral("unauthorized"), QStringLiteral("Missing authorization token"));
        writeError(responder, StatusCode::Unauthorized, missing.code, missing.message);
        return missing;
    }
    Result<User> user = auth.validateSession(token);
    if (!user) {
        // A disabled account is refused with 401 as well, carrying the service's message.
        writeError(responder, StatusCode::Unauthorized, QStringLiteral("unauthorized"), user.error().message);
        return user.error();
    }
    return user;
}

} // namespace zinth
