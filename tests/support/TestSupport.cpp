// Test helpers: processes, blocking requests and fake servers, all on 127.0.0.1.
#include "TestSupport.h"

#include "db/Database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zinth::test {

// Lets a test run the backend as a child process, send it requests, play the servers it talks to
// and look into its database. The calls block the test, but httpRequest() runs an event loop
// meanwhile, so a FakeHttpServer in the same thread can answer. BackendProcess writes its settings
// anew at each launch unless that is turned off, and gathers the process's standard error in
// m_output, which the waits and logLines() search. Take baseUrl() after start(), which may move to
// another port.
quint16 freeLocalPort()
{
    // Port 0 lets the system choose. The probe closes on return, so the number is not reserved for
    // the caller.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A body that is not JSON, or holds an array, gives an empty object; jsonArray() does the same the
// other way round.
QJsonObject TestReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QJsonArray TestReply::jsonArray() const
{
    return QJsonDocument::fromJson(body).array();
}

TestReply httpRequest(
    const QByteArray &method, const QString &url, const QByteArray &body, const HeaderList &headers, int timeoutMs)
{
    // One manager serves all requests. It is made at the first call as a child of the application
    // object, which must exist by then.
    static QNetworkAccessManager *manager = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request {QUrl(url)};
    // Redirects are not followed, so a test sees the 302 and its Location header instead of the
    // target's answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Set after the default content type, so a caller's own Content-Type replaces it.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkReply *reply = manager->sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // abort() makes the reply emit finished, so a timeout leaves the loop by the same path as an
    // answer. With the loop as context, the timer can no longer fire once this function has
    // returned and the reply is gone.
    QTimer::singleShot(timeoutMs, &loop, [reply] { reply->abort(); });
    if (!reply->isFinished())
        loop.exec();

    TestReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    // Qt reports 4xx and 5xx answers as errors too. A 404 has a status and leaves networkError
    // empty; only a request that got no status fills it.
    if (reply->error() != QNetworkReply::NoError && result.status == 0)
        result.networkError = reply->errorString();
    reply->deleteLater();
    return result;
}

namespace {

// True once `answer` holds a status line, headers and as many body bytes as Content-Length names.
bool isCompleteAnswer(const QByteArray &answer)
{
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    qsizetype length = 0;
    for (const QByteArray &line : answer.left(headerEnd).split('\n')) {
        // The name with its colon is 15 characters long, and trimmed() also removes the carriage
        // return left by splitting at line feeds.
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    // For "HTTP/1.1 200 OK", "Content-Length: 2" and the body "ok", headerEnd is 34, so the answer
    // is complete at 34 + 4 + 2 = 40 bytes. Without a Content-Length the end of the headers is
    // enough.
    return answer.size() >= headerEnd + 4 + length;
}

} // namespace

// Sends the bytes exactly as given, so a test can shape requests that a regular client would not
// produce. It waits on the socket without running an event loop, so a server living in the same
// thread could not answer.
QByteArray rawHttp(quint16 port, const QByteArray &request, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    socket.flush();
    QByteArray answer;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState && !isCompleteAnswer(answer)) {
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            answer += socket.readAll();
    }
    // Picks up bytes that arrived together with the close of the connection, after which the loop
    // no longer reads.
    answer += socket.readAll();
    return answer;
}

ApiClient::ApiClient(QString baseUrl, QString token)
    : token(std::move(token))
    , m_baseUrl(std::move(baseUrl))
{
}

TestReply ApiClient::get(const QString &path) const
{
    return send("GET", path);
}

TestReply ApiClient::post(const QString &path, const QJsonObject &body) const
{
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

TestReply ApiClient::send(
    const QByteArray &method, const QString &path, const QByteArray &body, const HeaderList &extraHeaders) const
{
    HeaderList headers = extraHeaders;
    // Appended last, so the client's token replaces an Authorization header among the extra ones.
    // Leave the token empty to send none or another.
    if (!token.isEmpty())
        headers.append({QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()});
    return httpRequest(method, m_baseUrl + path, body, headers);
}

BackendProcess::BackendProcess(const QString &executable)
    : m_executable(executable)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    m_port = freeLocalPort();
    m_settings.insert(
        QStringLiteral("session/secret"), QStringLiteral("test-secret-0123456789abcdefghijklmnopqrstuvwxyzAB"));
    m_settings.insert(QStringLiteral("database/path"), databasePath());
    m_settings.insert(QStringLiteral("server/port"), m_port);
    // The process must not pick up variables of the shell that runs the tests.
    m_environment.remove(QStringLiteral("PORT"));
    m_environment.remove(QStringLiteral("ZINTH_FIREBASE_API_KEY"));
    m_environment.remove(QStringLiteral("ZINTH_FIREBASE_AUTH_DOMAIN"));
    m_environment.remove(QStringLiteral("ZINTH_FIREBASE_PROJECT_ID"));
}

BackendProcess::~BackendProcess()
{
    stop();
}

void BackendProcess::writeSettings()
{
    QSettings settings(m_dir.filePath(QStringLiteral("config/zinth.conf")), QSettings::IniFormat);
    // Without this, a key taken out of m_settings would live on in the file from an earlier
    // launch.
    settings.clear();
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    // Keeps baseUrl() in step with a port that was put into the settings after construction.
    if (m_settings.contains(QStringLiteral("server/port")))
        m_port = quint16(m_settings.value(QStringLiteral("server/port")).toUInt());
}

bool BackendProcess::start(int timeoutMs)
{
    // The free port was only free when it was picked: another test of a parallel run may have taken it
    // since. A port chosen here is then chosen anew; one the test set itself is left as it is.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launch(timeoutMs))
            return true;
        const bool portTaken = m_output.contains("already in use");
        // A new port reaches the process only through the settings file, so trying again is
        // pointless when none is written.
        if (!portTaken || !m_portChosenHere || !m_writeSettingsFile)
            return false;
        m_settings.insert(QStringLiteral("server/port"), freeLocalPort());
    }
    return false;
}

