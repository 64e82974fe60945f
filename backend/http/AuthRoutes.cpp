// Thin handlers over AuthService: method, body fields, one service call, the status chosen per route.
#include "http/AuthRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "repositories/UserRepository.h"
#include "services/AuthService.h"
#include "util/Email.h"

#include <QHttpHeaders>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace zinth {

namespace {

// For routes where the status depends on the route and not on the error's code, so the caller
// supplies it.
void writeServiceError(QHttpServerResponder &responder, StatusCode status, const Error &error)
{
    writeError(responder, status, error.code, error.message);
}

// 200 with the token and the user, or `failureStatus` with the service's error.
void answerSignIn(QHttpServerResponder &responder, const Result<SessionInfo> &session, StatusCode failureStatus)
{
    // `failureStatus` is read in this branch only; with a good session its value does not matter.
    if (!session) {
        writeServiceError(responder, failureStatus, session.error());
        return;
    }
    writeJson(responder, StatusCode::Ok,
        {{QStringLiteral("token"), session->token}, {QStringLiteral("user"), session->user.toJson(true)}});
}

// The body's "email" in canonical form; empty when blank (each route words that itself). Nothing, with 400
// written, when it cannot be an address.
std::optional<QString> readEmail(const QJsonObject &body, QHttpServerResponder &responder)
{
    // Trimming only decides whether the field is blank: "   " gives an empty string and no error.
    // Otherwise the untrimmed text goes to canonicalEmail, which settles the final form.
    const QString raw = stringField(body, QStringLiteral("email"));
    if (raw.trimmed().isEmpty())
        return QString();
    const Result<QString> email = canonicalEmail(raw);
    if (!email) {
        writeServiceError(responder, StatusCode::BadRequest, email.error());
        return std::nullopt;
    }
    return email.value();
}

// Keeps the parsed body beside the address, so that each route can pick its further fields: login
// the password, registration also the name, the development sign-in name and picture.
struct SignInBody {
    QJsonObject fields;
    // Canonical; empty when none was given.
    QString email;
};

// The POST body of a password or development sign-in with its address; nothing, with the answer written,
// when the method, the body or the address is refused.
std::optional<SignInBody> readSignInBody(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    if (!checkMethod(request, Method::Post, responder))
        return std::nullopt;
    const Result<QJsonObject> body
        = readJsonBody(request, responder, {"email", "password", "name", "picture"});
    if (!body)
        return std::nullopt;
    // Three outcomes have to be kept apart: nothing means a 400 is already written, an empty
    // string means no address was given, and any other string is the canonical address. Testing
    // the optional lets the empty string through on purpose.
    const std::optional<QString> email = readEmail(*body, responder);
    if (!email)
        return std::nullopt;
    return SignInBody {*body, *email};
}

// 429 with Retry-After for an attempt held back (throttled, or the password workers full), otherwise `status`.
void writeLoginError(QHttpServerResponder &responder, StatusCode status, const Error &error)
{
    // The detail decides, not the error's code: an error carrying "retry_after" becomes 429
    // whatever `status` the caller chose.
    if (!error.details.contains(QStringLiteral("retry_after"))) {
        writeServiceError(responder, status, error);
        return;
    }
    writeRetryLater(responder, error);
}

// The request is read before the first wait; the responder is this coroutine's own.
QCoro::Task<> signInWithGoogleToken(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth)
{
    if (!checkMethod(request, Method::Post, responder))
        co_return;
    const Result<QJsonObject> body = readJsonBody(request, responder, {"id_token"});
    if (!body)
        co_return;
    const QString idToken = stringField(*body, QStringLiteral("id_token"));
    // Refused here so that no verification is started for an empty token.
    if (idToken.isEmpty()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("ID token is required"));
        co_return;
    }
    // Taken now although it is needed only for the session below, because the request may be gone
    // once the verification has been awaited.
    const LocalPeer peer = requestPeer(request);
    // Proving the identity and opening the session are separate steps, so their failures differ: a
    // refused token gets its status from googleSignInFailureStatus, while a session that cannot be
    // created is a 500.
    const Result<User> user = co_await auth.verifyGoogleIdToken(idToken);
    if (!user) {
        writeServiceError(responder, googleSignInFailureStatus(user.error()), user.error());
        co_return;
    }
    answerSignIn(
        responder, auth.createSession(user.value(), QString(), QString(), peer), StatusCode::InternalServerError);
}

