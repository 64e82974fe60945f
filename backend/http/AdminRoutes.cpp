// Thin handlers over AdminService: method, administrator check, parameters, one service call, JSON answer.
#include "http/AdminRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "services/AdminService.h"
#include "services/AuthService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace zinth {

namespace {

using Request = QHttpServerRequest;
using Responder = QHttpServerResponder;

// Method check, then session and administrator check; false when a refusal has been written.
bool admitAdmin(const Request &request, Responder &responder, Method method, AuthService &auth, AdminService &admin)
{
    if (!checkMethod(request, method, responder))
        return false;
    return requireAdmin(extractBearerToken(request), auth, admin, responder).ok();
}

// admitAdmin for a change: the administrator, who is named in its audit entry.
std::optional<User> admitChange(
    const Request &request, Responder &responder, Method method, AuthService &auth, AdminService &admin)
{
    if (!checkMethod(request, method, responder))
        return std::nullopt;
    Result<User> administrator = requireAdmin(extractBearerToken(request), auth, admin, responder);
    if (!administrator)
        return std::nullopt;
    return administrator.value();
}

void writeServiceError(Responder &responder, StatusCode status, const Error &error)
{
    writeFailure(responder, status, error);
}

// 200 with {key: value} of a successful result (an empty key answers an object value itself), 500 with the
// service's error otherwise.
template <typename T, typename ToJson>
void answer(Responder &responder, const Result<T> &result, const QString &key, ToJson toJson)
{
    if (!result) {
        writeServiceError(responder, StatusCode::InternalServerError, result.error());
        return;
    }
    const auto json = toJson(result.value());
    if constexpr (std::is_same_v<std::decay_t<decltype(json)>, QJsonObject>) {
        if (key.isEmpty()) {
            writeJson(responder, StatusCode::Ok, json);
            return;
        }
    }
    writeJson(responder, StatusCode::Ok, QJsonObject {{key, json}});
}

// The task of a handler that has answered before it had to wait.
QCoro::Task<> alreadyAnswered()
{
    co_return;
}

template <typename Record> QJsonArray toJsonArray(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(record.toJson());
    return array;
}

QJsonArray usersToJson(const QList<User> &users)
{
    QJsonArray array;
    for (const User &user : users)
        array.append(user.toJson(false));
    return array;
}

const auto sameArray = [](const QJsonArray &array) { return array; };

// Runs `read` off the event loop and answers its result as {key: toJson(value)}. The handler has read every
// parameter before: the request is gone once this waits.
template <typename Read, typename ToJson>
QCoro::Task<> answerOffLoop(Responder responder, AdminService &admin, Read read, QString key, ToJson toJson)
{
    const auto result = co_await admin.offLoop(std::move(read));
    answer(responder, result, key, toJson);
}

QString periodParam(const Request &request)
{
    return getQueryParam(request, QStringLiteral("period"));
}

// The user search text: "q", or "search" when "q" is absent or empty.
QString searchParam(const Request &request)
{
    const QString q = getQueryParam(request, QStringLiteral("q"));
    return q.isEmpty() ? getQueryParam(request, QStringLiteral("search")) : q;
}

int intParam(const Request &request, const QString &key, const char *defaultValue)
{
    return parseIntParam(getQueryParam(request, key, QLatin1String(defaultValue)));
}

// A JSON value as a token count: a number rounded to the nearest integer (held within 64 bits), a numeric
// string parsed, anything else 0.
qint64 tokenCount(const QJsonValue &value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        if (const qint64 whole = text.toLongLong(&ok, 10); ok)
            return whole;
        number = text.toDouble(&ok);
        if (!ok)
            return 0;
    } else {
        return 0;
    }
    if (std::isnan(number))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it would overflow the conversion.
    constexpr double kLimit = 9223372036854775808.0;
    if (number >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (number <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(std::llround(number));
}

void getUser(const QString &userId, Responder &responder, AdminService &admin)
{
    const Result<User> user = admin.getUser(userId);
    if (!user) {
        writeServiceError(responder, StatusCode::NotFound, user.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("user"), user->toJson(false)}});
}

// A token count given as a number or as numeric text, or null for none; anything else is refused.
bool isTokenCount(const QJsonValue &value)
{
    if (value.isDouble() || value.isNull())
        return true;
    bool numeric = false;
    if (value.isString())
        value.toString().trimmed().toDouble(&numeric);
    return numeric;
}

// Every member is checked, and the user looked up, before the first change: a refused request changes nothing.
Result<void> checkUserChanges(const QJsonObject &body, const Result<User> &target)
{
    if (!target)
        return target.error();
    if (body.contains(QStringLiteral("quota_override")) && !isTokenCount(body.value(QStringLiteral("quota_override"))))
        return Error::fromCode(QStringLiteral("invalid_request"), QStringLiteral("quota_override must be a number"));
    const QString role = stringField(body, QStringLiteral("role"));
    if (body.contains(QStringLiteral("role")) && role != u"user" && role != u"admin")
        return Error::fromCode(QStringLiteral("invalid_role"), QStringLiteral("Unknown role"));
    const QString status = stringField(body, QStringLiteral("status"));
    if (body.contains(QStringLiteral("status")) && status != u"active" && status != u"disabled")
        return Error::fromCode(QStringLiteral("invalid_status"), QStringLiteral("Unknown account status"));
    return Result<void>::success();
}

void patchUser(
    const User &actor, const QString &userId, const Request &request, Responder &responder, AdminService &admin)
{
    const Result<QJsonObject> body = readJsonBody(request, responder, {"role", "status"});
    if (!body)
        return;
    if (const Result<void> valid = checkUserChanges(*body, admin.getUser(userId)); !valid) {
        writeServiceError(responder, StatusCode::BadRequest, valid.error());
        return;
    }
    UserChanges changes;
    if (body->contains(QStringLiteral("quota_override")))
        changes.quotaOverride = tokenCount(body->value(QStringLiteral("quota_override")));
    if (body->contains(QStringLiteral("role")))
        changes.role = stringField(*body, QStringLiteral("role"));
    if (body->contains(QStringLiteral("status")))
        changes.status = stringField(*body, QStringLiteral("status"));
    if (const Result<void> changed = admin.changeUser(actor, userId, changes); !changed) {
        writeServiceError(responder, StatusCode::InternalServerError, changed.error());
        return;
    }
    answer(
        responder, admin.getUser(userId), QStringLiteral("user"), [](const User &user) { return user.toJson(false); });
}

// A GET route for administrators answered off the event loop: `readOf(request)` takes what the read needs
// from the request, before anything waits, and gives the read; its result is answered as {key: toJson(value)}.
template <typename ReadOf, typename ToJson>
void addOffLoopRead(RouteTable &routes, const QString &path, AuthService &auth, AdminService &admin, const QString &key,
    ReadOf readOf, ToJson toJson)
{
    routes.addAsync(path, [&auth, &admin, key, readOf, toJson](const Request &request, Responder responder) {
        if (!admitAdmin(request, responder, Method::Get, auth, admin))
            return alreadyAnswered();
        return answerOffLoop(std::move(responder), admin, readOf(request), key, toJson);
    });
}

} // namespace

