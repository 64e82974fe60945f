// Size bounds: the request size judged from a request's first bytes, the 413 answer the backend gives at the
// socket before its HTTP server has buffered an oversized body, and the length bound of a chat message.
#include "TestSupport.h"
#include "http/RequestSizeLimit.h"
#include "util/MessageLimits.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using namespace zinth;
using namespace zinth::test;

// Makes the enum storable in a QVariant, the form in which addColumn and QFETCH carry a test row's
// values. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(zinth::RequestSize)

namespace {

// Equals 1048576 bytes, the ordinary body bound that the rows below straddle by one byte.
constexpr qint64 mib = 1024 * 1024;

// Takes one or more header lines in `framing`, joined by CRLF but without a final one, since the
// closing CRLF and the blank line are added here. An empty `framing` would leave a stray CRLF
// after the blank line, which then counts as body.
QByteArray postHead(const QByteArray &framing)
{
    return "POST /api/v1/auth/dev HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + framing
        + "\r\n\r\n";
}

// The size line is hexadecimal, so a 64 KiB block goes out as "10000", CRLF, the data, CRLF. Empty
// data would give "0" and a blank line, which is the mark that ends a chunked body, so pass data
// that is not empty unless the end is meant.
QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// One client that sends a head and then `pieces` copies of `piece` as fast as the connection takes them,
// and gathers what the backend answers until the connection ends.
class Sender {
public:
    Sender(quint16 port, QByteArray head, QByteArray piece, int pieces)
        : m_head(std::move(head))
        , m_piece(std::move(piece))
        , m_pieces(pieces)
    {
        // The handlers capture `this`, so a Sender has to keep its address; callers hold it by
        // unique_ptr, which lets the vector grow without moving it. They are connected before
        // connectToHost so that no signal is missed.
        QObject::connect(&m_socket, &QTcpSocket::connected, [this] {
            m_socket.write(m_head);
            feed();
        });
        // Tops up the write queue whenever the socket has drained part of it, which carries the
        // sending on after the first feed().
        QObject::connect(&m_socket, &QTcpSocket::bytesWritten, [this] { feed(); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_answer += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_ended = true; });
        // A connection that fails to open reports an error without a disconnected signal, so
        // without this handler waitUntilEnded would run to its deadline. Bytes still unread are
        // gathered first because the backend may close while the client is still sending.
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [this] {
            m_answer += m_socket.readAll();
            m_ended = true;
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool ended() const { return m_ended; }
    QByteArray answer() const { return m_answer; }
    int sent() const { return m_sent; }

private:
    void feed()
    {
        // Queues pieces until about 1 MiB is pending, then leaves the rest to bytesWritten. With
        // 64 KiB pieces that is some 16 at a time, so a 100 MiB body is not built up in memory.
        // The state check stops the sending once the backend closes, and m_sent may then stay
        // below m_pieces.
        while (
            m_sent < m_pieces && m_socket.state() == QAbstractSocket::ConnectedState && m_socket.bytesToWrite() < mib) {
            m_socket.write(m_piece);
            ++m_sent;
        }
    }

    QTcpSocket m_socket;
    QByteArray m_head;
    QByteArray m_piece;
    int m_pieces;
    // Counts pieces handed to the socket's queue, which may be ahead of what has gone over the
    // network.
    int m_sent = 0;
    QByteArray m_answer;
    bool m_ended = false;
};

bool waitUntilEnded(const std::vector<std::unique_ptr<Sender>> &senders)
{
    // One deadline of 60 seconds covers all the senders together. An empty list counts as ended at
    // once.
    QDeadlineTimer deadline(60000);
    const auto allEnded = [&] {
        return std::all_of(senders.begin(), senders.end(), [](const auto &sender) { return sender->ended(); });
    };
    // qWait runs the event loop, and the sockets make progress only while it runs; a plain sleep
    // here would stall every Sender.
    while (!allEnded() && !deadline.hasExpired())
        QTest::qWait(20);
    // Evaluated afresh, so senders that finish just as the deadline passes still count as success.
    return allEnded();
}

struct RawAnswer {
    // Stays 0 when the answer has no complete head, so a comparison with a real status fails
    // instead of passing by accident.
    int status = 0;
    QByteArray head;
    QJsonObject body;
};

// Reads the first answer in `raw` and takes everything after its blank line as JSON. Chunk framing
// is not decoded, and bytes of a further answer would make the JSON invalid and the body empty, so
// it suits a connection that carries one answer.
RawAnswer parseAnswer(const QByteArray &raw)
{
    RawAnswer answer;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    // Lower case lets the tests look for headers whatever case the server writes. The cut falls
    // before the blank line, so the last header has no CRLF after it here.
    answer.head = raw.first(end).toLower();
    // Skips the nine characters of "HTTP/1.1 " and reads the three digits that follow, such as
    // 413.
    answer.status = raw.mid(9, 3).toInt();
    answer.body = QJsonDocument::fromJson(raw.mid(end + 4)).object();
    return answer;
}

} // namespace

// Some tests call the size functions directly in this process, while the others talk over TCP to
// one backend process. That process is shared by the tests, so a request that brought it down
// would also fail the ones that come after.
class LimitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failure here makes Qt Test skip the remaining tests, and the backend's own output is shown
    // as the reason.
    void initTestCase() { QVERIFY2(m_backend.start(), qPrintable(m_backend.output())); }

