// Session and administrator checks shared by every route that needs a signed-in user or an administrator.
#include "http/AccessChecks.h"

#include "http/HttpConventions.h"
#include "services/AdminService.h"
#include "services/AuthService.h"

#include "Log.h"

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

Result<User> requireAdmin(
    const QString &token, AuthService &auth, const AdminService &admin, QHttpServerResponder &responder)
{
    Result<User> user = requireAuth(token, auth, responder);
    if (!user)
        return user;
    // The configured list decides, never the role stored with the user.
    if (!admin.isAdmin(user->email)) {
        const Error forbidden = Error::fromCode(QStringLiteral("forbidden"), QStringLiteral("Admin access required"));
        writeError(responder, StatusCode::Forbidden, forbidden.code, forbidden.message);
        return forbidden;
    }
    return user;
}

LocalPeer requestPeer(const QHttpServerRequest &request)
{
    return describePeer(request.remoteAddress(), request.remotePort(), request.localAddress(), request.localPort());
}

bool requireOwnAccount(const LocalPeer &peer, QHttpServerResponder &responder)
{
    if (peer.isOwnAccount())
        return true;
    // Every account on the machine can reach the loopback port; only the backend's own may skip a password.
    log::write(log::Level::warn, QStringLiteral("auth"), QStringLiteral("development sign-in refused"), peer.toJson());
    writeError(responder, StatusCode::Forbidden, QStringLiteral("forbidden"),
        peer.uid ? QStringLiteral("Development sign-in is open only to the OS account that runs the backend")
                 : QStringLiteral("Development sign-in refused: the connecting OS account cannot be determined"));
    return false;
}

} // namespace zinth
