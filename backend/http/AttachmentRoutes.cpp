// POST /api/v1/attachments: the file is the raw body, its type the Content-Type, its name the query parameter
// "name"; answered 201 with {"attachment": {"id", "name", "type", "size"}}.
#include "http/AttachmentRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "services/AttachmentService.h"

namespace zinth {

namespace {

// Groups the service's codes by what the client can change: size 413, type 415, an unusable PDF
// 422, a bad request or empty file 400. An unlisted code falls to 500, so a new refusal code needs
// a line here.
StatusCode refusalStatus(const QString &code)
{
    if (code == u"file_too_large" || code == u"text_too_large")
        return StatusCode::PayloadTooLarge;
    if (code == u"unsupported_type" || code == u"not_text")
        return StatusCode::UnsupportedMediaType;
    if (code == u"pdf_unreadable" || code == u"pdf_no_text")
        return StatusCode::UnprocessableEntity;
    if (code == u"invalid_request" || code == u"empty_file")
        return StatusCode::BadRequest;
    return StatusCode::InternalServerError;
}

QCoro::Task<> answerUpload(const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth,
    AttachmentService &attachments)
{
    if (!checkMethod(request, Method::Post, responder))
        co_return;
    const Result<User> user = requireAuth(extractBearerToken(request), auth, responder);
    if (!user)
        co_return;
    // Read before the first suspension: the request does not outlive it.
    const QString name = getQueryParam(request, QStringLiteral("name"));
    // A request without a Content-Type gives an empty type, which is passed on for the service to
    // judge.
    const QString type = QString::fromLatin1(request.headers().value(QHttpHeaders::WellKnownHeader::ContentType));
    // Held in a local of the coroutine, so the bytes stay valid while the upload is awaited.
    const QByteArray bytes = request.body();

    // The file is stored under the id of the session's user, and name and type are passed as the
    // client sent them.
    const Result<Attachment> stored = co_await attachments.upload(user->id, name, type, bytes);
    if (!stored) {
        writeError(responder, refusalStatus(stored.error().code), stored.error().code, stored.error().message);
        co_return;
    }
    writeJson(responder, StatusCode::Created, {{QStringLiteral("attachment"), stored->toJson()}});
}

} // namespace

void registerAttachmentRoutes(RouteTable &routes, AuthService &auth, AttachmentService &attachments)
{
    routes.addAsync(QStringLiteral("/api/v1/attachments"),
        [&auth, &attachments](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return answerUpload(request, std::move(responder), auth, attachments);
        });
}

} // namespace zinth
