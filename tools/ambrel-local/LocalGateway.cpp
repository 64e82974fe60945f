// Routes of ambrel-local: chat completions whole and streamed, offline or relayed, and the two catalogues.
#include "LocalGateway.h"

#include <QDateTime>
#include <QHttpHeaders>
#include <QHttpServer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <memory>

namespace ambrel {

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

// Shared by the chat answers and the model catalogue, so the id listed by /v1/models is the same
// one an offline answer carries.
const QString offlineModel = QStringLiteral("ambrel-local-offline");
const QString offlineProvider = QStringLiteral("offline");
const QString upstreamProvider = QStringLiteral("upstream");
// Counted in QString characters (UTF-16 units), not bytes.
constexpr qsizetype quotedCharacters = 200;

// Compact output has no raw line breaks, since a newline inside a string is escaped as \n. The
// stream code depends on that: each JSON object must fit on a single "data:" line.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps a payload as one server-sent event. The empty line made by the two newlines is what ends
// the event, so "[DONE]" becomes "data: [DONE]" plus a blank line; with a single newline a client
// would keep waiting for more.
QByteArray frame(const QByteArray &data)
{
    return QByteArrayLiteral("data: ") + data + QByteArrayLiteral("\n\n");
}

QHttpHeaders jsonHeaders()
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json");
    return headers;
}

QHttpHeaders streamHeaders()
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "text/event-stream");
    headers.append(QHttpHeaders::WellKnownHeader::CacheControl, "no-cache");
    return headers;
}

// The text of a message: a plain string, or the "text" members of a list of content parts.
QString messageText(const QJsonObject &message)
{
    const QJsonValue content = message.value(QStringLiteral("content"));
    if (content.isString())
        return content.toString();
    // A part without a "text" string, such as an image, adds an empty entry, so "a", image, "b"
    // gives "a", two blanks, "b". Content that is missing, null or of another type yields an empty
    // array here and therefore empty text.
    QStringList parts;
    for (const QJsonValue &part : content.toArray())
        parts.append(part.toObject().value(QStringLiteral("text")).toString());
    return parts.join(QLatin1Char(' '));
}

// A missing "stream_options", or a value that is not a JSON true, counts as no. The string "true"
// does not switch it on.
bool wantsUsage(const QJsonObject &body)
{
    return body.value(QStringLiteral("stream_options")).toObject().value(QStringLiteral("include_usage")).toBool();
}

