// Thin handlers in OpenAI's forms: method, key-or-session check, one answer.
#include "http/OpenAiRoutes.h"

#include "http/OpenAiConventions.h"
#include "services/ApiKeyService.h"
#include "services/AuthService.h"
#include "services/Profiles.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zinth {

namespace {

// The model profiles in OpenAI's list form; the gateway picks the real model whatever the profile.
QJsonObject modelList()
{
    QJsonArray data;
    for (const QString &id : zinthProfileIds())
        data.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")},
            {QStringLiteral("owned_by"), QStringLiteral("zinth")}});
    return {{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}};
}

} // namespace

void registerOpenAiRoutes(RouteTable &routes, AuthService &auth, ApiKeyService &keys)
{
    routes.add(QStringLiteral("/v1/models"),
        [&auth, &keys](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkOpenAiMethod(request, Method::Get, responder))
                return;
            if (!requireApiCaller(request, auth, keys, responder))
                return;
            writeJson(responder, StatusCode::Ok, modelList());
        });
}

} // namespace zinth
