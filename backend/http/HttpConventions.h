// Conventions shared by every route handler: bearer token, JSON body and query reading, the JSON writer,
// the error envelope, the CORS headers, and the route table wrapper that checks origin, host and OPTIONS.
#pragma once

#include "Result.h"

#include <QHttpHeaders>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QHttpServer;
class QTcpSocket;

namespace zinth {

using StatusCode = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

QString extractBearerToken(const QHttpServerRequest &request);
void addCorsHeaders(QHttpHeaders &headers);
// The CORS set, then the headers of a server-sent event stream.
QHttpHeaders eventStreamHeaders();
void writeJson(QHttpServerResponder &responder, StatusCode status, const QJsonObject &object);
// {"error": {"code", "message", "details"}}, the body of every error answer.
QJsonObject errorEnvelope(const QString &code, const QString &message, const QJsonObject &details = {});
void writeError(QHttpServerResponder &responder, StatusCode status, const QString &code, const QString &message,
    const QJsonObject &details = {});
Result<QJsonObject> parseJsonBody(const QHttpServerRequest &request);
QString getQueryParam(const QHttpServerRequest &request, const QString &key, const QString &defaultValue = {});

// A numeric query parameter: base-10 and within 32 bits, otherwise 0.
int parseIntParam(const QString &text);
// A body field as text: a missing key or a value that is not a string reads as empty.
QString stringField(const QJsonObject &body, const QString &key);

// Writes 405 "method_not_allowed" and returns false when the request's method is not `expected`. HEAD is
// taken where GET is expected: the server leaves the body out of the answer.
bool checkMethod(const QHttpServerRequest &request, Method expected, QHttpServerResponder &responder);

// The JSON type a body member must have when it is present; null reads as absent.
enum class JsonType { text, boolean, number, array, object };
struct BodyMember {
    BodyMember(const char *memberName, JsonType memberType = JsonType::text)
        : name(QString::fromLatin1(memberName))
        , type(memberType)
    {
    }
    QString name;
    JsonType type;
};
// The first of `members` whose value has another type, as a 400 "invalid_request" naming it.
Result<void> checkMemberTypes(const QJsonObject &body, std::initializer_list<BodyMember> members);
// Parses the body and checks the members' types; on failure writes 400 "invalid_request" with the reason.
Result<QJsonObject> readJsonBody(
    const QHttpServerRequest &request, QHttpServerResponder &responder, std::initializer_list<BodyMember> members = {});

// The status of a service failure: 404 for every "not_found" code (a missing conversation, user or key),
// `fallback` otherwise; the error is written in the envelope, with `shownDetails` (chosen by the caller from
// the error's own) as its details.
void writeFailure(
    QHttpServerResponder &responder, StatusCode fallback, const Error &error, const QJsonObject &shownDetails = {});

// Registers routes for every method. Before a handler runs, a request from a foreign Origin or with an
// unexpected Host is refused, and OPTIONS (except on the two public paths) gets the CORS answer.
class RouteTable {
public:
    using Handler = std::function<void(const QHttpServerRequest &, QHttpServerResponder &)>;
    using ArgHandler = std::function<void(const QString &, const QHttpServerRequest &, QHttpServerResponder &)>;
    using TwoArgHandler
        = std::function<void(const QString &, const QString &, const QHttpServerRequest &, QHttpServerResponder &)>;
    // A handler that may wait: it owns the responder and answers when ready. The request is valid only until
    // its first suspension, so it reads what it needs before that.
    using AsyncHandler = std::function<QCoro::Task<>(const QHttpServerRequest &, QHttpServerResponder)>;
    using AsyncArgHandler
        = std::function<QCoro::Task<>(const QString &, const QHttpServerRequest &, QHttpServerResponder)>;

    // `listeningPort` is read at request time: with port 0 it is only known once the socket listens.
    RouteTable(QHttpServer &server, const quint16 &listeningPort);

    // `answersOptions` false lets the handler itself serve OPTIONS (the paths "/" and "/health").
    void add(const QString &path, Handler handler, bool answersOptions = true);
    void addAsync(const QString &path, AsyncHandler handler);
    // A path with one "<arg>" segment.
    void addWithArg(const QString &path, ArgHandler handler);
    void addAsyncWithArg(const QString &path, AsyncArgHandler handler);
    // A path with two "<arg>" segments, given to the handler in path order.
    void addWithTwoArgs(const QString &path, TwoArgHandler handler);

    // The accepted connection that carries `request`, or null; its disconnected() tells that the client left.
    QTcpSocket *connectionOf(const QHttpServerRequest &request) const;

private:
    // True when the request may go on to its handler; otherwise the answer has been written.
    bool admit(const QHttpServerRequest &request, QHttpServerResponder &responder, bool answersOptions) const;

    QHttpServer &m_server;
    const quint16 &m_port;
};

} // namespace zinth
