// Thin handlers over ApiKeyService: method, session or administrator check, one service call, JSON answer.
#include "http/ApiKeyRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "services/AdminService.h"
#include "services/ApiKeyService.h"
#include "services/AuthService.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zinth {

namespace {

using Request = QHttpServerRequest;
using Responder = QHttpServerResponder;

// The one place where a key service error becomes a status.
void writeKeyError(Responder &responder, const Error &error)
{
    // Starts at 500, so a code that neither branch below names is answered as a server failure
    // rather than blamed on the caller.
    StatusCode status = StatusCode::InternalServerError;
    if (error.code == QLatin1String("invalid_request"))
        status = StatusCode::BadRequest;
    else if (error.code == QLatin1String("api_key_not_found") || error.code == QLatin1String("user_not_found"))
        status = StatusCode::NotFound;
    // Code and message go out exactly as the service gave them; just the status is decided here. A
    // revoke that fails with "api_key_not_found" is thus answered 404 with that same code in the
    // body.
    writeError(responder, status, error.code, error.message);
}

// Works for a record with a toJson() that a QJsonArray accepts, here ApiKey and ApiKeyUsage. The
// order of the list is kept, and an empty list gives [] rather than an error.
template <typename Record> QJsonArray toJsonArray(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(record.toJson());
    return array;
}

// Serves both the user's own list and the administrator's. It checks no access itself: the caller
// must have settled that the requester may see the keys of `userId`.
void listKeys(Responder &responder, ApiKeyService &keys, const QString &userId)
{
    const Result<QList<ApiKey>> listed = keys.listKeys(userId);
    if (!listed) {
        writeKeyError(responder, listed.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("keys"), toJsonArray(*listed)}});
}

void createKey(const Request &request, Responder &responder, ApiKeyService &keys, const User &owner)
{
    // On failure nothing is written here, because readJsonBody holds the responder and has already
    // answered.
    const Result<QJsonObject> body = readJsonBody(request, responder, {"name"});
    if (!body)
        return;
    const Result<CreatedApiKey> created = keys.createKey(owner, stringField(*body, QStringLiteral("name")));
    if (!created) {
        writeKeyError(responder, created.error());
        return;
    }
    // The secret is not part of the key's own JSON and is added beside it. The lists are built
    // from toJson() alone, so the answer to the creation is the one place in these routes where
    // the secret is put in.
    QJsonObject answer = created->key.toJson();
    answer.insert(QStringLiteral("key"), created->secret);
    writeJson(responder, StatusCode::Ok, answer);
}

// `actor` is who revokes and `ownerId` whose key it is. They are the same user on the personal
// route and differ when an administrator revokes someone else's key.
void revokeKey(
    Responder &responder, ApiKeyService &keys, const User &actor, const QString &ownerId, const QString &keyId)
{
    const Result<ApiKey> revoked = keys.revokeKey(actor, ownerId, keyId);
    if (!revoked) {
        writeKeyError(responder, revoked.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("success"), true}});
}

// The administrator is checked on the serving connection; the month's report is read on a read worker.
QCoro::Task<> answerKeyUsage(
    const Request &request, Responder responder, AuthService &auth, AdminService &admin, ApiKeyService &keys)
{
    if (!checkMethod(request, Method::Get, responder))
        co_return;
    if (!requireAdmin(extractBearerToken(request), auth, admin, responder))
        co_return;
    // The capture copies the period out of the request while the lambda is being built, before the
    // coroutine suspends, so the worker never touches the request. Inside the lambda the work goes
    // through `reader`, the service handed to it there, not through `keys`.
    const Result<QList<ApiKeyUsage>> usage
        = co_await keys.offLoop([period = getQueryParam(request, QStringLiteral("period"))](
                                    ApiKeyService &reader) { return reader.usageByKey(period); });
    if (!usage) {
        writeKeyError(responder, usage.error());
        co_return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("keys"), toJsonArray(*usage)}});
}

} // namespace

// The handlers capture the services by reference, so the services must outlive the route table
// that holds these handlers.
void registerApiKeyRoutes(RouteTable &routes, AuthService &auth, AdminService &admin, ApiKeyService &keys)
{
    // GET and POST share the path; every other method gets 405.
    routes.add(QStringLiteral("/api/v1/keys"), [&auth, &keys](const Request &request, Responder &responder) {
        // Folds everything that is not POST into GET, so that one check covers both methods. A
        // DELETE is compared with GET and refused, while a POST is compared with itself and
        // passes.
        const Method method = request.method() == Method::Post ? Method::Post : Method::Get;
        if (!checkMethod(request, method, responder))
            return;
        const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
        if (!user)
            return;
        if (method == Method::Post)
            createKey(request, responder, keys, *user);
        else
            listKeys(responder, keys, user->id);
    });

    routes.addWithArg(QStringLiteral("/api/v1/keys/<arg>"),
        [&auth, &keys](const QString &keyId, const Request &request, Responder &responder) {
            if (!checkMethod(request, Method::Delete, responder))
                return;
            const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
            if (!user)
                return;
            // The owner is the session's own user, not anything taken from the request, so a key
            // id is looked up under the caller's account.
            revokeKey(responder, keys, *user, user->id, keyId);
        });

    routes.addWithArg(QStringLiteral("/api/v1/admin/users/<arg>/keys"),
        [&auth, &admin, &keys](const QString &userId, const Request &request, Responder &responder) {
            if (!checkMethod(request, Method::Get, responder))
                return;
            // The administrator's record is not needed for a listing, so the result is tested and
            // dropped; the revoke route below keeps it to pass on as the actor.
            if (!requireAdmin(extractBearerToken(request), auth, admin, responder))
                return;
            listKeys(responder, keys, userId);
        });

    // The arguments arrive in path order, first the user and then the key. Both are strings, so
    // swapping them would still compile.
    routes.addWithTwoArgs(QStringLiteral("/api/v1/admin/users/<arg>/keys/<arg>"),
        [&auth, &admin, &keys](
            const QString &userId, const QString &keyId, const Request &request, Responder &responder) {
            if (!checkMethod(request, Method::Delete, responder))
                return;
            const Result<User> administrator = requireAdmin(extractBearerToken(request), auth, admin, responder);
            if (!administrator)
                return;
            revokeKey(responder, keys, *administrator, userId, keyId);
        });

    // The responder comes by value and is moved into the coroutine, which may still be waiting
    // after this handler has returned. The services are passed on as references to the objects
    // themselves, so the coroutine does not depend on the lambda's captures.
    routes.addAsync(QStringLiteral("/api/v1/admin/usage/keys"),
        [&auth, &admin, &keys](const Request &request, Responder responder) {
            return answerKeyUsage(request, std::move(responder), auth, admin, keys);
        });
}

} // namespace zinth