void note(const QString &line)
{
    std::fprintf(stderr, "ambrel-local: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Hands one event's JSON objects on with the provider named "upstream"; anything else passes unchanged.
QByteArray relabelEvent(const QByteArray &event)
{
    // Works line by line because an event may hold other fields besides "data:". Lines that carry
    // no JSON object, "[DONE]" among them, stay byte for byte as they came, while a relabelled
    // line is written anew, so its spacing and member order may differ from what the upstream
    // sent.
    QList<QByteArray> lines = event.split('\n');
    for (QByteArray &line : lines) {
        if (!line.startsWith("data:"))
            continue;
        // Skips the five characters of "data:"; trimming then copes with the blank after the colon
        // being there or not, and with a trailing carriage return.
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(5).trimmed());
        if (!document.isObject())
            continue;
        QJsonObject object = document.object();
        object.insert(QStringLiteral("provider"), upstreamProvider);
        line = QByteArrayLiteral("data: ") + compact(object);
    }
    return lines.join('\n');
}

// "[::1]:31415" and "localhost" are loopback names; any port is fine.
bool isLoopbackHost(const QByteArray &hostHeader)
{
    // Traced: "LOCALHOST:31415" is lowered, cut at the colon and matches "localhost".
    QByteArray host = hostHeader.trimmed().toLower();
    if (host.startsWith('[')) {
        // An IPv6 address holds colons itself, so it is cut after the bracket instead: in
        // "[::1]:31415" the bracket is at 5 and the first 6 characters, "[::1]", remain. Without a
        // closing bracket indexOf gives -1, the host becomes empty and matches nothing.
        host = host.left(host.indexOf(']') + 1);
    } else if (const qsizetype colon = host.indexOf(':'); colon >= 0) {
        host = host.left(colon);
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

} // namespace

// Walks through all messages and lets each later user message replace the earlier one. If the last
// one has no text, the answer says so instead of falling back to an older message.
QString offlineReply(const QJsonArray &messages)
{
    QString last;
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        if (message.value(QStringLiteral("role")).toString() == u"user")
            last = messageText(message);
    }
    // Collapses line breaks and runs of blanks first, so the length limit counts visible text and
    // a message of blanks alone is treated as empty. A text of 250 characters is then quoted as
    // its first 200 plus an ellipsis.
    last = last.simplified();
    if (last.size() > quotedCharacters)
        last = last.left(quotedCharacters) + QChar(0x2026);

    QString reply = QStringLiteral("Merhaba! Ben ambrel-local, ZINTH için çevrimdışı çalışan yerel yedek "
                                   "yanıtlayıcıyım; şu anda bağlı bir dil modeli yok. ");
    if (last.isEmpty())
        reply += QStringLiteral("Son mesajınızda metin yoktu.");
    else
        reply += QStringLiteral("Son mesajınız: \"%1\"").arg(last);
    return reply;
}

// The greedy match takes the blanks after a word along with it, so only the first piece can have
// leading blanks: " a b" gives " a " and "b". Text that is empty or all blanks gives no pieces.
QStringList wordPieces(const QString &text)
{
    static const QRegularExpression piece(QStringLiteral("\\s*\\S+\\s*"));
    QStringList pieces;
    auto it = piece.globalMatch(text);
    while (it.hasNext())
        pieces.append(it.next().captured());
    return pieces;
}

qint64 textTokens(const QString &text)
{
    // Adding 3 before the integer division rounds up: 4 bytes give 7 / 4 = 1, 5 bytes give 8 / 4 =
    // 2, and empty text gives 0. Bytes are counted after encoding, so a letter such as "ç" counts
    // as two.
    return (text.toUtf8().size() + 3) / 4;
}

qint64 promptTokens(const QJsonArray &messages)
{
    qint64 total = 0;
    // "Merhaba" is 7 bytes, so 2 tokens, and the message counts 6. A message without text still
    // counts 4.
    for (const QJsonValue &message : messages)
        total += textTokens(messageText(message.toObject())) + 4;
    return total;
}

// Sends {"error": {"message": ..., "type": ...}} as the complete answer, so a caller must not
// write to the responder again afterwards.
void writeError(QHttpServerResponder &responder, StatusCode status, const QString &type, const QString &message)
{
    const QJsonObject error {{QStringLiteral("message"), message}, {QStringLiteral("type"), type}};
    responder.write(compact({{QStringLiteral("error"), error}}), jsonHeaders(), status);
}

LocalGateway::LocalGateway(const Options &options)
    : m_options(options)
{
}

// Replaces the base class's handling, so it must itself create the socket and queue it. Making the
// socket a child of this server gives it an owner and also lets LocalGateway::connectionOf find it
// through findChildren.
void LowDelayServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Must come after the descriptor is set, because the option is applied to the open socket and
    // has no effect before there is one.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Without this call the connection would never be handed out by nextPendingConnection, and the
    // HTTP server would not see it.
    addPendingConnection(socket);
}

// Finds the TCP socket behind a request, which the request itself does not give out. The client's
// port together with the listening port picks the connection, for instance 52114 to 31415. The
// result is null before registerRoutes has run or when no socket matches, and callers must expect
// that.
QTcpSocket *LocalGateway::connectionOf(const QHttpServerRequest &request) const
{
    if (!m_server)
        return nullptr;
    // The accepted sockets belong to the listening socket, which belongs to the server once bound.
    const auto sockets = m_server->findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        if (socket->peerPort() == request.remotePort() && socket->localPort() == request.localPort())
            return socket;
    return nullptr;
}

