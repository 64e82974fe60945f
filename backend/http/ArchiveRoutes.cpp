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
    // A missing conversation is reworded to the general "not_found" with a fixed message; the
    // other errors keep the service's own code and message. Codes not named here end as 500.
    if (error.code == u"invalid_request")
        writeError(responder, StatusCode::BadRequest, error.code, error.message);
    else if (error.code == u"conversation_not_found")
        writeError(responder, StatusCode::NotFound, QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
    else
        writeError(responder, StatusCode::InternalServerError, error.code, error.message);
}

// The body is already finished bytes, so it bypasses writeJson, and the content type and CORS
// headers have to be set here by hand.
void writeDownload(Responder &responder, const QByteArray &body, const QByteArray &contentType)
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, contentType);
    addCorsHeaders(headers);
    responder.write(body, headers, StatusCode::Ok);
}

// A whole document as the download's indented text, made on the worker too: for a large export the writing
// costs as much as the reading.
Result<QByteArray> indentedJson(const Result<QJsonObject> &document)
{
    // Passes a failed read through unchanged, which lets the callers wrap the service call
    // directly and check for an error once, after the wait.
    if (!document)
        return document.error();
    return QJsonDocument(*document).toJson(QJsonDocument::Indented);
}

// The exports check the session (and write its last use) on the serving connection, then read the
// conversations and make the document's text on a read worker.
QCoro::Task<> answerConversationExport(
    QString id, const Request &request, Responder responder, AuthService &auth, ArchiveService &archive)
{
    if (!checkMethod(request, Method::Get, responder))
        co_return;
    const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
    if (!user)
        co_return;
    // Read before the first suspension: the request does not outlive it.
    const QString format = getQueryParam(request, QStringLiteral("format"), QStringLiteral("md"));
    // An absent format counts as md. The comparison is exact, so "pdf" and also "MD" are answered
    // 400 before any conversation is read.
    if (format != u"md" && format != u"json") {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("format must be md or json"));
        co_return;
    }
    // Decided once, because the same choice picks the branch on the worker and the content type of
    // the answer; the two must agree.
    const bool markdown = format == u"md";
    // The captures are copies, so the worker shares no strings by reference with this coroutine.
    // The return type is spelled out because the branches return different types (a Result, an
    // Error and a QByteArray), from which no single type could be deduced.
    const Result<QByteArray> body
        = co_await archive.offLoop([userId = user->id, id, markdown](ArchiveService &reader) -> Result<QByteArray> {
              if (!markdown)
                  return indentedJson(reader.conversationDocument(userId, id));
              // Markdown comes back as a QString and is encoded as UTF-8 here, on the worker, to
              // match the charset named in the download's content type.
              const Result<QString> text = reader.conversationMarkdown(userId, id);
              if (!text)
                  return text.error();
              return text->toUtf8();
          });
    if (!body) {
        writeArchiveError(responder, body.error());
        co_return;
    }
    writeDownload(responder, *body, markdown ? "text/markdown; charset=utf-8" : "application/json");
}

QCoro::Task<> answerUserExport(const Request &request, Responder responder, AuthService &auth, ArchiveService &archive)
{
    if (!checkMethod(request, Method::Get, responder))
        co_return;
    const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
    if (!user)
        co_return;
    // Takes a copy of the whole user, not just the id as the conversation export does, because
    // userDocument is given the user record.
    const Result<QByteArray> body = co_await archive.offLoop(
        [owner = *user](ArchiveService &reader) { return indentedJson(reader.userDocument(owner)); });
    if (!body) {
        writeArchiveError(responder, body.error());
        co_return;
    }
    writeDownload(responder, *body, "application/json");
}

} // namespace

void registerArchiveRoutes(RouteTable &routes, AuthService &auth, ArchiveService &archive)
{
    // The id reaches this lambda by reference, but the coroutine takes it by value, so its own
    // copy lives on across the wait.
    routes.addAsyncWithArg(QStringLiteral("/api/v1/conversations/<arg>/export"),
        [&auth, &archive](const QString &id, const Request &request, Responder responder) {
            return answerConversationExport(id, request, std::move(responder), auth, archive);
        });

    routes.addAsync(
        QStringLiteral("/api/v1/me/export"), [&auth, &archive](const Request &request, Responder responder) {
            return answerUserExport(request, std::move(responder), auth, archive);
        });

    // A plain route, unlike the exports: the import runs to its end inside the handler, so the
    // request's body can be used directly without being kept for later.
    routes.add(QStringLiteral("/api/v1/me/import"), [&auth, &archive](const Request &request, Responder &responder) {
        if (!checkMethod(request, Method::Post, responder))
            return;
        const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
        if (!user)
            return;
        // The body is handed over as raw bytes without readJsonBody, so a document the service
        // refuses with "invalid_request" becomes 400 through writeArchiveError. The target account
        // comes from the session, not from the document.
        const Result<ImportSummary> imported = archive.importDocument(user->id, request.body());
        if (!imported) {
            writeArchiveError(responder, imported.error());
            return;
        }
        writeJson(responder, StatusCode::Created, imported->toJson());
    });
}

} // namespace zinth