QCoro::Task<> signInWithGoogleCode(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth)
{
    if (!checkMethod(request, Method::Post, responder))
        co_return;
    const Result<QJsonObject> body = readJsonBody(request, responder, {"code", "code_verifier"});
    if (!body)
        co_return;
    const QString code = stringField(*body, QStringLiteral("code"));
    const QString codeVerifier = stringField(*body, QStringLiteral("code_verifier"));
    // Both halves are required together, and a request lacking either gets the same answer.
    if (code.isEmpty() || codeVerifier.isEmpty()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("Code and code_verifier are required"));
        co_return;
    }
    // The peer is computed as an argument, so the request is read before the coroutine suspends.
    // The exchange returns a finished session, so no createSession step follows as it does for the
    // ID token.
    const Result<SessionInfo> session = co_await auth.exchangeGoogleCode(code, codeVerifier, requestPeer(request));
    // error() may be read only on a failed result, hence the condition. The Ok in the other case
    // is just a filler that answerSignIn does not use.
    answerSignIn(responder, session, session ? StatusCode::Ok : googleSignInFailureStatus(session.error()));
}

QCoro::Task<> registerAccount(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth)
{
    const std::optional<SignInBody> body = readSignInBody(request, responder);
    if (!body)
        co_return;
    // An empty address is not stopped here, unlike in the development sign-in; it goes to the
    // service, whose error is then answered. The strings and the peer are all taken from the
    // request before the wait.
    const Result<SessionInfo> session = co_await auth.registerUser(body->email,
        stringField(body->fields, QStringLiteral("password")), stringField(body->fields, QStringLiteral("name")),
        requestPeer(request));
    if (!session) {
        // A reserved (administrator's) address is forbidden rather than malformed.
        const bool reserved = session.error().code == QLatin1String("forbidden");
        // The status chosen here applies only to an error without "retry_after"; a throttled
        // registration is still answered 429.
        writeLoginError(responder, reserved ? StatusCode::Forbidden : StatusCode::BadRequest, session.error());
        co_return;
    }
    answerSignIn(responder, session, StatusCode::BadRequest);
}

QCoro::Task<> signInWithPassword(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth)
{
    const std::optional<SignInBody> body = readSignInBody(request, responder);
    if (!body)
        co_return;
    const Result<SessionInfo> session = co_await auth.loginUser(
        body->email, stringField(body->fields, QStringLiteral("password")), requestPeer(request));
    if (!session) {
        // A failed login is 401 whatever its code, unless it has been held back and carries
        // "retry_after".
        writeLoginError(responder, StatusCode::Unauthorized, session.error());
        co_return;
    }
    answerSignIn(responder, session, StatusCode::Unauthorized);
}

} // namespace

// Expects an error that may carry "retry_after" in its details. It writes the response itself
// instead of calling writeError, because the extra header has to go out with the usual error
// envelope.
void writeRetryLater(QHttpServerResponder &responder, const Error &error)
{
    const QJsonObject body = errorEnvelope(error.code, error.message);
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json");
    addCorsHeaders(headers);
    // A detail of 30 gives "Retry-After: 30". When the detail is missing or is not a whole number,
    // toInteger falls back to 1, so the header is present with a usable value in either case.
    headers.append(QHttpHeaders::WellKnownHeader::RetryAfter,
        QByteArray::number(error.details.value(QStringLiteral("retry_after")).toInteger(1)));
    responder.write(QJsonDocument(body).toJson(QJsonDocument::Compact), headers, StatusCode::TooManyRequests);
}

