// Thin handlers over ChatService: the user's conversations, their messages and the user's quota.
#include "http/ConversationRoutes.h"

#include "http/AccessChecks.h"
#include "http/HttpConventions.h"
#include "services/ChatService.h"

#include <QJsonArray>
#include <QJsonObject>

namespace zinth {

namespace {

// A missing or foreign conversation is a 404; every other service failure of these routes is a 500.
void writeServiceError(QHttpServerResponder &responder, const Error &error)
{
    // The 500 is only the status this helper passes on as the general case. Handlers come here
    // after a service call failed, and return right after it, so that one request gets one answer.
    writeFailure(responder, StatusCode::InternalServerError, error);
}

// Works for each record type with a toJson(), here Conversation and Message. The order of the list
// is kept, and an empty list becomes an empty array, not a missing key.
template <typename Record> QJsonArray toJsonArray(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(record.toJson());
    return array;
}

// The bearer token of a valid session, or nothing once the 401 has been written.
std::optional<QString> sessionToken(
    const QHttpServerRequest &request, QHttpServerResponder &responder, AuthService &auth)
{
    // The token itself is handed back, not the user that requireAuth finds, because the
    // ChatService calls below take the token as their first argument.
    const QString token = extractBearerToken(request);
    if (!requireAuth(token, auth, responder))
        return std::nullopt;
    return token;
}

// The default is text, not a number, so that a given value and the default pass through the same
// parsing. No range is checked here; callers hand the number straight to the service.
int intQuery(const QHttpServerRequest &request, const QString &key, const QString &defaultValue)
{
    return parseIntParam(getQueryParam(request, key, defaultValue));
}

// Shows the pattern of the handlers here: session first, then the service call, then exactly one
// answer. Once sessionToken returns nothing the 401 is already out, so the handler must leave
// without writing.
void listConversations(
    const QHttpServerRequest &request, QHttpServerResponder &responder, AuthService &auth, ChatService &chat)
{
    const std::optional<QString> token = sessionToken(request, responder, auth);
    if (!token)
        return;
    // Without query parameters this asks for 50 conversations from offset 0; with
    // "limit=20&offset=40" it asks for 20 from offset 40.
    const Result<QList<Conversation>> list
        = chat.listConversations(*token, intQuery(request, QStringLiteral("limit"), QStringLiteral("50")),
            intQuery(request, QStringLiteral("offset"), QStringLiteral("0")));
    if (!list) {
        writeServiceError(responder, list.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("conversations"), toJsonArray(list.value())}});
}

void createConversation(
    const QHttpServerRequest &request, QHttpServerResponder &responder, AuthService &auth, ChatService &chat)
{
    const std::optional<QString> token = sessionToken(request, responder, auth);
    if (!token)
        return;
    // The reader gets the responder and answers a bad body itself, so the failure path below only
    // returns. It runs after the session check, so a request without a session gets the 401
    // whatever its body holds.
    const Result<QJsonObject> body = readJsonBody(request, responder, {"title", "profile_id"});
    if (!body)
        return;
    // Title and profile id go on without a check for emptiness; the service decides what it
    // accepts.
    const Result<Conversation> created = chat.createConversation(
        *token, stringField(*body, QStringLiteral("title")), stringField(*body, QStringLiteral("profile_id")));
    if (!created) {
        writeServiceError(responder, created.error());
        return;
    }
    writeJson(responder, StatusCode::Created, {{QStringLiteral("conversation"), created->toJson()}});
}

// The id comes from the path and is not checked here. The token goes with it, so that the service
// can decide whether the conversation belongs to this user.
void readConversation(const QString &id, const QHttpServerRequest &request, QHttpServerResponder &responder,
    AuthService &auth, ChatService &chat)
{
    const std::optional<QString> token = sessionToken(request, responder, auth);
    if (!token)
        return;
    const Result<QList<Message>> messages
        = chat.getMessages(*token, id, intQuery(request, QStringLiteral("limit"), QStringLiteral("100")),
            intQuery(request, QStringLiteral("offset"), QStringLiteral("0")));
    if (!messages) {
        writeServiceError(responder, messages.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("messages"), toJsonArray(messages.value())}});
}

