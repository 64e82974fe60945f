// GET /api/v1/search?q=&limit=&offset=: the caller's conversations, most relevant first.
#include "http/SearchRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "services/SearchService.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zinth {

void registerSearchRoutes(RouteTable &routes, AuthService &auth, SearchService &search)
{
    routes.add(QStringLiteral("/api/v1/search"),
        [&auth, &search](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (!checkMethod(request, Method::Get, responder))
                return;
            const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
            if (!user)
                return;
            const Result<SearchResults> found = search.search(user->id, getQueryParam(request, QStringLiteral("q")),
                parseIntParam(getQueryParam(request, QStringLiteral("limit"), QStringLiteral("20"))),
                parseIntParam(getQueryParam(request, QStringLiteral("offset"), QStringLiteral("0"))));
            if (!found) {
                writeError(responder, StatusCode::InternalServerError, found.error().code, found.error().message);
                return;
            }
            QJsonArray results;
            for (const SearchResult &result : found->results)
                results.append(result.toJson());
            writeJson(responder, StatusCode::Ok,
                {{QStringLiteral("results"), results}, {QStringLiteral("total"), found->total}});
        });
}

} // namespace zinth