bool BackendProcess::launch(int timeoutMs)
{
    stop();
    if (m_writeSettingsFile)
        writeSettings();
    // Otherwise waitForOutput() could find the listening line of the previous run and report a
    // process ready that is not.
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    m_process->setWorkingDirectory(m_dir.path());
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, [this] { collectOutput(); });
    m_process->start(m_executable, m_arguments);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    // Null input leaves the channel open. Input that is empty but not null still closes it, so the
    // process reads end of file at once.
    if (!m_input.isNull()) {
        m_process->write(m_input);
        m_process->closeWriteChannel();
    }
    return waitForOutput(QStringLiteral("ZINTH backend listening on port"), timeoutMs);
}

// For runs that are expected to end by themselves: start() then returns false, and a process still
// busy gets another timeoutMs. The result is -1 for a process that did not start, crashed or is
// still running, which includes one that came up and listens.
int BackendProcess::runToExit(int timeoutMs)
{
    if (!start(timeoutMs) && m_process && m_process->state() != QProcess::NotRunning) {
        if (!m_process->waitForFinished(timeoutMs))
            return -1;
    }
    if (!m_process || m_process->state() != QProcess::NotRunning)
        return -1;
    collectOutput();
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void BackendProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The last output is fetched before the process object goes, so output() and logLines() still
    // work after a stop.
    collectOutput();
    m_process.reset();
}

QString BackendProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void BackendProcess::collectOutput()
{
    if (m_process)
        m_output += m_process->readAllStandardError();
}

QString BackendProcess::output() const
{
    return QString::fromUtf8(m_output);
}

QList<QJsonObject> BackendProcess::logLines() const
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : m_output.split('\n')) {
        if (!line.startsWith('{'))
            continue;
        // A line cut off in the middle does not parse and is left out, like the plain text lines
        // above.
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            lines.append(doc.object());
    }
    return lines;
}

bool BackendProcess::waitForOutput(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(text)) {
        if (!m_process || deadline.hasExpired())
            return false;
        // The text may be in the last output before the exit, so that is read before giving up.
        if (m_process->state() == QProcess::NotRunning) {
            collectOutput();
            return output().contains(text);
        }
        // Short waits let the loop notice an exit or the deadline even when nothing is written.
        m_process->waitForReadyRead(50);
        collectOutput();
    }
    return true;
}

FakeHttpServer::FakeHttpServer()
    : m_server(std::make_unique<QHttpServer>())
{
    // No route is added here, so requests arrive in this one handler. It records them before
    // looking for a path handler, which means that those answered with 404 are recorded too.
    m_server->setMissingHandler(
        m_server.get(), [this](const QHttpServerRequest &request, QHttpServerResponder &responder) {
            Recorded recorded;
            recorded.method = QVariant::fromValue(request.method()).toString().toUpper().toUtf8();
            recorded.path = request.url().path();
            recorded.query = request.url().query();
            for (const auto &[name, value] : request.headers().toListOfPairs())
                recorded.headers.insert(name.toLower(), value);
            recorded.body = request.body();
            m_requests.append(recorded);
            // Looked up at each request by the path without its query, so a handler may be set
            // after the server has started.
            const auto handler = m_handlers.constFind(recorded.path);
            if (handler == m_handlers.cend()) {
                responder.write(QHttpServerResponder::StatusCode::NotFound);
                return;
            }
            (*handler)(request, responder);
        });
    auto *tcp = new QTcpServer(m_server.get());
    tcp->listen(QHostAddress::LocalHost, 0);
    m_server->bind(tcp);
    m_port = tcp->serverPort();
}

FakeHttpServer::~FakeHttpServer() = default;

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Failures come back as a single row in angle brackets, so a comparison with expected rows fails
// and shows the reason.
QStringList queryRows(const QString &databasePath, const QString &sql, const QVariantList &values)
{
    db::Database database;
    if (!database.open(databasePath).ok())
        return {QStringLiteral("<cannot open>")};
    auto statement = database.prepare(sql);
    if (!statement)
        return {QStringLiteral("<prepare failed: %1>").arg(statement.error().message)};
    // Parameters count from 1, columns below from 0.
    for (int i = 0; i < values.size(); ++i)
        statement->bind(i + 1, values.at(i));
    QStringList result;
    while (statement->step()) {
        QStringList columns;
        // A row ends at its first NULL or after 16 columns: the values a, NULL, b give just "a". A
        // query on nullable columns should replace NULL itself, for example with ifnull().
        for (int c = 0; c < 16 && !statement->text(c).isNull(); ++c)
            columns << statement->text(c);
        result << columns.join(QLatin1Char('|'));
    }
    return result;
}

// True means that the statement ran; it does not tell whether a row matched.
bool changeRows(const QString &databasePath, const QString &sql, const QVariantList &values)
{
    db::Database database;
    if (!database.open(databasePath).ok())
        return false;
    auto statement = database.prepare(sql);
    if (!statement)
        return false;
    for (int i = 0; i < values.size(); ++i)
        statement->bind(i + 1, values.at(i));
    return statement->exec().ok();
}

void respondJson(QHttpServerResponder &responder, int status, const QJsonObject &body)
{
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::ContentType, "application/json");
    responder.write(
        QJsonDocument(body).toJson(QJsonDocument::Compact), headers, QHttpServerResponder::StatusCode(status));
}

} // namespace zinth::test
