// Shared request reading, response writing and the guarded route table.
#include "http/HttpConventions.h"

#include "http/LowDelayTcpServer.h"

#include <QHttpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrlQuery>

namespace zinth {

namespace {

// Built afresh for each answer. Since writeJson passes it on and writeError goes through
// writeJson, error answers carry the CORS headers as well.
QHttpHeaders jsonHeaders()
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json");
    addCorsHeaders(headers);
    return headers;
}

// The host part of a Host header value: "[::1]:8080" gives "[::1]", "localhost:80" gives "localhost".
QByteArray hostName(const QByteArray &hostHeader)
{
    // An IPv6 literal has colons of its own, so it is cut after its bracket and not at the last
    // colon. Without a closing bracket the whole value comes back and matches no loopback name.
    if (hostHeader.startsWith('[')) {
        const qsizetype end = hostHeader.indexOf(']');
        return end < 0 ? hostHeader : hostHeader.left(end + 1);
    }
    const qsizetype colon = hostHeader.lastIndexOf(':');
    return colon < 0 ? hostHeader : hostHeader.left(colon);
}

// Waits for a handler that has begun (a task starts at once and runs to its first wait), then lets its
// connection count as idle again.
QCoro::Task<> releaseWhenAnswered(QPointer<QTcpSocket> connection, QCoro::Task<> answering)
{
    // Both parameters are taken by value, so they live in this coroutine's frame and outlast the
    // route callback that started it.
    co_await std::move(answering);
    // The pointer has turned null if the socket was destroyed during the wait; releaseConnection
    // then finds no timers and does nothing.
    LowDelayTcpServer::releaseConnection(connection);
}

// Compares the whole name without its port: " LOCALHOST:8080" becomes "localhost" and matches,
// while "localhost.test" does not.
bool isLoopbackHost(const QByteArray &hostHeader)
{
    const QByteArray host = hostName(hostHeader.trimmed()).toLower();
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

} // namespace

// A missing header, another scheme and a scheme without a token all give an empty string, so
// callers cannot tell them apart.
QString extractBearerToken(const QHttpServerRequest &request)
{
    const QByteArray value = request.headers().value(QHttpHeaders::WellKnownHeader::Authorization).toByteArray();
    // The scheme name is case-insensitive (RFC 9110): "bearer" and "BEARER" are the same scheme.
    if (value.size() < 7 || qstrnicmp(value.constData(), "Bearer ", 7) != 0)
        return {};
    // Seven is the length of "Bearer " with its space; trimming removes further blanks, so "Bearer
    // abc " gives "abc".
    return QString::fromUtf8(value.mid(7).trimmed());
}

// Appends without replacing, so call it once per header set; a second call would send each of
// these headers twice.
void addCorsHeaders(QHttpHeaders &headers)
{
    headers.append(QHttpHeaders::WellKnownHeader::AccessControlAllowOrigin, "*");
    headers.append(QHttpHeaders::WellKnownHeader::AccessControlAllowMethods, "GET, POST, PUT, DELETE, PATCH, OPTIONS");
    headers.append(QHttpHeaders::WellKnownHeader::AccessControlAllowHeaders, "Authorization, Content-Type");
}

// Starts from an empty set instead of jsonHeaders, because appending there would leave two
// Content-Type headers.
QHttpHeaders eventStreamHeaders()
{
    QHttpHeaders headers;
    addCorsHeaders(headers);
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "text/event-stream");
    headers.append(QHttpHeaders::WellKnownHeader::CacheControl, "no-cache");
    headers.append(QHttpHeaders::WellKnownHeader::Connection, "keep-alive");
    return headers;
}

// A request takes one answer, so a caller that has written through here must not write to the same
// responder again.
void writeJson(QHttpServerResponder &responder, StatusCode status, const QJsonObject &object)
{
    responder.write(QJsonDocument(object).toJson(QJsonDocument::Compact), jsonHeaders(), status);
}

QJsonObject errorEnvelope(const QString &code, const QString &message, const QJsonObject &details)
{
    return QJsonObject {{QStringLiteral("error"),
        QJsonObject {{QStringLiteral("code"), code}, {QStringLiteral("message"), message},
            {QStringLiteral("details"), details}}}};
}

void writeError(QHttpServerResponder &responder, StatusCode status, const QString &code, const QString &message,
    const QJsonObject &details)
{
    writeJson(responder, status, errorEnvelope(code, message, details));
}