void registerAdminRoutes(RouteTable &routes, AuthService &auth, AdminService &admin)
{
    // The reports, the audit listing and the user search read on a worker (AdminService::offLoop).
    // getStats never fails: a count that cannot be read is 0.
    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/stats"), auth, admin, QString(),
        [](const Request &) { return [](AdminService &reader) { return reader.getStats(); }; },
        [](const AdminStats &stats) { return stats.toJson(); });

    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/usage/users"), auth, admin, QStringLiteral("users"),
        [](const Request &request) {
            return [period = periodParam(request), limit = intParam(request, QStringLiteral("limit"), "50"),
                       offset = intParam(request, QStringLiteral("offset"), "0")](AdminService &reader) {
                return reader.getUserSummaries(period, limit, offset);
            };
        },
        toJsonArray<UserUsageSummary>);

    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/usage/global"), auth, admin, QString(),
        [](const Request &request) {
            return [period = periodParam(request)](AdminService &reader) { return reader.getGlobalSummary(period); };
        },
        [](const GlobalUsageSummary &summary) { return summary.toJson(); });

    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/usage/providers"), auth, admin, QStringLiteral("providers"),
        [](const Request &request) {
            return
                [period = periodParam(request)](AdminService &reader) { return reader.getProviderBreakdown(period); };
        },
        sameArray);

    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/usage/models"), auth, admin, QStringLiteral("models"),
        [](const Request &request) {
            return [period = periodParam(request)](AdminService &reader) { return reader.getModelBreakdown(period); };
        },
        sameArray);

    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/usage/daily"), auth, admin, QStringLiteral("daily"),
        [](const Request &request) {
            return [period = periodParam(request)](AdminService &reader) { return reader.getDailySeries(period); };
        },
        sameArray);

    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/audit"), auth, admin, QStringLiteral("entries"),
        [](const Request &request) {
            return [limit = intParam(request, QStringLiteral("limit"), "100"),
                       offset = intParam(request, QStringLiteral("offset"), "0"),
                       action = getQueryParam(request, QStringLiteral("action"))](
                       AdminService &reader) { return reader.getAuditLog(limit, offset, action); };
        },
        toJsonArray<AuditEntry>);

    addOffLoopRead(
        routes, QStringLiteral("/api/v1/admin/users"), auth, admin, QStringLiteral("users"),
        [](const Request &request) {
            return [search = searchParam(request), limit = intParam(request, QStringLiteral("limit"), "50"),
                       offset = intParam(request, QStringLiteral("offset"), "0")](
                       AdminService &reader) { return reader.listUsers(search, limit, offset); };
        },
        usersToJson);

    // GET and PATCH share the path; each method has its own handler and every other method gets 405.
    routes.addWithArg(QStringLiteral("/api/v1/admin/users/<arg>"),
        [&auth, &admin](const QString &userId, const Request &request, Responder &responder) {
            if (request.method() == Method::Patch) {
                if (const std::optional<User> actor = admitChange(request, responder, Method::Patch, auth, admin))
                    patchUser(*actor, userId, request, responder, admin);
                return;
            }
            if (!admitAdmin(request, responder, Method::Get, auth, admin))
                return;
            getUser(userId, responder, admin);
        });

    routes.addWithArg(QStringLiteral("/api/v1/admin/users/<arg>/revoke-sessions"),
        [&auth, &admin](const QString &userId, const Request &request, Responder &responder) {
            const std::optional<User> actor = admitChange(request, responder, Method::Post, auth, admin);
            if (!actor)
                return;
            const Result<void> revoked = admin.revokeUserSessions(*actor, userId);
            if (!revoked) {
                writeServiceError(responder, StatusCode::InternalServerError, revoked.error());
                return;
            }
            writeJson(responder, StatusCode::Ok, {{QStringLiteral("success"), true}});
        });
}

} // namespace zinth