    // `start` holds the first bytes of a request and `received` the count of bytes that have
    // arrived for it. The two are separate so that a row can claim megabytes received without
    // building them.
    void judgeRequestSize_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<RequestSize>("verdict");

        const QByteArray get = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
        QTest::newRow("no body") << get << qint64(get.size()) << RequestSize::acceptable;
        // The head breaks off inside a header name, so there is no length to judge yet and the
        // request must be let through for now.
        QTest::newRow("head still arriving")
            << QByteArray("POST /api/v1/chat HTTP/1.1\r\nContent-Le") << qint64(40) << RequestSize::acceptable;
        const QByteArray atLimit = postHead("Content-Length: 1048576");
        QTest::newRow("announced exactly 1 MiB") << atLimit << qint64(atLimit.size() + mib) << RequestSize::acceptable;
        // Just 100 bytes have arrived, so the verdict has to come from the announced length alone.
        QTest::newRow("announced one byte over")
            << postHead("Content-Length: 1048577") << qint64(100) << RequestSize::tooLarge;
        // Also covers a lower-case header name and extra spaces on both sides of the number.
        QTest::newRow("announced 100 MB")
            << postHead("content-length:  104857600 ") << qint64(200) << RequestSize::tooLarge;
        // The number overflows qint64. It must count as too large and not fall in with the
        // unreadable length two rows below, which is acceptable.
        QTest::newRow("announced beyond 64 bits")
            << postHead("Content-Length: 99999999999999999999999") << qint64(200) << RequestSize::tooLarge;
        QTest::newRow("the larger of two lengths counts")
            << postHead("Content-Length: 10\r\nContent-Length: 2000000") << qint64(200) << RequestSize::tooLarge;
        QTest::newRow("a length that is no number is the HTTP server's to refuse")
            << postHead("Content-Length: lots") << qint64(200) << RequestSize::acceptable;
        // What follows a body of announced length is the next request's.
        QTest::newRow("pipelined bytes after a small body")
            << postHead("Content-Length: 2") << qint64(3 * mib) << RequestSize::acceptable;
        // A chunked body announces no length, so the verdict rests on the bytes received beyond
        // the head: exactly 1048576 pass and one more does not. The capital in "Chunked" checks
        // that case is ignored.
        const QByteArray chunked = postHead("Transfer-Encoding: Chunked");
        QTest::newRow("chunked body at 1 MiB") << chunked << qint64(chunked.size() + mib) << RequestSize::acceptable;
        QTest::newRow("chunked body past 1 MiB")
            << chunked << qint64(chunked.size() + mib + 1) << RequestSize::tooLarge;
        QTest::newRow("head without headers")
            << QByteArray("POST / HTTP/1.1\n\n") << qint64(17) << RequestSize::acceptable;
        // The head here ends in two bare line feeds, and its length header must still be found.
        QTest::newRow("line feeds alone")
            << QByteArray("POST / HTTP/1.1\nContent-Length: 2000000\n\n") << qint64(50) << RequestSize::tooLarge;
        // The leading CRLF pair looks like the end of a head. Were it taken for one, the announced
        // 2000000 bytes would go unnoticed.
        const QByteArray blanks = "\r\n\r\n" + postHead("Content-Length: 2000000");
        QTest::newRow("blank lines before the request line")
            << blanks << qint64(blanks.size()) << RequestSize::tooLarge;
        // The filler alone is as long as the head bound, so with the request line before it the
        // unfinished head is past it.
        const QByteArray endless = "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(maxRequestHeadBytes, 'a');
        QTest::newRow("head without its end past 64 KiB") << endless << qint64(endless.size()) << RequestSize::tooLarge;
        QTest::newRow("head without its end below 64 KiB")
            << endless.first(maxRequestHeadBytes - 10) << qint64(maxRequestHeadBytes - 10) << RequestSize::acceptable;
        // An import carries a whole export: its path alone has the larger bound.
        const auto importHead = [](const QByteArray &line, qint64 length) {
            return line + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
        };
        QTest::newRow("import at 64 MiB") << importHead("POST /api/v1/me/import", 64 * mib) << qint64(300)
                                          << RequestSize::acceptable;
        QTest::newRow("import past 64 MiB") << importHead("POST /api/v1/me/import", 64 * mib + 1) << qint64(300)
                                            << RequestSize::tooLarge;
        // A length of 2 MiB lies between the ordinary bound and the import bound, so the verdict
        // shows which one was applied. This row and the two after it use it to pin the match to
        // the POST method and the exact path, with the query left out.
        QTest::newRow("import with a query") << importHead("POST /api/v1/me/import?dry=1", 2 * mib) << qint64(300)
                                             << RequestSize::acceptable;
        QTest::newRow("a longer path beginning alike") << importHead("POST /api/v1/me/imports", 2 * mib)
                                                       << qint64(300) << RequestSize::tooLarge;
        QTest::newRow("the import path read with GET") << importHead("GET /api/v1/me/import", 2 * mib) << qint64(300)
                                                       << RequestSize::tooLarge;
    }