// Only reads and reports; nothing is written to the client. readJsonBody replaces the codes given
// here with "invalid_request" and keeps the message.
Result<QJsonObject> parseJsonBody(const QHttpServerRequest &request)
{
    const QByteArray body = request.body();
    if (body.isEmpty())
        return Result<QJsonObject>::failure(QStringLiteral("empty_body"), QStringLiteral("Empty request body"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Result<QJsonObject>::failure(
            QStringLiteral("invalid_json"), QStringLiteral("Invalid JSON: ") + parseError.errorString());
    // A body such as [1,2] is valid JSON, but object() would turn it into an empty object and its
    // content would be lost without an error.
    if (!document.isObject())
        return Result<QJsonObject>::failure(
            QStringLiteral("invalid_json"), QStringLiteral("Request body must be a JSON object"));
    return document.object();
}

QString getQueryParam(const QHttpServerRequest &request, const QString &key, const QString &defaultValue)
{
    const QUrlQuery query = request.query();
    if (!query.hasQueryItem(key))
        return defaultValue;
    const QString value = query.queryItemValue(key, QUrl::FullyDecoded);
    // "?limit=" is treated like a missing "limit", so a handler cannot tell an empty value from an
    // absent one.
    return value.isEmpty() ? defaultValue : value;
}

// "12" gives 12, while "12abc", an empty text and "3000000000" give 0. Negative numbers pass
// through, so callers check the range themselves.
int parseIntParam(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

QString stringField(const QJsonObject &body, const QString &key)
{
    return body.value(key).toString();
}

// Routes are registered for every known method, so a handler narrows them with this call. After
// false the answer is already written and the handler must return.
bool checkMethod(const QHttpServerRequest &request, Method expected, QHttpServerResponder &responder)
{
    if (request.method() == expected || (expected == Method::Get && request.method() == Method::Head))
        return true;
    writeError(responder, StatusCode::MethodNotAllowed, QStringLiteral("method_not_allowed"),
        QStringLiteral("Method not allowed"));
    return false;
}

Result<void> checkMemberTypes(const QJsonObject &body, std::initializer_list<BodyMember> members)
{
    for (const BodyMember &member : members) {
        const QJsonValue value = body.value(member.name);
        // A missing member passes, so a handler that requires one has to test for it separately.
        // Members outside the list are not looked at.
        if (value.isUndefined() || value.isNull())
            continue;
        const bool fits = (member.type == JsonType::text && value.isString())
            || (member.type == JsonType::boolean && value.isBool())
            || (member.type == JsonType::number && value.isDouble())
            || (member.type == JsonType::array && value.isArray())
            || (member.type == JsonType::object && value.isObject());
        if (fits)
            continue;
        // Indexed by the value of JsonType, so the order must follow the enum: text is 0, object
        // is 4. A new type needs an entry here and a clause in the test above. For a number member
        // "limit" sent as "5" the message reads "limit must be a number".
        static const char *const names[] = {"a string", "true or false", "a number", "an array", "an object"};
        return Error::fromCode(QStringLiteral("invalid_request"),
            QStringLiteral("%1 must be %2").arg(member.name, QLatin1String(names[int(member.type)])));
    }
    return Result<void>::success();
}

// Any failed result means that the 400 has been written, so the caller just returns.
Result<QJsonObject> readJsonBody(
    const QHttpServerRequest &request, QHttpServerResponder &responder, std::initializer_list<BodyMember> members)
{
    Result<QJsonObject> body = parseJsonBody(request);
    if (!body.ok()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request"), body.error().message);
        return body;
    }
    if (const Result<void> typed = checkMemberTypes(*body, members); !typed) {
        writeError(responder, StatusCode::BadRequest, typed.error().code, typed.error().message);
        return typed.error();
    }
    return body;
}

void writeFailure(
    QHttpServerResponder &responder, StatusCode fallback, const Error &error, const QJsonObject &shownDetails)
{
    // The bare code lacks the leading underscore of the suffix and needs its own comparison.
    // "user_not_found" gives 404, "not_found_yet" gives the fallback.
    const bool notFound = error.code == u"not_found" || error.code.endsWith(u"_not_found");
    // The error's own details stay inside: a database failure carries its statement there.
    writeError(responder, notFound ? StatusCode::NotFound : fallback, error.code, error.message, shownDetails);
}

// Server and port are kept by reference and the registered callbacks capture this object, so it
// must stay at its address, and the port variable must stay alive, as long as the server handles
// requests.
RouteTable::RouteTable(QHttpServer &server, const quint16 &listeningPort)
    : m_server(server)
    , m_port(listeningPort)
{
    // Unknown paths, and methods the server has no name for, after the same origin and host checks as every
    // route: answered in the error envelope like every other refusal.
    m_server.setMissingHandler(&m_server, [this](const QHttpServerRequest &request, QHttpServerResponder &responder) {
        if (!admit(request, responder, true))
            return;
        // Routes match known methods only, so an unknown method arrives here even when its path is
        // registered; hence 405 and not 404.
        if (request.method() == Method::Unknown)
            writeError(responder, StatusCode::MethodNotAllowed, QStringLiteral("method_not_allowed"),
                QStringLiteral("Method not allowed"));
        else
            writeError(responder, StatusCode::NotFound, QStringLiteral("not_found"), QStringLiteral("Not found"));
    });
}

void RouteTable::add(const QString &path, Handler handler, bool answersOptions)
{
    m_server.route(path, Method::AnyKnown,
        [this, handler = std::move(handler), answersOptions](
            const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (admit(request, responder, answersOptions))
                handler(request, responder);
        });
}

void RouteTable::addAsync(const QString &path, AsyncHandler handler)
{
    m_server.route(path, Method::AnyKnown,
        [this, handler = std::move(handler)](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // The task runs on by itself once it waits; its frame goes away when it has answered. Until then
            // the connection is not idle, however long the answer takes to begin.
            if (!admit(request, responder, true))
                return;
            QPointer<QTcpSocket> connection = connectionOf(request);
            // Must come before the handler starts, since it may finish without waiting. Held
            // first, the count goes 0, 1, 0. The other way round, the release would stay at 0 and
            // the hold would then leave it at 1, so the idle timer would never close the
            // connection.
            LowDelayTcpServer::holdConnection(connection);
            // The responder is moved into the task because the server's reference to it is good
            // only for this call.
            releaseWhenAnswered(connection, handler(request, std::move(responder)));
        });
}

QTcpSocket *RouteTable::connectionOf(const QHttpServerRequest &request) const
{
    // The accepted sockets belong to the listening socket, which belongs to the server once bound.
    const auto sockets = m_server.findChildren<QTcpSocket *>();
    // The pair of ports picks the connection: a request from port 50312 to port 8080 belongs to
    // the socket with that peer and local port. The search walks the server's sockets, so its cost
    // grows with the open connections.
    for (QTcpSocket *socket : sockets)
        if (socket->peerPort() == request.remotePort() && socket->localPort() == request.localPort())
            return socket;
    return nullptr;
}

void RouteTable::addWithArg(const QString &path, ArgHandler handler)
{
    m_server.route(path, Method::AnyKnown,
        [this, handler = std::move(handler)](
            const QString &arg, const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (admit(request, responder, true))
                handler(arg, request, responder);
        });
}

void RouteTable::addAsyncWithArg(const QString &path, AsyncArgHandler handler)
{
    m_server.route(path, Method::AnyKnown,
        [this, handler = std::move(handler)](
            const QString &arg, const QHttpServerRequest &request, QHttpServerResponder &responder) {
            // As addAsync: the connection is held until the task has answered.
            if (!admit(request, responder, true))
                return;
            QPointer<QTcpSocket> connection = connectionOf(request);
            LowDelayTcpServer::holdConnection(connection);
            // The argument is passed by reference and, like the request, belongs to this call; a
            // handler copies it before its first wait.
            releaseWhenAnswered(connection, handler(arg, request, std::move(responder)));
        });
}

void RouteTable::addWithTwoArgs(const QString &path, TwoArgHandler handler)
{
    m_server.route(path, Method::AnyKnown,
        [this, handler = std::move(handler)](const QString &first, const QString &second,
            const QHttpServerRequest &request, QHttpServerResponder &responder) {
            if (admit(request, responder, true))
                handler(first, second, request, responder);
        });
}

// The checks run in the order host, origin, OPTIONS. A false result means that an answer has been
// written, so no handler may run after it.
bool RouteTable::admit(const QHttpServerRequest &request, QHttpServerResponder &responder, bool answersOptions) const
{
    const QHttpHeaders &headers = request.headers();
    // A page elsewhere (or a rebound DNS name) must not drive a loopback service that trusts its callers.
    if (headers.contains(QHttpHeaders::WellKnownHeader::Host)
        && !isLoopbackHost(headers.value(QHttpHeaders::WellKnownHeader::Host).toByteArray())) {
        writeError(responder, StatusCode::Forbidden, QStringLiteral("forbidden_host"),
            QStringLiteral("Unexpected Host header"));
        return false;
    }
    // Clients other than browsers usually send no Origin, so its absence is not a refusal.
    if (headers.contains(QHttpHeaders::WellKnownHeader::Origin)) {
        const QByteArray origin = headers.value(QHttpHeaders::WellKnownHeader::Origin).toByteArray();
        const QByteArray port = QByteArray::number(m_port);
        if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
            writeError(responder, StatusCode::Forbidden, QStringLiteral("forbidden_origin"),
                QStringLiteral("Cross-origin requests are not allowed"));
            return false;
        }
    }
    // Placed after the refusals, so a preflight from a foreign page gets 403 and its browser does
    // not send the actual request.
    if (answersOptions && request.method() == Method::Options) {
        QHttpHeaders cors;
        addCorsHeaders(cors);
        responder.write(cors, StatusCode::NoContent);
        // The request has been served, yet false is returned to keep the handler from answering a
        // second time.
        return false;
    }
    return true;
}

} // namespace zinth