// Shared by both Google sign-ins, which is why the same failure has the same status whether it
// came from an ID token or from a code.
StatusCode googleSignInFailureStatus(const Error &error)
{
    // An address in the claims that is no valid address is refused as a bad request, like any other; an
    // address that belongs to another Google account is a proven identity without the right to this account.
    if (error.code == QLatin1String("invalid_request"))
        return StatusCode::BadRequest;
    if (error.code == QLatin1String("email_conflict"))
        return StatusCode::Conflict;
    if (error.code == QLatin1String("internal_error"))
        return StatusCode::InternalServerError;
    // Everything not named above counts as an unproven identity and gets 401, including codes
    // added to the service later.
    return error.code == QLatin1String("forbidden") ? StatusCode::Forbidden : StatusCode::Unauthorized;
}

void registerAuthRoutes(RouteTable &routes, AuthService &auth)
{
    // Runs without a wait, so the responder stays a reference and the request can be read at any
    // point.
    routes.add(QStringLiteral("/api/v1/auth/dev"),
        [&auth](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            const std::optional<SignInBody> body = readSignInBody(request, responder);
            if (!body)
                return;
            // readSignInBody lets a blank address through as an empty string, so this route has to
            // refuse it itself.
            if (body->email.isEmpty()) {
                writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
                    QStringLiteral("Email is required"));
                return;
            }
            const LocalPeer peer = requestPeer(request);
            // devAuth is given an address, a name and a picture but no password, so this check of
            // the connecting peer must come before it. On refusal the answer has already been
            // written.
            if (!requireOwnAccount(peer, responder))
                return;
            answerSignIn(responder,
                auth.devAuth(body->email, stringField(body->fields, QStringLiteral("name")),
                    stringField(body->fields, QStringLiteral("picture")), peer),
                StatusCode::Forbidden);
        });

    // As in the other asynchronous routes below, the responder is moved in because the coroutine
    // can outlast this call. `auth` is a reference and must live as long as the routes.
    routes.addAsync(QStringLiteral("/api/v1/auth/register"),
        [&auth](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return registerAccount(request, std::move(responder), auth);
        });

    routes.addAsync(QStringLiteral("/api/v1/auth/login"),
        [&auth](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return signInWithPassword(request, std::move(responder), auth);
        });

    routes.addAsync(QStringLiteral("/api/v1/auth/google"),
        [&auth](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return signInWithGoogleToken(request, std::move(responder), auth);
        });

    routes.addAsync(QStringLiteral("/api/v1/auth/google/code"),
        [&auth](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return signInWithGoogleCode(request, std::move(responder), auth);
        });

    routes.add(QStringLiteral("/api/v1/auth/logout"),
        [&auth](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkMethod(request, Method::Post, responder))
                return;
            const QString token = extractBearerToken(request);
            // An empty string stands for a missing token and is refused here; any other token goes
            // to revokeSession.
            if (token.isEmpty()) {
                writeError(responder, StatusCode::Unauthorized, QStringLiteral("unauthorized"),
                    QStringLiteral("Missing authorization token"));
                return;
            }
            // Not validated first: signing out of an unknown or expired session succeeds as well.
            const Result<void> revoked = auth.revokeSession(token);
            // Since an unknown session counts as success, a failure here is treated as the
            // service's own fault and answered 500.
            if (!revoked) {
                writeServiceError(responder, StatusCode::InternalServerError, revoked.error());
                return;
            }
            writeJson(responder, StatusCode::Ok, {{QStringLiteral("success"), true}});
        });

    routes.add(
        QStringLiteral("/api/v1/auth/me"), [&auth](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkMethod(request, Method::Get, responder))
                return;
            const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
            if (!user)
                return;
            // Uses the same toJson(true) form as the sign-in answers, so a client gets the same
            // user object from both.
            writeJson(responder, StatusCode::Ok, {{QStringLiteral("user"), user->toJson(true)}});
        });
}

} // namespace zinth
