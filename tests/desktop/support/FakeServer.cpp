// A scripted HTTP server on 127.0.0.1 for the interface tests: canned answers, cut event streams, a log.
#include "FakeServer.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Splits a script at its cut marks, working on the UTF-8 bytes so a cut may fall inside a character.
QList<QByteArray> piecesOf(const QString &script)
{
    QList<QByteArray> pieces;
    QByteArray current;
    bool cutInsideNext = false;
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (c == QChar(0x0001)) {
            // A mark at the start or end of the script, or two in a row, gives an empty piece,
            // which sendPieces() turns into a pause without a chunk.
            pieces.append(current);
            current.clear();
            continue;
        }
        if (c == QChar(0x0002)) {
            cutInsideNext = true;
            continue;
        }
        QString character(c);
        // Both halves of a surrogate pair are converted together, since one half alone has no
        // UTF-8 form.
        if (c.isHighSurrogate() && i + 1 < script.size())
            character.append(script.at(++i));
        const QByteArray bytes = character.toUtf8();
        // Only a character of several bytes can be cut: "é" is C3 A9, so C3 ends one piece and A9
        // starts the next. Before an ASCII character the mark has no effect.
        if (cutInsideNext && bytes.size() > 1) {
            current.append(bytes.left(1));
            pieces.append(current);
            current = bytes.mid(1);
        } else {
            current.append(bytes);
        }
        cutInsideNext = false;
    }
    pieces.append(current);
    return pieces;
}

} // namespace

FakeServer::FakeServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // The buffers are keyed by pointer, so the entry goes before the socket does; a
                // later socket may get the same address.
                m_buffers.remove(socket);
                // A stream sent to its end has already left the set in sendPieces(), so a socket
                // still in it was closed early.
                if (m_streaming.remove(socket))
                    ++m_hangUps;
                socket->deleteLater();
            });
        }
    });
}

bool FakeServer::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FakeServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void FakeServer::respond(const QString &path, int status, const QString &body, const QString &contentType)
{
    Answer a;
    a.status = status;
    a.contentType = contentType;
    a.pieces = {body.toUtf8()};
    m_answers.insert(path, a);
}

void FakeServer::respondStream(const QString &path, int status, const QString &script, int delayMs)
{
    Answer a;
    a.status = status;
    a.contentType = QStringLiteral("text/event-stream");
    a.pieces = piecesOf(script);
    a.chunked = true;
    a.delayMs = delayMs;
    m_answers.insert(path, a);
}

void FakeServer::hold(const QString &path)
{
    Answer a;
    a.held = true;
    m_answers.insert(path, a);
}

void FakeServer::reset()
{
    // Running streams are left alone: a client that drops one after the reset counts in the new
    // hangUps().
    m_answers.clear();
    m_requests.clear();
    m_hangUps = 0;
}

QVariantList FakeServer::requests() const
{
    return m_requests;
}

int FakeServer::requestCount(const QString &path) const
{
    int count = 0;
    for (const QVariant &r : m_requests)
        count += r.toMap().value(QStringLiteral("path")).toString() == path ? 1 : 0;
    return count;
}

void FakeServer::onReadable(QTcpSocket *socket)
{
    // A request may arrive in several reads. The bytes gather per socket, and each early return
    // below waits for the next readyRead, first for the end of the head and then for the whole
    // body.
    QByteArray &buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QVariantMap headers;
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        headers.insert(QString::fromLatin1(name), QString::fromUtf8(value));
        if (name == "content-length")
            contentLength = value.toLongLong();
    }
    // The 4 is the length of the blank-line separator: with headEnd at 50 and a Content-Length of
    // 10, the request is complete at 64 bytes.
    if (buffer.size() < headEnd + 4 + contentLength)
        return;
    QVariantMap request;
    request.insert(QStringLiteral("method"), QString::fromLatin1(requestLine.value(0)));
    request.insert(QStringLiteral("path"), QString::fromUtf8(requestLine.value(1)));
    request.insert(QStringLiteral("headers"), headers);
    request.insert(QStringLiteral("body"), QString::fromUtf8(buffer.mid(headEnd + 4, contentLength)));
    buffer.clear();
    // Logged before it is answered, so a test that has the reply also finds the request, and a
    // held one is logged as well.
    m_requests.append(request);
    answer(socket, request);
}

void FakeServer::answer(QTcpSocket *socket, const QVariantMap &request)
{
    const QString path = request.value(QStringLiteral("path")).toString();
    Answer a;
    // This path bypasses the table and returns the parsed request as JSON, so respond() has no
    // effect on it.
    if (path == QLatin1String("/echo")) {
        a.status = 200;
        a.contentType = QStringLiteral("application/json");
        a.pieces = {QJsonDocument(QJsonObject::fromVariantMap(request)).toJson(QJsonDocument::Compact)};
    } else {
        // A path without an entry gets a default Answer: status 404, no pieces and therefore an
        // empty body.
        a = m_answers.value(path);
    }
    // The socket stays open with nothing written. It is not in m_streaming, so its closing is no
    // hang-up.
    if (a.held)
        return;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasonFor(a.status) + "\r\n";
    head += "Content-Type: " + a.contentType.toUtf8() + "\r\n";
    head += "Connection: close\r\n";
    if (a.chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        socket->write(head);
        socket->flush();
        m_streaming.insert(socket);
        sendPieces(socket, a.pieces, a.delayMs);
        return;
    }
    const QByteArray body = a.pieces.isEmpty() ? QByteArray() : a.pieces.first();
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

// Sends one piece per call and schedules itself with the rest, so the event loop keeps running
// between pieces. The call that finds the list empty writes the closing chunk.
void FakeServer::sendPieces(QTcpSocket *socket, QList<QByteArray> pieces, int delayMs)
{
    QPointer<QTcpSocket> guarded(socket);
    if (pieces.isEmpty()) {
        // Removed before the disconnect, which would otherwise be counted as a hang-up.
        m_streaming.remove(socket);
        socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray piece = pieces.takeFirst();
    // A chunk of size 0 ends a chunked body, so an empty piece writes nothing and only costs its
    // delay. Sizes are hexadecimal: 26 bytes are announced as "1a".
    if (!piece.isEmpty())
        socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    socket->flush();
    QTimer::singleShot(delayMs, this, [this, guarded, pieces, delayMs] {
        // The client may leave during the delay. The socket is then deleted, which clears the
        // guard, or no longer connected, and the chain stops here.
        if (guarded && guarded->state() == QAbstractSocket::ConnectedState)
            sendPieces(guarded, pieces, delayMs);
    });
}