// The handlers capture this gateway, so it must live as long as the server can still dispatch
// requests. The server pointer is kept without ownership, for connectionOf.
void LocalGateway::registerRoutes(QHttpServer &server)
{
    m_server = &server;
    // The routes name no HTTP method on purpose of the checks in admit: a wrong method reaches the
    // handler and gets a JSON 405 from there.
    server.route(QStringLiteral("/v1/chat/completions"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            chatCompletions(request, responder);
        });
    server.route(QStringLiteral("/v1/models"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &responder) { models(request, responder); });
    server.route(QStringLiteral("/v1/providers"),
        [this](const QHttpServerRequest &request, QHttpServerResponder &responder) { providers(request, responder); });
    server.setMissingHandler(&server, [](const QHttpServerRequest &request, QHttpServerResponder &responder) {
        writeError(responder, StatusCode::NotFound, QStringLiteral("not_found"),
            QStringLiteral("Unknown path: ") + request.url().path());
    });
}

// When this returns false the refusal has already been written, so the caller has to return
// without touching the responder. Origin and Host are checked before the method, so a refused
// origin gets 403 whichever method it used.
bool LocalGateway::admit(
    const QHttpServerRequest &request, QHttpServerRequest::Method method, QHttpServerResponder &responder) const
{
    // Only local programs are meant to call this server: a web page in a browser sends an Origin, and a
    // DNS-rebinding page names its own host.
    const QHttpHeaders &headers = request.headers();
    if (headers.contains(QHttpHeaders::WellKnownHeader::Origin)) {
        writeError(responder, StatusCode::Forbidden, QStringLiteral("forbidden"),
            QStringLiteral("Cross-origin requests are not allowed"));
        return false;
    }
    if (headers.contains(QHttpHeaders::WellKnownHeader::Host)
        && !isLoopbackHost(headers.value(QHttpHeaders::WellKnownHeader::Host).toByteArray())) {
        writeError(
            responder, StatusCode::Forbidden, QStringLiteral("forbidden"), QStringLiteral("Unexpected Host header"));
        return false;
    }
    if (request.method() != method) {
        writeError(responder, StatusCode::MethodNotAllowed, QStringLiteral("invalid_request_error"),
            QStringLiteral("Method not allowed"));
        return false;
    }
    return true;
}

// Checks the request while the handler still runs, then passes the work to a timer. Errors in the
// input are thus answered at once, without the configured latency.
void LocalGateway::chatCompletions(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    if (!admit(request, QHttpServerRequest::Method::Post, responder))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!document.isObject()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request_error"),
            QStringLiteral("Request body must be a JSON object"));
        return;
    }
    const QJsonObject body = document.object();
    const QJsonValue messages = body.value(QStringLiteral("messages"));
    if (!messages.isArray() || messages.toArray().isEmpty()) {
        writeError(responder, StatusCode::BadRequest, QStringLiteral("invalid_request_error"),
            QStringLiteral("'messages' must be a non-empty array"));
        return;
    }

    // The answer comes later, from the event loop, so the responder leaves the handler.
    const QPointer<QTcpSocket> client = connectionOf(request);
    // From here on `responder` is moved from and must not be used. The shared pointer is needed
    // because the timer and the later callbacks are copyable functions, while a responder can only
    // be moved.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    // The request is valid only during the handler, so the lambda takes the parsed body and the
    // connection found above, not the request. With m_network as context the timer is dropped if
    // the gateway is destroyed first. A latency of 0 still goes through the event loop, and
    // negative values count as 0.
    QTimer::singleShot(qMax(0, m_options.latencyMs), &m_network, [this, held, body, client] {
        if (m_options.upstreamUrl.isEmpty())
            answerOffline(body, held);
        else
            relayUpstream(body, held, client);
    });
}

