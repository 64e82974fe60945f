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

void writeServiceError(Responder &responder, StatusCode status, const Error &error)
{
    writeFailure(responder, status, error);
}

// 200 with {key: value} of a successful result, 500 with the service's error otherwise.
template <typename T, typename ToJson>
void answer(Responder &responder, const Result<T> &result, const QString &key, ToJson toJson)
{
    if (!result) {
        writeServiceError(responder, StatusCode::InternalServerError, result.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, QJsonObject {{key, toJson(result.value())}});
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

QString periodParam(const Request &request)
{
    return getQueryParam(request, QStringLiteral("period"));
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

void patchUser(const QString &userId, const Request &request, Responder &responder, AdminService &admin)
{
    const Result<QJsonObject> body = readJsonBody(request, responder, {"role", "status"});
    if (!body)
        return;
    if (const Result<void> valid = checkUserChanges(*body, admin.getUser(userId)); !valid) {
        writeServiceError(responder, StatusCode::BadRequest, valid.error());
        return;
    }
    if (body->contains(QStringLiteral("quota_override"))) {
        const Result<void> set
            = admin.setUserQuotaOverride(userId, tokenCount(body->value(QStringLiteral("quota_override"))));
        if (!set) {
            writeServiceError(responder, StatusCode::InternalServerError, set.error());
            return;
        }
    }
    if (body->contains(QStringLiteral("role"))) {
        const Result<void> set = admin.setUserRole(userId, stringField(*body, QStringLiteral("role")));
        if (!set) {
            writeServiceError(responder, StatusCode::InternalServerError, set.error());
            return;
        }
    }
    if (body->contains(QStringLiteral("status"))) {
        const Result<void> set = admin.setUserStatus(userId, stringField(*body, QStringLiteral("status")));
        if (!set) {
            writeServiceError(responder, StatusCode::InternalServerError, set.error());
            return;
        }
    }
    answer(
        responder, admin.getUser(userId), QStringLiteral("user"), [](const User &user) { return user.toJson(false); });
}

} // namespace

void registerAdminRoutes(RouteTable &routes, AuthService &auth, AdminService &admin)
{
    routes.add(QStringLiteral("/api/v1/admin/stats"), [&auth, &admin](const Request &request, Responder &responder) {
        if (!admitAdmin(request, responder, Method::Get, auth, admin))
            return;
        // getStats never fails: a count that cannot be read is 0.
        writeJson(responder, StatusCode::Ok, admin.getStats()->toJson());
    });

    routes.add(
        QStringLiteral("/api/v1/admin/usage/users"), [&auth, &admin](const Request &request, Responder &responder) {
            if (!admitAdmin(request, responder, Method::Get, auth, admin))
                return;
            answer(responder,
                admin.getUserSummaries(periodParam(request), intParam(request, QStringLiteral("limit"), "50"),
                    intParam(request, QStringLiteral("offset"), "0")),
                QStringLiteral("users"), toJsonArray<UserUsageSummary>);
        });

    routes.add(
        QStringLiteral("/api/v1/admin/usage/global"), [&auth, &admin](const Request &request, Responder &responder) {
            if (!admitAdmin(request, responder, Method::Get, auth, admin))
                return;
            const Result<GlobalUsageSummary> summary = admin.getGlobalSummary(periodParam(request));
            if (!summary) {
                writeServiceError(responder, StatusCode::InternalServerError, summary.error());
                return;
            }
            writeJson(responder, StatusCode::Ok, summary->toJson());
        });

    routes.add(
        QStringLiteral("/api/v1/admin/usage/providers"), [&auth, &admin](const Request &request, Responder &responder) {
            if (!admitAdmin(request, responder, Method::Get, auth, admin))
                return;
            answer(responder, admin.getProviderBreakdown(periodParam(request)), QStringLiteral("providers"), sameArray);
        });

    routes.add(
        QStringLiteral("/api/v1/admin/usage/models"), [&auth, &admin](const Request &request, Responder &responder) {
            if (!admitAdmin(request, responder, Method::Get, auth, admin))
                return;
            answer(responder, admin.getModelBreakdown(periodParam(request)), QStringLiteral("models"), sameArray);
        });

    routes.add(
        QStringLiteral("/api/v1/admin/usage/daily"), [&auth, &admin](const Request &request, Responder &responder) {
            if (!admitAdmin(request, responder, Method::Get, auth, admin))
                return;
            answer(responder, admin.getDailySeries(periodParam(request)), QStringLiteral("daily"), sameArray);
        });

    routes.add(QStringLiteral("/api/v1/admin/audit"), [&auth, &admin](const Request &request, Responder &responder) {
        if (!admitAdmin(request, responder, Method::Get, auth, admin))
            return;
        answer(responder,
            admin.getAuditLog(intParam(request, QStringLiteral("limit"), "100"),
                intParam(request, QStringLiteral("offset"), "0"), getQueryParam(request, QStringLiteral("action"))),
            QStringLiteral("entries"), toJsonArray<AuditEntry>);
    });

    routes.add(QStringLiteral("/api/v1/admin/users"), [&auth, &admin](const Request &request, Responder &responder) {
        if (!admitAdmin(request, responder, Method::Get, auth, admin))
            return;
        answer(responder,
            admin.listUsers(getQueryParam(request, QStringLiteral("q")),
                intParam(request, QStringLiteral("limit"), "50"), intParam(request, QStringLiteral("offset"), "0")),
            QStringLiteral("users"), usersToJson);
    });

    // GET and PATCH share the path; each method has its own handler and every other method gets 405.
    routes.addWithArg(QStringLiteral("/api/v1/admin/users/<arg>"),
        [&auth, &admin](const QString &userId, const Request &request, Responder &responder) {
            const Method method = request.method() == Method::Patch ? Method::Patch : Method::Get;
            if (!admitAdmin(request, responder, method, auth, admin))
                return;
            if (method == Method::Patch)
                patchUser(userId, request, responder, admin);
            else
                getUser(userId, responder, admin);
        });

    routes.addWithArg(QStringLiteral("/api/v1/admin/users/<arg>/revoke-sessions"),
        [&auth, &admin](const QString &userId, const Request &request, Responder &responder) {
            if (!admitAdmin(request, responder, Method::Post, auth, admin))
                return;
            const Result<void> revoked = admin.revokeUserSessions(userId);
            if (!revoked) {
                writeServiceError(responder, StatusCode::InternalServerError, revoked.error());
                return;
            }
            writeJson(responder, StatusCode::Ok, {{QStringLiteral("success"), true}});
        });
}

} // namespace zinth
