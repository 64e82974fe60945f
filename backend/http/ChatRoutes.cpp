// Thin handlers over ChatService for /api/v1/chat and /api/v1/chat/stream, and the event frames.
#include "http/ChatRoutes.h"

#include "http/AccessChecks.h"
#include "http/ClientGone.h"
#include "http/HttpConventions.h"
#include "services/AttachmentText.h"
#include "services/ChatService.h"
#include "util/MessageLimits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtDebug>

namespace zinth {

namespace {

// The fields both chat routes read (the content trimmed), the bearer token, and the abort that the client's
// leaving triggers.
struct ChatInput {
    QString conversationId;
    QString content;
    QString profileId;
    TurnPlace place;
    QString token;
    std::unique_ptr<RequestAbort> clientGone;
    QStringList attachmentIds;
};

// "parent_id" (absent or null: after the current leaf) and "regenerate", their types checked with the body's.
TurnPlace readPlace(const QJsonObject &body)
{
    TurnPlace place;
    if (const QJsonValue parent = body.value(QStringLiteral("parent_id")); parent.isString())
        place.parentId = parent.toString();
    place.regenerate = body.value(QStringLiteral("regenerate")).toBool(false);
    return place;
}

// "attachments": at most five ids, each once (uploads, and for an edit files of an earlier version to keep); a
// missing key is none.
Result<QStringList> readAttachmentIds(const QJsonObject &body)
{
    const QJsonValue value = body.value(QStringLiteral("attachments"));
    if (value.isUndefined() || value.isNull())
        return QStringList();
    if (!value.isArray())
        return Error::fromCode(
            QStringLiteral("invalid_request"), QStringLiteral("\"attachments\" must be a list of attachment ids"));
    QStringList ids;
    for (const QJsonValue &id : value.toArray()) {
        if (!id.isString() || id.toString().isEmpty())
            return Error::fromCode(QStringLiteral("invalid_request"),
                QStringLiteral("\"attachments\" must be a list of attachment ids"));
        if (!ids.contains(id.toString()))
            ids.append(id.toString());
    }
    if (ids.size() > maxAttachmentsPerMessage)
        return Error::fromCode(
            QStringLiteral("too_many_attachments"), QStringLiteral("At most 5 files can be sent with a message"));
    return ids;
}

// Method, session, body, content, place and attachment checks shared by both routes; on failure the answer is
// written.
std::optional<ChatInput> readChatInput(const QHttpServerRequest &request, QHttpServerResponder &responder,
    AuthService &auth, ChatService &chat, QTcpSocket *connection)
{
    if (!checkMethod(request, Method::Post, responder))
        return std::nullopt;
    const QString token = extractBearerToken(request);
    const Result<User> user = requireAuth(token, auth, responder);
    if (!user)
        return std::nullopt;
    const Result<QJsonObject> body = readJsonBody(request, responder,
        {"conversation_id", "content", "profile_id", "parent_id", {"regenerate", JsonType::boolean}});
    if (!body)
        return std::nullopt;
    ChatInput input {stringField(*body, QStringLiteral("conversation_id")),
        stringField(*body, QStringLiteral("content")).trimmed(), stringField(*body, QStringLiteral("profile_id")),
        readPlace(*body), token, nullptr, {}};
    // A place is checked before any answer begins, so its refusal has a status of its own on both routes.
    if (const Result<void> fits = chat.checkTurnPlace(token, input.conversationId, input.content, input.place);
        !fits) {
        writeFailure(responder,
            fits.error().code == u"invalid_request" ? StatusCode::BadRequest : StatusCode::InternalServerError,
            fits.error());
        return std::nullopt;
    }
    if (const Result<void> length = checkMessageLength(input.content); !input.place.regenerate && !length) {
        writeError(responder, StatusCode::BadRequest, length.error().code, length.error().message);
        return std::nullopt;
    }
    Result<QStringList> attachmentIds = readAttachmentIds(*body);
    if (!attachmentIds) {
        writeError(responder, StatusCode::BadRequest, attachmentIds.error().code, attachmentIds.error().message);
        return std::nullopt;
    }
    // Checked before a stream begins, so that a wrong id is a 404 on both routes.
    if (const Result<void> usable
        = chat.checkAttachments(user->id, input.conversationId, input.place, *attachmentIds);
        !usable) {
        writeFailure(responder, StatusCode::InternalServerError, usable.error());
        return std::nullopt;
    }
    // A regenerated reply answers the question with the files it was sent with.
    if (input.place.regenerate && !attachmentIds->isEmpty()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"),
            QStringLiteral("A regenerated reply takes no content"));
        return std::nullopt;
    }
    input.attachmentIds = std::move(attachmentIds).value();
    input.clientGone = abortWhenClientLeaves(connection);
    return input;
}

QJsonObject replyJson(const ChatAnswer &reply)
{
    return {{QStringLiteral("id"), reply.id}, {QStringLiteral("conversation_id"), reply.conversationId},
        {QStringLiteral("message_id"), reply.messageId}, {QStringLiteral("user_message_id"), reply.userMessageId},
        {QStringLiteral("model"), reply.model},
        {QStringLiteral("provider"), reply.provider}, {QStringLiteral("content"), reply.content},
        {QStringLiteral("reasoning"), reply.reasoning}, {QStringLiteral("tool_calls"), reply.toolCalls},
        {QStringLiteral("input_tokens"), reply.promptTokens}, {QStringLiteral("output_tokens"), reply.completionTokens},
        {QStringLiteral("estimated"), reply.estimated}, {QStringLiteral("finish_reason"), reply.finishReason}};
}

QJsonObject chunkEvent(const StreamChunk &chunk)
{
    if (!chunk.done) {
        QJsonObject delta {{QStringLiteral("type"), QStringLiteral("delta")}, {QStringLiteral("content"), chunk.delta},
            {QStringLiteral("reasoning"), chunk.reasoningDelta}};
        if (!chunk.toolCallsDelta.isEmpty())
            delta.insert(QStringLiteral("tool_calls"), chunk.toolCallsDelta);
        return delta;
    }
    return {{QStringLiteral("type"), QStringLiteral("done")}, {QStringLiteral("conversation_id"), chunk.conversationId},
        {QStringLiteral("message_id"), chunk.messageId}, {QStringLiteral("user_message_id"), chunk.userMessageId},
        {QStringLiteral("content"), chunk.content}, {QStringLiteral("reasoning"), chunk.reasoning},
        {QStringLiteral("tool_calls"), chunk.toolCalls}, {QStringLiteral("input_tokens"), chunk.inputTokens},
        {QStringLiteral("output_tokens"), chunk.outputTokens}, {QStringLiteral("estimated"), chunk.estimated},
        {QStringLiteral("finish_reason"), chunk.finishReason}, {QStringLiteral("model"), chunk.model},
        {QStringLiteral("provider"), chunk.provider}};
}

// Where a failed turn stored its question (and any part of its reply), so that the client can answer it again
// instead of sending it twice; nothing else of the error's details.
QJsonObject turnPlaces(const Error &error)
{
    QJsonObject places;
    for (const QString &key :
        {QStringLiteral("conversation_id"), QStringLiteral("user_message_id"), QStringLiteral("message_id")})
        if (error.details.contains(key))
            places.insert(key, error.details.value(key));
    return places;
}

QJsonObject errorEvent(const Error &error)
{
    QJsonObject event = turnPlaces(error);
    event.insert(QStringLiteral("type"), QStringLiteral("error"));
    event.insert(QStringLiteral("error"), error.message.isEmpty() ? error.code : error.message);
    return event;
}

// "data: ", the event as compact JSON, two line feeds.
QByteArray eventFrame(const QJsonObject &event)
{
    return QByteArrayLiteral("data: ") + QJsonDocument(event).toJson(QJsonDocument::Compact)
        + QByteArrayLiteral("\n\n");
}

QCoro::Task<> answerWhole(
    const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth, ChatService &chat,
    QTcpSocket *connection)
{
    const std::optional<ChatInput> input = readChatInput(request, responder, auth, chat, connection);
    if (!input)
        co_return;
    const Result<ChatAnswer> reply = co_await chat.sendMessage(input->token, input->conversationId, input->content,
        input->profileId, input->clientGone.get(), input->attachmentIds, input->place);
    if (!reply) {
        const Error &error = reply.error();
        const bool quota = error.code == u"quota_exhausted" || error.code == u"global_quota_exhausted";
        writeFailure(
            responder, quota ? StatusCode::TooManyRequests : StatusCode::InternalServerError, error, turnPlaces(error));
        co_return;
    }
    writeJson(responder, StatusCode::Ok, replyJson(reply.value()));
}

QCoro::Task<> answerStream(
    const QHttpServerRequest &request, QHttpServerResponder responder, AuthService &auth, ChatService &chat,
    QTcpSocket *connection)
{
    const std::optional<ChatInput> input = readChatInput(request, responder, auth, chat, connection);
    if (!input)
        co_return;
    // From here on the status is 200; failures travel as an "error" event. The closing frame ("done" or
    // "error") goes out with the end of the body, as the server refuses an empty last chunk.
    responder.writeBeginChunked(eventStreamHeaders(), StatusCode::Ok);
    QByteArray closing;
    const Result<void> streamed = co_await chat.streamMessage(
        input->token, input->conversationId, input->content, input->profileId,
        [&responder, &closing](const StreamChunk &chunk) {
            if (chunk.done)
                closing = eventFrame(chunkEvent(chunk));
            else
                responder.writeChunk(eventFrame(chunkEvent(chunk)));
            return true;
        },
        input->clientGone.get(), input->attachmentIds, input->place);
    if (!streamed) {
        const Error &error = streamed.error();
        qWarning() << "streamResult error:" << error.code << "msg:" << error.message;
        closing = eventFrame(errorEvent(error));
    }
    responder.writeEndChunked(closing);
}

} // namespace

void registerChatRoutes(RouteTable &routes, AuthService &auth, ChatService &chat)
{
    routes.addAsync(QStringLiteral("/api/v1/chat"),
        [&routes, &auth, &chat](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return answerWhole(request, std::move(responder), auth, chat, routes.connectionOf(request));
        });
    routes.addAsync(QStringLiteral("/api/v1/chat/stream"),
        [&routes, &auth, &chat](const QHttpServerRequest &request, QHttpServerResponder responder) {
            return answerStream(request, std::move(responder), auth, chat, routes.connectionOf(request));
        });
}

} // namespace zinth