    void judgeRequestSize()
    {
        QFETCH(QByteArray, start);
        QFETCH(qint64, received);
        QFETCH(RequestSize, verdict);
        // The qualifier is needed because this slot has the same name and would hide the function
        // under test.
        QCOMPARE(zinth::judgeRequestSize(start, received), verdict);
    }

    void messageLength_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("accepted");
        // One code point that needs a surrogate pair, so 100000 of them make a QString of size
        // 200000.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("100 000 letters") << QString(100000, 'a') << true;
        QTest::newRow("100 001 letters") << QString(100001, 'a') << false;
        // Characters outside the basic plane take two UTF-16 units and count once.
        QTest::newRow("100 000 emoji") << emoji.repeated(100000) << true;
        QTest::newRow("100 001 emoji") << emoji.repeated(100001) << false;
        // Counts 99999 + 1 = 100000 characters and passes, though the string holds 100001 UTF-16
        // units. A check on QString::size() would refuse it.
        QTest::newRow("99 999 letters and an emoji") << QString(99999, 'a') + emoji << true;
        QTest::newRow("100 000 letters and an emoji") << QString(100000, 'a') + emoji << false;
    }

    void messageLength()
    {
        QFETCH(QString, content);
        QFETCH(bool, accepted);
        const Result<void> checked = checkMessageLength(content);
        QCOMPARE(checked.ok(), accepted);
        if (!accepted) {
            QCOMPARE(checked.error().code, QStringLiteral("invalid_request"));
            QCOMPARE(checked.error().message, QStringLiteral("Message is too long"));
        }
    }

    // The bound is never below the real compact size, including for the values whose JSON form is longest
    // for their length: escaped control characters, long numbers, nesting.
    void compactJsonSizeBound_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // Gathers all 32 code units below 0x20, which JSON cannot hold unescaped.
        QString controls;
        for (char16_t unit = 0; unit < 0x20; ++unit)
            controls.append(QChar(unit));
        // Holds characters of one, two, three and four UTF-8 bytes, together with the quote and
        // backslash that need escaping.
        const QString mixed = QString::fromUtf8("a\"\\/\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF");
        QTest::newRow("empty string") << QJsonValue(QString());
        QTest::newRow("control characters") << QJsonValue(controls.repeated(10));
        QTest::newRow("quotes, slashes and every UTF-8 length") << QJsonValue(mixed.repeated(10));
        // Half a surrogate pair has no valid UTF-8 form, so its written size depends on how the
        // JSON writer handles it.
        QTest::newRow("lone surrogate") << QJsonValue(QString(QChar(0xD800)));
        QTest::newRow("largest double") << QJsonValue(-1.7976931348623157e308);
        QTest::newRow("smallest double") << QJsonValue(-4.9406564584124654e-324);
        // This is -(2^53 + 1), which a double cannot represent exactly, so it exercises the
        // integer form of a JSON number.
        QTest::newRow("long integer") << QJsonValue(qint64(-9007199254740993LL));
        QTest::newRow("null, true, false") << QJsonValue(QJsonArray {QJsonValue(), true, false});
        QTest::newRow("empty containers") << QJsonValue(QJsonArray {QJsonArray(), QJsonObject()});
        // The control characters also serve as a key, because keys are escaped like values and
        // must be counted the same way.
        const QJsonObject message {{controls, controls}, {QStringLiteral("content"), mixed},
            {QStringLiteral("seq"), 12345678}, {QStringLiteral("estimated"), false},
            {QStringLiteral("toolCalls"), QJsonArray {QJsonObject {{QStringLiteral("id"), controls}}}}};
        QTest::newRow("message object") << QJsonValue(message);
        QTest::newRow("array of messages") << QJsonValue(QJsonArray {message, message, message});
    }

    void compactJsonSizeBound()
    {
        QFETCH(QJsonValue, value);
        // The value is wrapped in an array because a QJsonDocument takes an array or object at its
        // top. An empty string is written as [""], four bytes, which leaves 2 as the least the
        // bound may be.
        const QByteArray written = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
        // The one-element array adds its two brackets.
        const qsizetype size = written.size() - 2;
        QVERIFY2(zinth::compactJsonSizeBound(value) >= size,
            qPrintable(QStringLiteral("bound %1, written %2").arg(zinth::compactJsonSizeBound(value)).arg(size)));
    }

    // Through the real backend: refused requests get the 413 envelope with the CORS headers before their
    // body is complete, and the backend serves on afterwards.
    void oversizedBodiesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<int>("pieces");
        const QByteArray block(64 * 1024, 'a');
        // Each client stops short of the body it announced: the answer comes without the body being whole.
        QTest::newRow("announced 100 MB, 2 MiB of it sent") << postHead("Content-Length: 104857600") << block << 32;
        QTest::newRow("announced one byte over 1 MiB") << postHead("Content-Length: 1048577") << block << 15;
        // With no pieces to send, the refusal has to come from the head alone.
        QTest::newRow("announced over 1 MiB, waiting for 100-continue")
            << postHead("Content-Length: 2000000\r\nExpect: 100-continue") << QByteArray() << 0;
        // Sends 40 chunks of 64 KiB, 2.5 MiB in all, without the zero-size chunk that would end
        // the body.
        QTest::newRow("chunked body past 1 MiB") << postHead("Transfer-Encoding: chunked") << chunk(block) << 40;
        // The 40 pieces add 160 KiB to one header line that is not finished, well past the head
        // bound.
        QTest::newRow("head without its end")
            << QByteArray("GET /health HTTP/1.1\r\nX-Filler: ") << QByteArray(4096, 'b') << 40;
    }

    void oversizedBodiesAreRefused()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, piece);
        QFETCH(int, pieces);
        std::vector<std::unique_ptr<Sender>> senders;
        senders.push_back(std::make_unique<Sender>(m_backend.port(), head, piece, pieces));
        // Sender does not close the connection itself, so success here also shows that the
        // connection was ended from the other side.
        QVERIFY(waitUntilEnded(senders));
        const RawAnswer answer = parseAnswer(senders.front()->answer());
        QCOMPARE(answer.status, 413);
        QVERIFY(answer.head.contains("\r\naccess-control-allow-origin: *\r\n"));
        // No CRLF is expected after the value, since this may be the last header and parseAnswer
        // cuts the head there.
        QVERIFY(answer.head.contains("\r\nconnection: close"));
        QCOMPARE(answer.body,
            (QJsonObject {{"error",
                QJsonObject {{"code", "payload_too_large"}, {"message", "Request body is larger than 1 MiB"},
                    {"details", QJsonObject()}}}}));
        QCOMPARE(httpRequest("GET", m_backend.baseUrl() + "/health").status, 200);
    }

    // Unlike the rows above, these clients have the whole body ready: 1600 x 64 KiB = 104857600
    // bytes, as announced. All four connections are under way before the event loop first runs in
    // waitUntilEnded, so their traffic overlaps.
    void fourLargeBodiesAtOnce()
    {
        std::vector<std::unique_ptr<Sender>> senders;
        for (int i = 0; i < 4; ++i) {
            senders.push_back(std::make_unique<Sender>(
                m_backend.port(), postHead("Content-Length: 104857600"), QByteArray(64 * 1024, 'a'), 1600));
        }
        QVERIFY(waitUntilEnded(senders));
        for (const auto &sender : senders)
            QCOMPARE(parseAnswer(sender->answer()).status, 413);
    }

    // Bodies up to the bound, whole or chunked, reach the route as before.
    void bodiesWithinTheBoundAreServed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        const QByteArray json = R"({"email": "limits@zinth.test"})";
        // Whitespace after a JSON value is allowed, so the padding brings the body to exactly
        // 1048576 bytes without changing what it means.
        const QByteArray padded = json + QByteArray(mib - json.size(), ' ');
        QTest::newRow("exactly 1 MiB") << postHead("Content-Length: 1048576") << padded;
        // Splits the JSON after ten bytes, inside the text, so the server has to join the chunks
        // before it can parse the body.
        QTest::newRow("chunked") << postHead("Transfer-Encoding: chunked")
                                 << chunk(json.first(10)) + chunk(json.sliced(10)) + "0\r\n\r\n";
    }

    void bodiesWithinTheBoundAreServed()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        // Drops the CRLF of the blank line, adds one more header and closes the head again.
        // Connection: close makes the server end the connection after this one answer.
        const QByteArray closing = head.first(head.size() - 2) + "Connection: close\r\n\r\n";
        const RawAnswer answer = parseAnswer(rawHttp(m_backend.port(), closing + body, 30000));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body.value("user").toObject().value("email").toString(), QStringLiteral("limits@zinth.test"));
    }

    // Requests sent back to back on one connection are each judged from their own first byte: the large
    // body of the first is no part of the second's head, and the third's announced size is its own.
    void requestsOnOneConnectionAreJudgedApart()
    {
        const QByteArray json = R"({"email": "limits@zinth.test"})";
        const QByteArray padded = json + QByteArray(mib - json.size(), ' ');
        const QByteArray health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<std::unique_ptr<Sender>> senders;
        // All three requests go out as the Sender's head in a single write, with no pieces to
        // follow. The last announces 1048577 bytes and sends none of them, and its refusal is what
        // ends the connection.
        senders.push_back(std::make_unique<Sender>(m_backend.port(),
            postHead("Content-Length: 1048576") + padded + health + postHead("Content-Length: 1048577"), QByteArray(),
            0));
        QVERIFY(waitUntilEnded(senders));
        const QByteArray raw = senders.front()->answer();
        QCOMPARE(raw.count("HTTP/1.1 200"), 2);
        QCOMPARE(raw.count("HTTP/1.1 413"), 1);
        // Answers on one connection come in request order, so the refusal must follow both
        // successes and not cut them off.
        QVERIFY(raw.indexOf("HTTP/1.1 413") > raw.lastIndexOf("HTTP/1.1 200"));
    }

private:
    BackendProcess m_backend;
};

// Provides a QCoreApplication, whose event loop the sockets need, without requiring a display.
QTEST_GUILESS_MAIN(LimitsTest)
#include "tst_limits.moc"
