// GET /api/v1/search?q=&limit=&offset=: the caller's conversations, most relevant first.
#include "http/SearchRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "services/SearchService.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zinth {

namespace {

// The session is checked (and its last use written) on the serving connection; the search itself, which a
// broad word over many messages makes long, runs on a read worker.
QCoro::Task<> answerSearch(
    const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth, SearchService &search)
{
    if (!checkMethod(request, Method::Get, responder))
        co_return;
    const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
    if (!user)
        co_return;
    // Read before the first suspension: the request does not outlive it.
    const QString text = getQueryParam(request, QStringLiteral("q"));
    const int limit = parseIntParam(getQueryParam(request, QStringLiteral("limit"), QStringLiteral("20")));
    const int offset = parseIntParam(getQueryParam(request, QStringLiteral("offset"), QStringLiteral("0")));

    const Result<SearchResults> found
        = co_await search.offLoop([userId = user->id, text, limit, offset](
                                      SearchService &reader) { return reader.search(userId, text, limit, offset); });
    if (!found) {
        writeError(responder, StatusCode::InternalServerError, found.error().code, found.error().message);
        co_return;
    }
    QJsonArray results;
    for (const SearchResult &result : found->results)
        results.append(result.toJson());
    writeJson(
        responder, StatusCode::Ok, {{QStringLiteral("results"), results}, {QStringLiteral("total"), found->total}});
}

} // namespace

void registerSearchRoutes(RouteTable &routes, AuthService &auth, SearchService &search)
{
    routes.addAsync(QStringLiteral("/api/v1/search"),
        [&auth, &search](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return answerSearch(request, std::move(responder), auth, search);
        });
}

} // namespace zinth
