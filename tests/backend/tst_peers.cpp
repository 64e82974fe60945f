// Other OS accounts on the same machine, through the real backend: the peer-owner lookup on a real socket
// pair, development sign-in only for the backend's own account, throttles per peer account, the hand-over
// bound to its client, password hashing off the loop under a flood, Google linking that ends everything,
// address changes of a Google identity, the connecting account in every sign-in's audit entry, and the
// audit entries of administrators' changes.
#include "FakeGoogle.h"
#include "TestSupport.h"
#include "util/LocalPeer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zinth;
using namespace zinth::test;

namespace {

// The same id goes into the backend's google/client_id setting and into the tokens registered with
// the fake Google, so those tokens are addressed to this backend.
const QString kClientId = QStringLiteral("zinth-peers.apps.example");
// Listed in auth/admin_emails. devSignInFromAnotherAccount expects no user row for this address,
// so a test that signs in with it has to be declared after that one: Qt Test runs the slots in
// declaration order on one shared database.
const QString kAdmin = QStringLiteral("chief@x.test");

// A reply without a user gives an empty object, so a refused sign-in shows up as a failed
// comparison in the caller and not as a crash.
QJsonObject userOf(const TestReply &reply)
{
    return reply.json().value(QStringLiteral("user")).toObject();
}

// Empty when the reply carries no token, which is what signInAuditNamesThePeer checks for.
QString tokenOf(const TestReply &reply)
{
    return reply.json().value(QStringLiteral("token")).toString();
}

// A uid that no account of this machine has, or 0 when none could be found.
uid_t unusedUid()
{
    // The search covers 40000 to 59999. Returning 0 can stand for "none" because 0 is root's uid
    // and never a result of the loop.
    for (uid_t uid = 40000; uid < 60000; ++uid) {
        if (!::getpwuid(uid))
            return uid;
    }
    return 0;
}

// An answer read off a plain socket, for the exchanges that cannot go through ApiClient because a
// forked child or a bare QTcpSocket makes them. A status of 0 means that no complete head arrived.
struct RawAnswer {
    int status = 0;
    // Names are stored in lower case, so look them up as "retry-after" or "content-length"
    // whatever spelling the backend sends.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString errorMessage() const
    {
        return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    }
};

// Splits the head from the body at the first blank line. The lines are cut at '\n' alone and keep
// their '\r', which trimmed() removes from the header values. Bytes without a blank line give a
// default answer with status 0.
RawAnswer parseAnswer(const QByteArray &bytes)
{
    RawAnswer answer;
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    // "HTTP/1.1 429 Too Many Requests" split at spaces has "429" at index 1. value() gives an
    // empty array for a missing part, so a malformed first line ends as 0 without an out-of-range
    // access.
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The first colon separates name and value, so a value with colons of its own, such as an
        // address with a port, stays whole. A repeated header keeps its last value, as insert()
        // replaces.
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            answer.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // The 4 skips the blank line's own "\r\n\r\n".
    answer.body = bytes.mid(headEnd + 4);
    return answer;
}

// A whole answer: its head and as many body bytes as it announced.
bool isComplete(const QByteArray &bytes)
{
    // Called again after every chunk, so it has to cope with a head that is cut anywhere: until
    // the blank line is in, the answer counts as incomplete.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const RawAnswer answer = parseAnswer(bytes);
    // Without a Content-Length header the lookup gives an empty value, which converts to 0, and
    // the answer counts as complete as soon as its head is.
    return answer.body.size() >= answer.headers.value("content-length").toLongLong();
}

// Builds the request in the parent, before any fork, so that a child has nothing left to do but
// write finished bytes.
QByteArray requestBytes(const QByteArray &method, quint16 port, const QByteArray &path, const QJsonObject &body)
{
    // An empty object means no body at all, not "{}". The length sent below is that of the encoded
    // bytes, so text outside ASCII is counted correctly.
    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(payload.size()) + "\r\n\r\n" + payload;
}

// A connected socket to 127.0.0.1:port, or -1. System calls only, for the forked children below.
int connectLoopback(quint16 port)
{
    // Uses a blocking socket, so connect() returns with the connection made or refused and the
    // callers need no waiting of their own.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor is closed before -1 is returned, so a failed attempt leaves nothing open in
    // the caller.
    if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// One HTTP exchange from a forked child that runs as `uid`: what it read until the backend closed. Only
// system calls in the child, which shares nothing with this process's threads.
RawAnswer exchangeAs(uid_t uid, quint16 port, const QByteArray &request)
{
    // The pipe carries the answer back: the child copies what it reads from the backend into
    // fds[1], and the parent collects it from fds[0].
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // If fork() fails, child is -1: neither branch below runs, and the result is an empty answer
    // with status 0.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The group has to go first, because after setuid() the process is no longer root and may
        // not change its group. _exit() is used throughout the child so that exit handlers and
        // buffered output copied from the parent do not run a second time.
        if (::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int s = connectLoopback(port);
        if (s < 0)
            ::_exit(3);
        // write() may take just part of the bytes, so the loop goes on from where the last call
        // stopped.
        for (qsizetype sent = 0; sent < request.size();) {
            const ssize_t n = ::write(s, request.constData() + sent, size_t(request.size() - sent));
            if (n <= 0)
                ::_exit(4);
            sent += n;
        }
        char buffer[4096];
        ssize_t n = 0;
        // Ends at 0, when the backend closes, or at an error. The bytes are passed on as they
        // come, so the parent can stop as soon as it has a whole answer.
        while ((n = ::read(s, buffer, sizeof buffer)) > 0) {
            if (::write(fds[1], buffer, size_t(n)) != n)
                ::_exit(5);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray bytes;
    if (child > 0) {
        // The 30 seconds in the loop below bound one wait for more bytes, not the whole exchange:
        // every chunk that arrives starts them afresh.
        pollfd readable {fds[0], POLLIN, 0};
        char buffer[4096];
        // Until the whole answer is there (the connection may stay open), with a generous limit.
        while (!isComplete(bytes) && ::poll(&readable, 1, 30000) > 0) {
            // 0 means that the child has ended. That is visible only because the parent closed its
            // own copy of the pipe's writing end above; with it open, the parent would wait out
            // the limit instead.
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(fds[0]);
    // By now the child has been killed, as it may still be blocked in read() on an open
    // connection, and reaped so that it does not stay behind as a zombie. A partial answer is
    // parsed as far as it goes.
    return parseAnswer(bytes);
}

// A forked child running as `uid` opens `count` connections and holds them; it writes, once `expectedClosed`
// of them have been closed by the backend (or after a generous wait), how many were. The child is returned
// for the caller to end.
pid_t holdConnectionsAs(uid_t uid, quint16 port, int count, int expectedClosed, int resultPipe)
{
    // In the parent this returns at once, with the child's pid or with -1 when the fork failed, so
    // the caller has to check for a positive value. Everything below runs in the child.
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
        ::_exit(2);
    std::vector<pollfd> sockets;
    for (int i = 0; i < count; ++i) {
        const int s = connectLoopback(port);
        if (s < 0)
            ::_exit(3);
        // POLLIN is enough to notice a close, because a socket closed by the other side becomes
        // readable and then reads 0 bytes.
        sockets.push_back({s, POLLIN, 0});
    }
    int closed = 0;
    // 300 rounds of at most 100 ms make about 30 seconds when nothing happens. The caller waits 60
    // seconds for the result, so it gets the count even when fewer connections were closed than
    // expected.
    for (int round = 0; round < 300 && closed < expectedClosed; ++round) {
        if (::poll(sockets.data(), nfds_t(sockets.size()), 100) <= 0)
            continue;
        for (pollfd &socket : sockets) {
            // poll() ignores entries with a negative descriptor, and this check skips them too, so
            // a closed connection is counted once.
            if (socket.fd < 0 || !(socket.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char byte = 0;
            // 0 is an orderly close and -1 a reset; both count as closed by the backend. A byte
            // that can be read means the connection is still alive.
            if (::read(socket.fd, &byte, 1) <= 0) {
                ::close(socket.fd);
                socket.fd = -1;
                ++closed;
            }
        }
    }
    // The caller reads the same number of bytes into an int. After reporting, the child pauses and
    // does not exit, since its exit would close the connections it still holds while the caller
    // tries its own.
    if (::write(resultPipe, &closed, sizeof closed) != sizeof closed)
        ::_exit(4);
    ::pause();
    ::_exit(0);
}

// The SHA-256 digest has 32 bytes, which makes 43 base64url characters once the padding is
// dropped. The digest goes to the backend at the start of a hand-over, the verifier itself only
// with the check that collects the session.
QString verifierChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// The slots share one backend, except the connection test, which starts its own. Users, sessions,
// audit entries and throttle counts therefore pile up from slot to slot, and a new test should use
// addresses and Google subs of its own. Tests that act as a second account need root and are
// skipped without it.
class PeersTest : public QObject {
    Q_OBJECT

private:
    // Declared before the backend and so destroyed after it: the address the backend was given for
    // Google stays served for as long as the backend runs.
    FakeGoogle m_google;
    BackendProcess m_backend;
    // The uid the forked children switch to. 0 means there is none, either because the tests do
    // not run as root or because no free uid was found.
    uid_t m_stranger = 0;
    // Numbers the tokens, so that no two sign-ins share one, even for the same sub and address.
    int m_googleTokens = 0;

    // Makes a new client per call, because the base URL is known only once the backend has
    // started. Paths passed to it leave out the /api/v1 prefix.
    ApiClient api(const QString &token = {}) const
    {
        return ApiClient(m_backend.baseUrl() + QStringLiteral("/api/v1"), token);
    }

    // Reads the backend's database file directly, past its API. A row comes back as one string
    // with its columns joined by '|', which the audit tests take apart again with section().
    QStringList rows(const QString &sql, const QVariantList &values = {}) const
    {
        return queryRows(m_backend.databasePath(), sql, values);
    }

    // Skips the calling test when no second OS account can be used here.
    bool haveStranger()
    {
        // This only gives the answer; QSKIP has to stand in the test itself, as the macro returns
        // from the function it is written in.
        return m_stranger != 0;
    }

    // Needs haveStranger() to be true, as uid 0 would leave the child running as root. Unlike with
    // api(), the path has to include /api/v1.
    RawAnswer asStranger(const QByteArray &method, const QByteArray &path, const QJsonObject &body = {})
    {
        return exchangeAs(m_stranger, m_backend.port(), requestBytes(method, m_backend.port(), path, body));
    }

    // The token has to be known to the fake Google before the backend asks about it, so it is
    // registered here and then handed out.
    QString googleToken(const QString &sub, const QString &email)
    {
        const QString token = QStringLiteral("peers-token-%1").arg(++m_googleTokens);
        m_google.acceptToken(token, kClientId, sub, email);
        return token;
    }

    // Returns the reply unchecked, because some tests want the refusal: 400 for a bad address, 409
    // for one that is taken.
    TestReply googleSignIn(const QString &sub, const QString &email)
    {
        return api().post(QStringLiteral("/auth/google"), {{"id_token", googleToken(sub, email)}});
    }

    // Works because development sign-in is open to the backend's own account and kAdmin is on the
    // administrators' list.
    QString adminToken()
    {
        const TestReply admin = api().post(QStringLiteral("/auth/dev"), {{"email", kAdmin}});
        return tokenOf(admin);
    }

    // Compares the whole msg field, not a part of it. The count covers the log since the backend
    // started, so a test that wants its own lines takes the difference of two calls.
    int logLinesWith(const QString &message) const
    {
        int count = 0;
        for (const QJsonObject &line : m_backend.logLines())
            count += line.value(QStringLiteral("msg")).toString() == message ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    // Another account is bounded in the connections it holds, counted from its first; the backend's own account
    // is not, and its requests are answered meanwhile.
    void anotherAccountHoldsBoundedConnections()
    {
        if (::geteuid() != 0)
            QSKIP("A second OS account needs root to switch to it (setuid); not root here.");
        // A backend of its own, because the low limit of ten would also apply to the other tests
        // on the shared one.
        BackendProcess backend;
        // With a limit of 10, the child's 30 connections split into 10 that stay and 20 that are
        // closed. 20 is thus both the number it waits for and the number expected at the end.
        backend.setSetting(QStringLiteral("testing/max_connections_per_peer"), 10);
        QVERIFY2(backend.start(), qPrintable(backend.output()));
        int results[2];
        QCOMPARE(::pipe(results), 0);
        // Ten open, the other twenty closed at once.
        const pid_t child = holdConnectionsAs(unusedUid(), backend.port(), 30, 20, results[1]);
        QVERIFY(child > 0);
        ::close(results[1]);
        // -1 marks "no report", so a timeout or a short read cannot be mistaken for a count of
        // closed connections.
        int closed = -1;
        pollfd readable {results[0], POLLIN, 0};
        if (::poll(&readable, 1, 60000) > 0 && ::read(results[0], &closed, sizeof closed) != sizeof closed)
            closed = -1;
        ::close(results[0]);
        QVERIFY(backend.waitForOutput(QStringLiteral("Connection refused: too many open")));
        // As many connections as the stranger tried, three times the limit, so they could not all
        // stay open if the limit applied to this account too.
        std::vector<std::unique_ptr<QTcpSocket>> own;
        for (int i = 0; i < 30; ++i) {
            own.push_back(std::make_unique<QTcpSocket>());
            own.back()->connectToHost(QHostAddress::LocalHost, backend.port());
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(own.begin(), own.end(),
                                     [](const auto &socket) { return socket->state() == QAbstractSocket::ConnectedState; }),
            20000);
        // The results are stored here and compared after the child has been ended: a failing
        // QCOMPARE returns from the slot at once and would leave the child behind with its
        // connections.
        const int health = ApiClient(backend.baseUrl()).get(QStringLiteral("/health")).status;
        // The kernel completes a connection before the backend accepts it, so having been
        // connected once says little. The states are read again after /health has been answered,
        // when a refusal would have had time to show.
        const bool ownStayed = std::all_of(
            own.begin(), own.end(), [](const auto &socket) { return socket->state() == QAbstractSocket::ConnectedState; });
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QCOMPARE(closed, 20);
        QCOMPARE(health, 200);
        QVERIFY(ownStayed);
    }

    // Qt Test calls this before the test slots wherever it is declared. The settings have to be in
    // place before start().
    void initTestCase()
    {
        // Switching to another uid takes root. Otherwise m_stranger stays 0, and the tests that
        // need a second account skip themselves or leave out that step.
        if (::geteuid() == 0)
            m_stranger = unusedUid();
        m_backend.setSetting(QStringLiteral("auth/admin_emails"), kAdmin);
        m_backend.setSetting(QStringLiteral("google/client_id"), kClientId);
        m_backend.setSetting(QStringLiteral("google/oauth_base_url"), m_google.baseUrl());
        QVERIFY2(m_backend.start(), qPrintable(m_backend.output()));
    }

    // The lookup itself, on a connection of this process to itself: both ends belong to this account.
    void peerOwnerOfRealSocketPair()
    {
        // Everything happens in one process without an event loop: the waitFor calls drive the
        // sockets, and listen() without a port lets the system choose a free one.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(10000));
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket *accepted = server.nextPendingConnection();
        QVERIFY(accepted);

        // The arguments are the ends as the accepting side sees them, peer first. The socket being
        // looked for is the client's, whose local end is that peer address and port.
        const std::optional<uint> owner = tcpPeerOwner(
            accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort());
        QVERIFY(owner.has_value());
        QCOMPARE(*owner, uint(::geteuid()));
        // The socket diagnostics name the same account, and no socket for a port nobody uses.
        QCOMPARE(socketDiagOwner(
                     accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort()),
            owner);
        QVERIFY(!socketDiagOwner(accepted->peerAddress(), quint16(freeLocalPort()), accepted->localAddress(),
            accepted->localPort())
                     .has_value());
        // The address takes the client's port, not the server's, in the "ip:port" form that the
        // sign-in audit entries also begin with.
        const LocalPeer peer = describePeer(
            accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort());
        QVERIFY(peer.isOwnAccount());
        QCOMPARE(peer.address, QStringLiteral("127.0.0.1:%1").arg(client.localPort()));
        // The ends the other way round name the listening side's socket, which is this account's as well;
        // a port nobody uses names no socket.
        QVERIFY(!tcpPeerOwner(accepted->peerAddress(), quint16(freeLocalPort()), accepted->localAddress(),
            accepted->localPort())
                     .has_value());
        delete accepted;
    }

    // The kernel's spelling of both families, read from a table written here.
    void peerOwnerFromTables()
    {
        // The lookup takes the directory of its tables as an argument, so files named tcp and tcp6
        // written here stand in for the kernel's.
        QTemporaryDir dir;
        QFile tcp(dir.filePath(QStringLiteral("tcp")));
        QVERIFY(tcp.open(QIODevice::WriteOnly));
        const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                  "timeout inode\n";
        tcp.write(header);
        // 127.0.0.1:40000 -> 127.0.0.1:8080 owned by 1001; the word order is that of this machine.
        quint32 loopback = 0;
        const quint8 bytes[4] = {127, 0, 0, 1};
        std::memcpy(&loopback, bytes, 4);
        // number() drops leading zeros, so 0x0100007F would come out as the seven digits
        // "100007f"; the padding restores the eight that the format has. The ports are hexadecimal
        // too: 9C40 is 40000 and 1F90 is 8080.
        const QByteArray word = QByteArray::number(loopback, 16).rightJustified(8, '0').toUpper();
        tcp.write("   0: " + word + ":9C40 " + word
            + ":1F90 01 00000000:00000000 00:00000000 00000000  1001        0 1\n");
        // Closing flushes the buffered row to the file, which the lookup opens by its path.
        tcp.close();
        QFile tcp6(dir.filePath(QStringLiteral("tcp6")));
        QVERIFY(tcp6.open(QIODevice::WriteOnly));
        tcp6.write(header);
        // A dual-stack client socket: ::ffff:127.0.0.1 port 40001, owned by 1002.
        const Q_IPV6ADDR mapped = QHostAddress(QStringLiteral("::ffff:127.0.0.1")).toIPv6Address();
        QByteArray mappedText;
        // An IPv6 address is written as four words of 32 bits, each in the machine's own byte
        // order. On a little-endian machine the mapped address becomes
        // 0000000000000000FFFF00000100007F.
        for (int i = 0; i < 16; i += 4) {
            quint32 part = 0;
            std::memcpy(&part, mapped.c + i, 4);
            mappedText += QByteArray::number(part, 16).rightJustified(8, '0').toUpper();
        }
        // 9C41 is port 40001, which is absent from the tcp table, so the answer 1002 can only come
        // from this file.
        tcp6.write("   0: " + mappedText + ":9C41 " + mappedText
            + ":1F90 01 00000000:00000000 00:00000000 00000000  1002        0 2\n");
        tcp6.close();

        const QHostAddress local(QStringLiteral("127.0.0.1"));
        QCOMPARE(tcpPeerOwner(local, 40000, local, 8080, dir.path()), std::optional<uint>(1001));
        // The question is asked with the plain IPv4 address and still has to find the row written
        // in the mapped IPv6 form.
        QCOMPARE(tcpPeerOwner(local, 40001, local, 8080, dir.path()), std::optional<uint>(1002));
        // The three misses each change one thing against the first lookup: the client's port, the
        // server's port, then the directory. Both ends have to match, and a missing table means no
        // owner, not an error.
        QVERIFY(!tcpPeerOwner(local, 40002, local, 8080, dir.path()).has_value());
        QVERIFY(!tcpPeerOwner(local, 40000, local, 8081, dir.path()).has_value());
        QVERIFY(!tcpPeerOwner(local, 40000, local, 8080, dir.filePath(QStringLiteral("missing"))).has_value());
    }

    void signInAuditNamesThePeer_data()
    {
        // The route is the path below /auth/ and selects the branch in the test. "register" has no
        // branch of its own and falls to the final else, so a new route needs one.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("email");
        // The owner's desktop signs itself in as before.
        QTest::newRow("development") << QStringLiteral("dev") << QStringLiteral("owner@x.test");
        QTest::newRow("Google ID token") << QStringLiteral("google") << QStringLiteral("token-peer@x.test");
        QTest::newRow("Google code") << QStringLiteral("google/code") << QStringLiteral("code-peer@x.test");
        QTest::newRow("browser hand-over") << QStringLiteral("google/complete")
                                           << QStringLiteral("handover-peer@x.test");
        QTest::newRow("registration") << QStringLiteral("register") << QStringLiteral("register-peer@x.test");
    }

    // Whichever route makes the session, its audit entry names the connecting account.
    void signInAuditNamesThePeer()
    {
        QFETCH(QString, route);
        QFETCH(QString, email);
        // Derived from the address, so every Google row signs in as an identity of its own and
        // makes a new account.
        const QString sub = QStringLiteral("sub-") + email;
        TestReply signedIn;
        if (route == u"dev") {
            signedIn = api().post(QStringLiteral("/auth/dev"), {{"email", email}});
        } else if (route == u"google") {
            signedIn = googleSignIn(sub, email);
        } else if (route == u"google/code") {
            // The backend trades the code for an ID token at the fake Google, so the answer to
            // that exchange is set up before the code is posted.
            const QJsonObject answer {{"id_token", googleToken(sub, email)}};
            m_google.answerCodeExchange(200, QJsonDocument(answer).toJson());
            signedIn = api().post(QStringLiteral("/auth/google/code"), {{"code", "code-1"}, {"code_verifier", "v-1"}});
        } else if (route == u"google/complete") {
            // This hand-over starts without a challenge. Here the session comes straight from the
            // complete call, which is why its own reply is checked for the token.
            const QString state
                = api().post(QStringLiteral("/auth/google/init")).json().value(QStringLiteral("state")).toString();
            signedIn = api().post(
                QStringLiteral("/auth/google/complete"), {{"state", state}, {"id_token", googleToken(sub, email)}});
        } else {
            signedIn = api().post(QStringLiteral("/auth/register"), {{"email", email}, {"password", "peer şifresi"}});
        }
        QVERIFY2(signedIn.status == 200, signedIn.body.constData());
        QVERIFY(!tokenOf(signedIn).isEmpty());
        // Narrowed to the user just signed in, because the shared database also holds the entries
        // of the other rows and tests. The address is new in every row, so exactly one
        // session_created entry is expected.
        const QStringList audit = rows(
            QStringLiteral("SELECT ip, details_json FROM audit_log WHERE action = 'session_created' AND actor_id = ?"),
            {userOf(signedIn).value(QStringLiteral("id")).toString()});
        QCOMPARE(audit.size(), 1);
        QVERIFY2(audit.first().startsWith(u"127.0.0.1:"), qPrintable(audit.first()));
        // section() from field 1 runs to the end of the string, so a '|' inside the JSON would not
        // cut it short.
        const QJsonObject details
            = QJsonDocument::fromJson(audit.first().section(QLatin1Char('|'), 1).toUtf8()).object();
        QCOMPARE(details.value(QStringLiteral("peer")).toString(), audit.first().section(QLatin1Char('|'), 0, 0));
        QCOMPARE(details.value(QStringLiteral("os_uid")).toInteger(), qint64(::geteuid()));
        // Only the key's presence is checked, as the account's name depends on the machine.
        QVERIFY(details.contains(QStringLiteral("os_user")));
    }

    void devSignInFromAnotherAccount()
    {
        if (!haveStranger())
            QSKIP("A second OS account needs root to switch to it (setuid); not root here.");
        // The refused address is the administrator's, the one for which a session would be worth
        // most to another account.
        const RawAnswer refused = asStranger("POST", "/api/v1/auth/dev", {{"email", kAdmin}});
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.json().value("error").toObject().value("code").toString(), QStringLiteral("forbidden"));
        QCOMPARE(refused.errorMessage(),
            QStringLiteral("Development sign-in is open only to the OS account that runs the backend"));
        QVERIFY(!refused.body.contains("token"));
        // No account, no session for it; the refusal is in the log with the account that tried.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM users WHERE email = ?"), {kAdmin}), QStringList {"0"});
        // The log comes from another process and may lag behind the HTTP answer, so the test waits
        // for the message before it goes through the lines.
        QVERIFY(m_backend.waitForOutput(QStringLiteral("development sign-in refused")));
        bool logged = false;
        // The uid has to stand in the same line as the message; finding the two in different lines
        // would not count.
        for (const QJsonObject &line : m_backend.logLines()) {
            logged = logged
                || (line.value(QStringLiteral("msg")).toString() == QLatin1String("development sign-in refused")
                    && line.value(QStringLiteral("os_uid")).toInteger() == qint64(m_stranger));
        }
        QVERIFY2(logged, qPrintable(m_backend.output()));
    }

    // Failures of a stranger make the stranger wait, never the owner; the waits grow 1, 2, 4 s.
    void strangerCannotLockOutTheOwner()
    {
        if (!haveStranger())
            QSKIP("A second OS account needs root to switch to it (setuid); not root here.");
        const QString email = QStringLiteral("target@x.test");
        QCOMPARE(api().post(QStringLiteral("/auth/register"), {{"email", email}, {"password", "owner-pass"}}).status,
            200);
        // The address is real and only the password is wrong, so the throttle is tested on an
        // account that the owner also uses.
        const QJsonObject wrong {{"email", email}, {"password", "guess"}};
        // Three free failures, then each one doubles the wait before the next attempt.
        for (int attempt = 0; attempt < 3; ++attempt)
            QCOMPARE(asStranger("POST", "/api/v1/auth/login", wrong).status, 401);
        // Each round makes one counted failure and then one attempt that is held. The fourth
        // failure overall brings a wait of 1 second, the fifth 2 and the sixth 4, so the pauses
        // alone take about 7.6 seconds with their margins of 200 ms.
        QList<QByteArray> waits;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QCOMPARE(asStranger("POST", "/api/v1/auth/login", wrong).status, 401);
            // Sent right after the failure, while the wait is running. It is answered 429, and its
            // Retry-After header tells how long the wait is.
            const RawAnswer held = asStranger("POST", "/api/v1/auth/login", wrong);
            QCOMPARE(held.status, 429);
            waits << held.headers.value("retry-after");
            // Waiting it out lets the next attempt through: the refused one did not count.
            QTest::qWait(held.headers.value("retry-after").toInt() * 1000 + 200);
        }
        QCOMPARE(waits, (QList<QByteArray> {"1", "2", "4"}));
        // All the while the owner signs in at once.
        const TestReply owner
            = api().post(QStringLiteral("/auth/login"), {{"email", email}, {"password", "owner-pass"}});
        QVERIFY2(owner.status == 200, owner.body.constData());
    }

    void strangerRegistrationsAreThrottled()
    {
        if (!haveStranger())
            QSKIP("A second OS account needs root to switch to it (setuid); not root here.");
        // Stops at the first 429. With i from 0 to 10 accepted, i = 11 is the one refused; the
        // bound of 13 leaves room to notice a limit that comes too late.
        int accepted = 0;
        RawAnswer last;
        for (int i = 0; i < 13 && last.status != 429; ++i) {
            last = asStranger("POST", "/api/v1/auth/register",
                {{"email", QStringLiteral("spam%1@x.test").arg(i)}, {"password", "spam-pass"}});
            accepted += last.status == 200 ? 1 : 0;
        }
        // Ten free, and the eleventh makes the next one wait.
        QCOMPARE(accepted, 11);
        QCOMPARE(last.status, 429);
        QVERIFY(last.headers.value("retry-after").toInt() >= 1);
        // Eleven rows as well: the refused twelfth registration left no account behind.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM users WHERE email LIKE 'spam%'")), QStringList {"11"});
        // The owner registers as before.
        QCOMPARE(
            api().post(QStringLiteral("/auth/register"), {{"email", "mine@x.test"}, {"password", "own-pass"}}).status,
            200);
        // Hand-over states of the stranger are throttled as well, the owner's never.
        int states = 0;
        // The same pattern with a higher allowance: 31 of the 33 requests pass and the last two
        // are held.
        for (int i = 0; i < 33; ++i)
            states += asStranger("POST", "/api/v1/auth/google/init").status == 200 ? 1 : 0;
        QCOMPARE(states, 31);
        QCOMPARE(api().post(QStringLiteral("/auth/google/init")).status, 200);
    }

    // Someone who read the state from the browser's command line polls with it: pending to them, counted.
    void stolenHandOverStaysPending()
    {
        // Only the digest of this is sent at the start. Whoever knows just the state cannot
        // present the verifier, and that is what tells the desktop's check from the others.
        const QString verifier = QStringLiteral("a-verifier-only-the-desktop-holds-0123456789");
        const TestReply init
            = api().post(QStringLiteral("/auth/google/init"), {{"challenge", verifierChallenge(verifier)}});
        QVERIFY2(init.status == 200, init.body.constData());
        const QString state = init.json().value(QStringLiteral("state")).toString();
        const TestReply completed = api().post(QStringLiteral("/auth/google/complete"),
            {{"state", state}, {"id_token", googleToken(QStringLiteral("sub-handover"), QStringLiteral("h@x.test"))}});
        QVERIFY2(completed.status == 200, completed.body.constData());

        // Taken before the wrong checks, because the log is shared and only the increase belongs
        // to this test.
        const int refusedBefore = logLinesWith(QStringLiteral("hand-over check refused"));
        const QString check = QStringLiteral("/auth/google/check?state=") + state;
        const QJsonObject pending {{"status", "pending"}};
        // The hand-over is already completed at this point, yet a check without the verifier reads
        // "pending", the same as before completion, so the answer does not give away that a
        // session is waiting.
        QCOMPARE(api().get(check).json(), pending);
        QCOMPARE(api().get(check + QStringLiteral("&verifier=wrong")).json(), pending);
        if (haveStranger())
            QCOMPARE(asStranger("GET", ("/api/v1" + check + QStringLiteral("&verifier=x")).toUtf8()).json(), pending);
        // The stranger's check adds a third refusal only when there is a stranger; without root
        // there are two.
        const int refusals = haveStranger() ? 3 : 2;
        // The last refusal's log line carries the running count, so waiting for it means that the
        // earlier lines are in as well and can be counted.
        QVERIFY(m_backend.waitForOutput(QStringLiteral("\"refusals\":%1").arg(refusals)));
        QCOMPARE(logLinesWith(QStringLiteral("hand-over check refused")) - refusedBefore, refusals);

        // The desktop's own check gets the session, once.
        const TestReply mine = api().get(check + QStringLiteral("&verifier=") + verifier);
        QCOMPARE(mine.json().value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        QCOMPARE(api(tokenOf(mine)).get(QStringLiteral("/auth/me")).status, 200);
        // Even the right verifier reads "pending" the second time, as the session was handed out
        // with the first check.
        QCOMPARE(api().get(check + QStringLiteral("&verifier=") + verifier).json(), pending);
    }

    void handOverWithoutChallengeAsBefore()
    {
        // Without a challenge at the start, the state alone is enough for the check, and no
        // verifier is asked for.
        const QString state
            = api().post(QStringLiteral("/auth/google/init")).json().value(QStringLiteral("state")).toString();
        QVERIFY(api().post(QStringLiteral("/auth/google/complete"),
                         {{"state", state},
                             {"id_token", googleToken(QStringLiteral("sub-plain"), QStringLiteral("plain@x.test"))}})
                    .status
            == 200);
        QCOMPARE(api().get(QStringLiteral("/auth/google/check?state=") + state).json().value("status").toString(),
            QStringLiteral("done"));
        // A challenge in the wrong form is refused at the start, before a state is handed out that
        // no verifier could ever match.
        const TestReply bad = api().post(QStringLiteral("/auth/google/init"), {{"challenge", "not a digest"}});
        QCOMPARE(bad.status, 400);
        QCOMPARE(bad.errorMessage(), QStringLiteral("challenge must be the base64url SHA-256 of a verifier"));
    }

    // 50 wrong logins at once: a few are hashed at a time, the rest are told to come back, and /health is
    // answered while hashes are still outstanding.
    void hashingFloodLeavesTheLoopFree()
    {
        const int logins = 50;
        QList<QTcpSocket *> sockets;
        // Sized in advance, because the lambdas index into it by position while the answers arrive
        // in any order.
        QList<QByteArray> answers(logins);
        int answered = 0;
        for (int i = 0; i < logins; ++i) {
            auto *socket = new QTcpSocket(this);
            sockets << socket;
            // An answer may come in several pieces. Comparing its completeness before and after
            // the append counts it once, on the piece that completes it.
            connect(socket, &QTcpSocket::readyRead, this, [socket, i, &answers, &answered] {
                const bool before = isComplete(answers[i]);
                answers[i] += socket->readAll();
                answered += !before && isComplete(answers[i]) ? 1 : 0;
            });
            socket->connectToHost(QHostAddress::LocalHost, m_backend.port());
        }
        // The connections were all started in the loop above and the logins are written here, so
        // the requests reach the backend close together and not one connection setup apart.
        for (int i = 0; i < logins; ++i) {
            QVERIFY(sockets[i]->waitForConnected(10000));
            sockets[i]->write(requestBytes("POST", m_backend.port(), "/api/v1/auth/login",
                {{"email", QStringLiteral("flood%1@x.test").arg(i)}, {"password", "wrong"}}));
        }
        for (QTcpSocket *socket : sockets)
            socket->flush();
        // Sent after the flood has been flushed, so the backend has the logins to deal with when
        // this request comes in.
        const TestReply health = httpRequest("GET", m_backend.baseUrl() + QStringLiteral("/health"));
        const int answeredAtHealth = answered;
        QCOMPARE(health.status, 200);
        // Waits with the event loop running, without which no readyRead would arrive and the count
        // would stand still.
        QTRY_COMPARE_WITH_TIMEOUT(answered, logins, 120000);
        // Had all 50 been answered by the time /health was, the test would not have shown that the
        // loop stays free during hashing.
        QVERIFY2(answeredAtHealth < logins, qPrintable(QString::number(answeredAtHealth)));

        int refused = 0;
        int busy = 0;
        for (const QByteArray &bytes : answers) {
            const RawAnswer answer = parseAnswer(bytes);
            if (answer.status == 401) {
                ++refused;
            } else {
                // Anything but a 401 has to be the busy refusal, with its own error code and a
                // Retry-After of one second; a dropped or failed request would have another
                // status.
                QCOMPARE(answer.status, 429);
                QCOMPARE(answer.json().value("error").toObject().value("code").toString(),
                    QStringLiteral("server_busy"));
                QCOMPARE(answer.headers.value("retry-after"), QByteArray("1"));
                ++busy;
            }
        }
        // The 50 arrive within milliseconds, far less than the hashes of the two workers' bound of sixteen
        // (two running, fourteen waiting) take, so some are turned away; every one is answered either way.
        QVERIFY2(refused >= 2 && busy >= 1, qPrintable(QStringLiteral("%1 refused, %2 busy").arg(refused).arg(busy)));
        QCOMPARE(refused + busy, logins);
        // Ends the connections, whose lambdas refer to the local answers and counter.
        qDeleteAll(sockets);
    }

    // An account made by development sign-in (or a password, or the operator) before the owner of the
    // address first comes with Google: its sessions and keys end in that sign-in.
    void googleLinkEndsDevSessionsAndKeys()
    {
        const QString victim = QStringLiteral("victim@x.test");
        const TestReply squatted = api().post(QStringLiteral("/auth/dev"), {{"email", victim}});
        QCOMPARE(squatted.status, 200);
        const TestReply key = api(tokenOf(squatted)).post(QStringLiteral("/keys"), {{"name", "kept"}});
        QCOMPARE(key.status, 200);
        // Needs a client of its own, since /v1/models lies directly under the base URL and not
        // under /api/v1. That the key works here is what gives the 401 after the Google sign-in
        // its meaning.
        const ApiClient squatterKey(m_backend.baseUrl(), key.json().value(QStringLiteral("key")).toString());
        QCOMPARE(squatterKey.get(QStringLiteral("/v1/models")).status, 200);

        const TestReply google = googleSignIn(QStringLiteral("sub-victim"), victim);
        QVERIFY2(google.status == 200, google.body.constData());
        // The same id shows that Google was linked to the existing account instead of a second one
        // being made for the address.
        QCOMPARE(userOf(google).value("id"), userOf(squatted).value("id"));
        QCOMPARE(api(tokenOf(squatted)).get(QStringLiteral("/auth/me")).status, 401);
        QCOMPARE(squatterKey.get(QStringLiteral("/v1/models")).status, 401);
        QCOMPARE(api(tokenOf(google)).get(QStringLiteral("/auth/me")).status, 200);
        const QStringList linked = rows(
            QStringLiteral("SELECT details_json FROM audit_log WHERE action = 'account_linked' AND actor_id = ?"),
            {userOf(google).value("id").toString()});
        QCOMPARE(linked.size(), 1);
        // The account came from development sign-in, so it had no password, and the one key
        // created above is the one revoked.
        QCOMPARE(QJsonDocument::fromJson(linked.first().toUtf8()).object(),
            (QJsonObject {{"had_password", false}, {"keys_revoked", 1}}));
        // Later sign-ins of the linked account end nothing.
        const TestReply again = googleSignIn(QStringLiteral("sub-victim"), victim);
        QCOMPARE(api(tokenOf(google)).get(QStringLiteral("/auth/me")).status, 200);
        QCOMPARE(api(tokenOf(again)).get(QStringLiteral("/auth/me")).status, 200);
    }

    void googleAddressChange()
    {
        const TestReply first = googleSignIn(QStringLiteral("sub-mover"), QStringLiteral("old@x.test"));
        QVERIFY2(first.status == 200, first.body.constData());
        // The sub is the same and the address new, so the account is found by the sub. The capital
        // N shows that addresses are stored in lower case.
        const TestReply moved = googleSignIn(QStringLiteral("sub-mover"), QStringLiteral("New@x.test"));
        QVERIFY2(moved.status == 200, moved.body.constData());
        QCOMPARE(userOf(moved).value("id"), userOf(first).value("id"));
        QCOMPARE(userOf(moved).value("email").toString(), QStringLiteral("new@x.test"));
        // The row was changed in place; no copy stays behind under the old address.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM users WHERE email = 'old@x.test'")), QStringList {"0"});
        // Compared as raw text, with the JSON keys in alphabetical order. The query names no user,
        // so this has to remain the only test that changes a Google address.
        QCOMPARE(rows(QStringLiteral("SELECT details_json FROM audit_log WHERE action = 'google_email_changed'")),
            QStringList {QStringLiteral("{\"new\":\"new@x.test\",\"old\":\"old@x.test\"}")});

        // The new address is another account's: refused in plain words, nothing changed.
        QCOMPARE(api().post(QStringLiteral("/auth/register"), {{"email", "taken@x.test"}, {"password", "taken-pass"}})
                     .status,
            200);
        const TestReply clash = googleSignIn(QStringLiteral("sub-mover"), QStringLiteral("taken@x.test"));
        QCOMPARE(clash.status, 409);
        QCOMPARE(clash.errorCode(), QStringLiteral("email_conflict"));
        QCOMPARE(clash.errorMessage(), QStringLiteral("This Google account's new address belongs to another account"));
        // The conflict may come from a unique column in the database, but the wording of a
        // database error must not reach the client.
        QVERIFY(!clash.body.contains("UNIQUE") && !clash.body.contains("constraint"));
        QCOMPARE(rows(QStringLiteral("SELECT email FROM users WHERE google_sub = 'sub-mover'")),
            QStringList {QStringLiteral("new@x.test")});
    }

    void kelvinSignNeverReachesTheAdministrator()
    {
        const TestReply kelvin = googleSignIn(QStringLiteral("sub-kelvin"), QString::fromUtf16(u"chie\u212A@x.test"));
        QCOMPARE(kelvin.status, 400);
        QCOMPARE(kelvin.errorMessage(), QStringLiteral("Invalid email address"));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM users WHERE google_sub = 'sub-kelvin'")), QStringList {"0"});
    }

    void administratorsChangesAreAudited()
    {
        const QString token = adminToken();
        const ApiClient admin = api(token);
        const QString adminId
            = admin.get(QStringLiteral("/auth/me")).json().value("user").toObject().value("id").toString();
        const TestReply target = api().post(QStringLiteral("/auth/dev"), {{"email", "staff@x.test"}});
        const QString targetId = userOf(target).value("id").toString();
        // Made before the administrator acts, so that revoking the sessions below has one key to
        // revoke as well.
        const TestReply key = api(tokenOf(target)).post(QStringLiteral("/keys"), {{"name", "staff key"}});
        QCOMPARE(key.status, 200);
        const QString keyId = key.json().value(QStringLiteral("id")).toString();

        // One request changes three fields, and each field gets an audit entry of its own with its
        // old and new value.
        QCOMPARE(admin.send("PATCH", QStringLiteral("/admin/users/") + targetId,
                          R"({"quota_override": 5000, "role": "admin", "status": "disabled"})")
                     .status,
            200);
        const QString userPath = QStringLiteral("/admin/users/") + targetId;
        // Gives the second status entry, back from disabled to active. Quota and role are not
        // sent, so they must not gain entries here.
        QCOMPARE(admin.send("PATCH", userPath, R"({"status": "active"})").status, 200);
        QCOMPARE(admin.post(userPath + QStringLiteral("/revoke-sessions")).status, 200);

        // An entry's target is the key for api_key_revoked and the user for the other actions.
        // Ordering by rowid after created_at keeps entries with the same timestamp in the order
        // they were written.
        const auto entry = [&](const QString &action) {
            return rows(QStringLiteral("SELECT actor_id, actor_email, target, details_json FROM audit_log "
                                       "WHERE action = ? AND target = ? ORDER BY created_at, rowid"),
                {action, action == QLatin1String("api_key_revoked") ? keyId : targetId});
        };
        // The first two columns, actor id and address, are the same in these entries because one
        // administrator made the changes.
        const QString prefix = adminId + QStringLiteral("|") + kAdmin + QStringLiteral("|");
        QCOMPARE(entry(QStringLiteral("user_quota_changed")),
            QStringList {prefix + targetId + R"(|{"email":"staff@x.test","new":5000,"old":0})"});
        QCOMPARE(entry(QStringLiteral("user_role_changed")),
            QStringList {prefix + targetId + R"(|{"email":"staff@x.test","new":"admin","old":"user"})"});
        QCOMPARE(entry(QStringLiteral("user_status_changed")),
            (QStringList {prefix + targetId + R"(|{"email":"staff@x.test","new":"disabled","old":"active"})",
                prefix + targetId + R"(|{"email":"staff@x.test","new":"active","old":"disabled"})"}));
        const QStringList revoked = entry(QStringLiteral("sessions_revoked"));
        QCOMPARE(revoked.size(), 1);
        QVERIFY2(revoked.first().startsWith(prefix + targetId + QStringLiteral("|")), qPrintable(revoked.first()));
        // section() from field 3 takes the JSON after the first three columns. One live session
        // before and none after shows that disabling the account had not ended it already; the
        // revocation did, and it took the one key along.
        QCOMPARE(QJsonDocument::fromJson(revoked.first().section(QLatin1Char('|'), 3).toUtf8()).object(),
            (QJsonObject {{"keys_revoked", 1}, {"new", QJsonObject {{"live_sessions", 0}}},
                {"old", QJsonObject {{"live_sessions", 1}}}}));
        // Revoking the sessions also writes a separate entry for the key, so its history can be
        // found by the key's own id.
        const QStringList keyRevoked = entry(QStringLiteral("api_key_revoked"));
        QCOMPARE(keyRevoked.size(), 1);
        QVERIFY2(keyRevoked.first().startsWith(prefix + keyId + QStringLiteral("|")), qPrintable(keyRevoked.first()));
        const QJsonObject keyDetails
            = QJsonDocument::fromJson(keyRevoked.first().section(QLatin1Char('|'), 3).toUtf8()).object();
        QCOMPARE(keyDetails.value("old").toString(), QStringLiteral("active"));
        QCOMPARE(keyDetails.value("new").toString(), QStringLiteral("revoked"));

        // A key revoked on its own by an administrator.
        const TestReply again = api().post(QStringLiteral("/auth/dev"), {{"email", "staff@x.test"}});
        const TestReply second = api(tokenOf(again)).post(QStringLiteral("/keys"), {{"name", "second"}});
        const QString secondId = second.json().value(QStringLiteral("id")).toString();
        QCOMPARE(admin.send("DELETE", QStringLiteral("/admin/users/%1/keys/%2").arg(targetId, secondId)).status, 200);
        // Looked up by the second key's id, so the entry for the first key cannot satisfy the
        // check.
        QCOMPARE(rows(QStringLiteral("SELECT actor_id FROM audit_log WHERE action = 'api_key_revoked' AND target = ?"),
                     {secondId}),
            QStringList {adminId});
    }

    // The scheme of an Authorization header is matched without regard to case.
    void bearerSchemeInAnyCase()
    {
        const QString token = tokenOf(api().post(QStringLiteral("/auth/dev"), {{"email", "cases@x.test"}}));
        for (const QByteArray scheme : {QByteArray("Bearer "), QByteArray("bearer "), QByteArray("BEARER ")}) {
            // The header is written out by hand and not left to ApiClient, since the spelling of
            // the scheme is what is being tested.
            const TestReply me = httpRequest("GET", m_backend.baseUrl() + QStringLiteral("/api/v1/auth/me"), {},
                {{"Authorization", scheme + token.toUtf8()}});
            QVERIFY2(me.status == 200, scheme.constData());
        }
        // The token is the one that was just accepted, so it is the scheme alone that causes the
        // 401.
        const TestReply other = httpRequest("GET", m_backend.baseUrl() + QStringLiteral("/api/v1/auth/me"), {},
            {{"Authorization", "Basic " + token.toUtf8()}});
        QCOMPARE(other.status, 401);
    }
};

// Runs on QCoreApplication, so no display is needed, while the sockets and timers still have an
// event loop.
QTEST_GUILESS_MAIN(PeersTest)
#include "tst_peers.moc"