void LocalGateway::answerOffline(const QJsonObject &body, const std::shared_ptr<QHttpServerResponder> &responder)
{
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    const QString reply = offlineReply(messages);
    const qint64 prompt = promptTokens(messages);
    const qint64 completion = textTokens(reply);
    const QJsonObject usage {{QStringLiteral("prompt_tokens"), prompt},
        {QStringLiteral("completion_tokens"), completion}, {QStringLiteral("total_tokens"), prompt + completion},
        {QStringLiteral("estimated"), true}};
    // Id and time are fixed once here, so all chunks of one stream carry the same values and a
    // client can tell that they belong together.
    const QString id = QStringLiteral("chatcmpl-local-") + QUuid::createUuid().toString(QUuid::Id128);
    const qint64 created = QDateTime::currentSecsSinceEpoch();
    const bool streamed = body.value(QStringLiteral("stream")).toBool();
    note(QStringLiteral("chat %1, offline, %2 prompt + %3 completion tokens")
             .arg(streamed ? QStringLiteral("streamed") : QStringLiteral("whole"))
             .arg(prompt)
             .arg(completion));

    // Captures locals by reference, so it may be called only while this function runs. That is why
    // all stream frames are built before the first one is sent and the delayed steps hold finished
    // bytes.
    const auto envelope = [&](const QString &object, const QJsonArray &choices) {
        return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("object"), object},
            {QStringLiteral("created"), created}, {QStringLiteral("model"), offlineModel},
            {QStringLiteral("provider"), offlineProvider}, {QStringLiteral("choices"), choices}};
    };

    if (!streamed) {
        const QJsonObject message {
            {QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), reply}};
        QJsonObject answer = envelope(QStringLiteral("chat.completion"),
            {QJsonObject {{QStringLiteral("index"), 0}, {QStringLiteral("message"), message},
                {QStringLiteral("finish_reason"), QStringLiteral("stop")}}});
        answer.insert(QStringLiteral("usage"), usage);
        responder->write(compact(answer), jsonHeaders(), StatusCode::Ok);
        return;
    }

    // Word pieces are paced by the chunk delay; the closing frames follow the last piece at once.
    QList<QByteArray> pieces;
    const QStringList words = wordPieces(reply);
    for (qsizetype i = 0; i < words.size(); ++i) {
        // Only the first delta names the role; the later ones carry nothing but content, and the
        // client joins them.
        QJsonObject delta {{QStringLiteral("content"), words.at(i)}};
        if (i == 0)
            delta.insert(QStringLiteral("role"), QStringLiteral("assistant"));
        pieces.append(frame(compact(envelope(QStringLiteral("chat.completion.chunk"),
            {QJsonObject {{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta},
                {QStringLiteral("finish_reason"), QJsonValue::Null}}}))));
    }
    // The finish reason is null in each word chunk and becomes "stop" here, in a chunk with an
    // empty delta.
    QByteArray closing = frame(compact(envelope(QStringLiteral("chat.completion.chunk"),
        {QJsonObject {{QStringLiteral("index"), 0}, {QStringLiteral("delta"), QJsonObject()},
            {QStringLiteral("finish_reason"), QStringLiteral("stop")}}})));
    // The usage chunk has an empty "choices" list and stands between the "stop" chunk and
    // "[DONE]", the order in which OpenAI clients expect it.
    if (wantsUsage(body)) {
        QJsonObject last = envelope(QStringLiteral("chat.completion.chunk"), {});
        last.insert(QStringLiteral("usage"), usage);
        closing += frame(compact(last));
    }
    closing += frame("[DONE]");

    responder->writeBeginChunked(streamHeaders(), StatusCode::Ok);
    auto step = std::make_shared<std::function<void(qsizetype)>>();
    // The step holds itself only through the timer's copy, so it goes away with the last frame.
    std::weak_ptr<std::function<void(qsizetype)>> weakStep = step;
    *step = [this, responder, pieces, closing, weakStep](qsizetype index) {
        if (index < pieces.size())
            responder->writeChunk(pieces.at(index));
        // With three pieces, indexes 0 and 1 each schedule the next step, and index 2 writes the
        // last piece and ends the answer in the same call. Three pieces at 40 ms therefore take
        // about 80 ms. An empty list would go straight to the closing frames.
        if (index + 1 >= pieces.size()) {
            responder->writeEndChunked(closing);
            return;
        }
        // A strong pointer captured by the function itself would form a cycle and keep the
        // responder alive for good. The lock succeeds because whoever is calling the step holds a
        // strong reference during the call.
        auto next = weakStep.lock();
        QTimer::singleShot(qMax(0, m_options.chunkDelayMs), &m_network, [next, index] { (*next)(index + 1); });
    };
    (*step)(0);
}