// Answers the conversation's messages along the newly current branch, as a read does, so a client redraws at once.
void switchBranch(const QString &id, const QHttpServerRequest &request, QHttpServerResponder &responder,
    AuthService &auth, ChatService &chat)
{
    const std::optional<QString> token = sessionToken(request, responder, auth);
    if (!token)
        return;
    const Result<QJsonObject> body = readJsonBody(request, responder, {"message_id"});
    if (!body)
        return;
    const QString messageId = stringField(*body, QStringLiteral("message_id"));
    // Refused here with a 400, before the service is asked; a failure from the service would go
    // through writeServiceError and its 500 default instead.
    if (messageId.isEmpty()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("message_id is required"));
        return;
    }
    // The page defaults, 100 messages from offset 0, are the same as in readConversation. Keep the
    // two in step, or a client would see a different stretch of messages after a switch than after
    // a read.
    const Result<QList<Message>> messages = chat.switchBranch(*token, id, messageId,
        intQuery(request, QStringLiteral("limit"), QStringLiteral("100")),
        intQuery(request, QStringLiteral("offset"), QStringLiteral("0")));
    if (!messages) {
        writeServiceError(responder, messages.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("messages"), toJsonArray(messages.value())}});
}

void deleteConversation(const QString &id, const QHttpServerRequest &request, QHttpServerResponder &responder,
    AuthService &auth, ChatService &chat)
{
    const std::optional<QString> token = sessionToken(request, responder, auth);
    if (!token)
        return;
    // The service's "conversation_not_found" is renamed to the public code "not_found" with a
    // fixed message. Other codes take the common path of writeServiceError.
    if (const Result<void> removed = chat.deleteConversation(*token, id); !removed) {
        if (removed.error().code == QStringLiteral("conversation_not_found"))
            writeError(
                responder, StatusCode::NotFound, QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
        else
            writeServiceError(responder, removed.error());
        return;
    }
    writeJson(responder, StatusCode::Ok, {{QStringLiteral("success"), true}});
}

} // namespace

// The handlers capture the two services by reference, so both must outlive the route table that
// keeps the handlers.
void registerConversationRoutes(RouteTable &routes, AuthService &auth, ChatService &chat)
{
    // One path, two methods: each method reaches its own handler.
    routes.add(QStringLiteral("/api/v1/conversations"),
        [&auth, &chat](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // GET is compared directly because checkMethod writes the refusal when the method
            // differs. It may therefore be asked only for the last accepted method: asked for POST
            // first, it would already have refused a GET.
            if (request.method() == Method::Get)
                listConversations(request, responder, auth, chat);
            else if (checkMethod(request, Method::Post, responder))
                createConversation(request, responder, auth, chat);
        });

    routes.addWithArg(QStringLiteral("/api/v1/conversations/<arg>"),
        [&auth, &chat](const QString &id, const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // The same order as above: GET is tested silently, and DELETE goes through
            // checkMethod, which answers other methods.
            if (request.method() == Method::Get)
                readConversation(id, request, responder, auth, chat);
            else if (checkMethod(request, Method::Delete, responder))
                deleteConversation(id, request, responder, auth, chat);
        });

    routes.addWithArg(QStringLiteral("/api/v1/conversations/<arg>/branch"),
        [&auth, &chat](const QString &id, const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // Only PUT switches a branch. The conversation id is in the path, the message that
            // selects the branch in the body.
            if (checkMethod(request, Method::Put, responder))
                switchBranch(id, request, responder, auth, chat);
        });

    routes.add(QStringLiteral("/api/v1/quota"),
        [&auth, &chat](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // The method is checked before the session, so a wrong method is refused as such even
            // without a valid token.
            if (!checkMethod(request, Method::Get, responder))
                return;
            const std::optional<QString> token = sessionToken(request, responder, auth);
            if (!token)
                return;
            const Result<QuotaSnapshot> snapshot = chat.getQuotaSnapshot(*token);
            if (!snapshot) {
                writeServiceError(responder, snapshot.error());
                return;
            }
            // The snapshot is itself the top-level object, unlike the lists above, which sit under
            // a named key.
            writeJson(responder, StatusCode::Ok, snapshot->toJson());
        });
}

} // namespace zinth
