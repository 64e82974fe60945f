// GET /api/v1/conversations/<id>/export?format=md|json, GET /api/v1/me/export and POST /api/v1/me/import.
#include "http/ArchiveRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "services/ArchiveService.h"

#include <QJsonDocument>

namespace zinth {

namespace {

using Request = QHttpServerRequest;
using Responder = QHttpServerResponder;

// The one place where an archive error becomes a status.
void writeArchiveError(Responder &responder, const Error &error)
{
    if (error.code == u"invalid_request")
        writeError(responder, StatusCode::BadRequest, error.code, error.message);
    else if (error.code == u"conversation_not_found")
        writeError(responder, StatusCode::NotFound, QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
    else
        writeError(responder, StatusCode::InternalServerError, error.code, error.message);
}

void writeDownload(Responder &responder, const QByteArray &body, const QByteArray &contentType)
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, contentType);
    addCorsHeaders(headers);
    responder.write(body, headers, StatusCode::Ok);
}

void exportConversation(const QString &id, const Request &request, Responder &responder, ArchiveService &archive,
    const User &user)
{
    const QString format = getQueryParam(request, QStringLiteral("format"), QStringLiteral("md"));
    if (format == u"md") {
        const Result<QString> markdown = archive.conversationMarkdown(user.id, id);
        if (!markdown) {
            writeArchiveError(responder, markdown.error());
            return;
        }
        writeDownload(responder, markdown->toUtf8(), "text/markdown; charset=utf-8");
    } else if (format == u"json") {
        const Result<QJsonObject> document = archive.conversationDocument(user.id, id);
        if (!document) {
            writeArchiveError(responder, document.error());
            return;
        }
        writeDownload(responder, QJsonDocument(*document).toJson(QJsonDocument::Indented), "application/json");
    } else {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("format must be md or json"));
    }
}

} // namespace

void registerArchiveRoutes(RouteTable &routes, AuthService &auth, ArchiveService &archive)
{
    routes.addWithArg(QStringLiteral("/api/v1/conversations/<arg>/export"),
        [&auth, &archive](const QString &id, const Request &request, Responder &responder) {
            if (!checkMethod(request, Method::Get, responder))
                return;
            const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
            if (user)
                exportConversation(id, request, responder, archive, *user);
        });

    routes.add(QStringLiteral("/api/v1/me/export"), [&auth, &archive](const Request &request, Responder &responder) {
        if (!checkMethod(request, Method::Get, responder))
            return;
        const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
        if (!user)
            return;
        const Result<QJsonObject> document = archive.userDocument(*user);
        if (!document) {
            writeArchiveError(responder, document.error());
            return;
        }
        writeDownload(responder, QJsonDocument(*document).toJson(QJsonDocument::Indented), "application/json");
    });

    routes.add(QStringLiteral("/api/v1/me/import"), [&auth, &archive](const Request &request, Responder &responder) {
        if (!checkMethod(request, Method::Post, responder))
            return;
        const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
        if (!user)
            return;
        const Result<ImportSummary> imported = archive.importDocument(user->id, request.body());
        if (!imported) {
            writeArchiveError(responder, imported.error());
            return;
        }
        writeJson(responder, StatusCode::Created, imported->toJson());
    });
}

} // namespace zinth