namespace {

// Each message with only the members the OpenAI chat API defines for it: strict servers refuse the rest
// (the backend's history carries "seq", "conversationId" and more).
QJsonArray openAiMessages(const QJsonArray &messages)
{
    static const QStringList kept {QStringLiteral("role"), QStringLiteral("content"), QStringLiteral("name"),
        QStringLiteral("tool_calls"), QStringLiteral("tool_call_id")};
    // Keeps the order and number of messages. A member is copied only if present, so an explicit
    // null content, as beside "tool_calls", stays null, and a missing "name" is not invented.
    QJsonArray relayed;
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        QJsonObject plain;
        for (const QString &key : kept)
            if (message.contains(key))
                plain.insert(key, message.value(key));
        relayed.append(plain);
    }
    return relayed;
}

} // namespace

// Takes the body by value because it is edited before it is sent; members other than "messages"
// and "model" go upstream as the client wrote them. The answer is delivered later by the callbacks
// connected below, which share the responder.
void LocalGateway::relayUpstream(
    QJsonObject body, const std::shared_ptr<QHttpServerResponder> &responder, const QPointer<QTcpSocket> &client)
{
    body.insert(QStringLiteral("messages"), openAiMessages(body.value(QStringLiteral("messages")).toArray()));
    const QString model = body.value(QStringLiteral("model")).toString();
    // A missing model, or one that is not a string, reads as empty and is replaced just like
    // "auto". A model named explicitly is kept.
    if (!m_options.upstreamModel.isEmpty() && (model.isEmpty() || model == u"auto"))
        body.insert(QStringLiteral("model"), m_options.upstreamModel);
    const bool streamed = body.value(QStringLiteral("stream")).toBool();

    QNetworkRequest request(QUrl(m_options.upstreamUrl + QStringLiteral("/v1/chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", streamed ? "text/event-stream" : "application/json");
    if (!m_options.upstreamKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_options.upstreamKey.toUtf8());
    // Five minutes without any data moving, not a limit on the whole answer: a long stream that
    // keeps sending is not cut off.
    request.setTransferTimeout(300000);
    QNetworkReply *reply = m_network.post(request, compact(body));
    // A client that goes away ends the upstream request too, so the upstream stops writing for nobody.
    if (!client || client->state() != QAbstractSocket::ConnectedState)
        reply->abort();
    else
        QObject::connect(client, &QAbstractSocket::disconnected, reply, &QNetworkReply::abort);
    note(QStringLiteral("chat %1, relayed to %2 as model \"%3\"")
             .arg(streamed ? QStringLiteral("streamed") : QStringLiteral("whole"), m_options.upstreamUrl,
                 body.value(QStringLiteral("model")).toString()));

    // State shared by the two callbacks below. Once `begun` is set the status line and headers are
    // out, so a later failure can only be reported inside the stream.
    struct Relay {
        bool begun = false;
        QByteArray buffer;
    };
    auto relay = std::make_shared<Relay>();
    // Gives 0 as long as no HTTP status has arrived, which the finished handler uses to recognise
    // an upstream that never answered.
    const auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };

    // Complete events go on one by one, as they arrive; an unfinished one waits for more bytes.
    const auto forwardEvents = [responder, relay] {
        qsizetype end = 0;
        // Network reads can split an event anywhere. If the buffer holds one full event and the
        // start of another, the first is sent and the start stays until its blank line arrives;
        // relabelEvent thus sees whole JSON only.
        while ((end = relay->buffer.indexOf("\n\n")) >= 0) {
            responder->writeChunk(relabelEvent(relay->buffer.left(end)) + QByteArrayLiteral("\n\n"));
            relay->buffer.remove(0, end + 2);
        }
    };

    if (streamed) {
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, responder, relay, status, forwardEvents] {
            // Returning without reading leaves the bytes in the reply, where the finished handler
            // collects them with readAll.
            if (status() != 200)
                return; // an error answer is passed on whole when it has ended
            // The headers wait for the first data of a 200 answer, so that an upstream error can
            // still be sent with its own status.
            if (!relay->begun) {
                responder->writeBeginChunked(streamHeaders(), StatusCode::Ok);
                relay->begun = true;
            }
            relay->buffer += reply->readAll();
            forwardEvents();
        });
    }

    // Runs once for success, error and abort alike, and ends the client's answer in one of three
    // ways: closing a begun stream, reporting an unreachable upstream, or passing a whole answer
    // on.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, responder, relay, status, forwardEvents] {
        reply->deleteLater();
        const int code = status();
        if (relay->begun) {
            // Takes in bytes not yet read before the stream is closed; otherwise the last events
            // could be lost.
            relay->buffer += reply->readAll();
            forwardEvents();
            // A broken stream's unfinished last event is dropped; the error event says that it broke.
            QByteArray rest = reply->error() == QNetworkReply::NoError ? relay->buffer : QByteArray();
            if (reply->error() != QNetworkReply::NoError) {
                const QJsonObject error {
                    {QStringLiteral("message"), QStringLiteral("Upstream stream broke off: ") + reply->errorString()},
                    {QStringLiteral("type"), QStringLiteral("upstream_error")}};
                rest += frame(compact({{QStringLiteral("error"), error}}));
            }
            // After a clean end, `rest` is whatever followed the last blank line, such as a final
            // "data: [DONE]" without one. It goes out as it is, without relabelling.
            responder->writeEndChunked(rest);
            return;
        }
        if (code == 0) {
            writeError(*responder, StatusCode::BadGateway, QStringLiteral("upstream_error"),
                QStringLiteral("Upstream unreachable: ") + reply->errorString());
            return;
        }
        QByteArray answer = reply->readAll();
        const QJsonDocument document = QJsonDocument::fromJson(answer);
        // Only a successful JSON object gets the provider name. Error bodies and other content
        // keep the upstream's exact bytes, and the status is passed on in either case.
        if (code == 200 && document.isObject()) {
            QJsonObject object = document.object();
            object.insert(QStringLiteral("provider"), upstreamProvider);
            answer = compact(object);
        }
        // Of the upstream's headers only the content type is carried over, with JSON assumed when
        // it is missing.
        QHttpHeaders headers;
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        headers.append(
            QHttpHeaders::WellKnownHeader::ContentType, type.isEmpty() ? QByteArray("application/json") : type);
        responder->write(answer, headers, StatusCode(code));
    });
}

// "auto" is listed in every mode. Offline, the offline model follows it; with an upstream, the
// configured model follows, or nothing if none is set. The upstream itself is not asked for its
// list.
void LocalGateway::models(const QHttpServerRequest &request, QHttpServerResponder &responder) const
{
    if (!admit(request, QHttpServerRequest::Method::Get, responder))
        return;
    const bool upstream = !m_options.upstreamUrl.isEmpty();
    const auto model = [](const QString &id, const QString &owner) {
        return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")},
            {QStringLiteral("owned_by"), owner}};
    };
    QJsonArray data {model(QStringLiteral("auto"), QStringLiteral("ambrel-local"))};
    if (!upstream)
        data.append(model(offlineModel, offlineProvider));
    else if (!m_options.upstreamModel.isEmpty())
        data.append(model(m_options.upstreamModel, upstreamProvider));
    responder.write(compact({{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}}),
        jsonHeaders(), StatusCode::Ok);
}

// Reports the configuration only. No request goes to the upstream, which is why its status reads
// "configured" and not "available".
void LocalGateway::providers(const QHttpServerRequest &request, QHttpServerResponder &responder) const
{
    if (!admit(request, QHttpServerRequest::Method::Get, responder))
        return;
    QJsonObject provider;
    if (m_options.upstreamUrl.isEmpty())
        provider = {{QStringLiteral("id"), offlineProvider},
            {QStringLiteral("name"), QStringLiteral("ambrel-local offline stand-in")},
            {QStringLiteral("status"), QStringLiteral("available")}};
    else
        provider = {{QStringLiteral("id"), upstreamProvider},
            {QStringLiteral("name"), QStringLiteral("OpenAI-compatible upstream")},
            {QStringLiteral("url"), m_options.upstreamUrl}, {QStringLiteral("status"), QStringLiteral("configured")}};
    responder.write(
        compact({{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), QJsonArray {provider}}}),
        jsonHeaders(), StatusCode::Ok);
}

} // namespace ambrel
