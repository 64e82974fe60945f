// Helpers for end-to-end tests: free ports, a blocking HTTP client, the backend as a real process, and a
// scriptable local HTTP server that stands in for outside services.
#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <memory>

class QHttpServer;

namespace zinth::test {

// A port on 127.0.0.1 that was free a moment ago.
quint16 freeLocalPort();

struct TestReply {
    int status = 0;
    QByteArray body;
    // Header names in lower case.
    QMap<QByteArray, QByteArray> headers;
    QString networkError;

    QJsonObject json() const;
    QJsonArray jsonArray() const;
    QString errorCode() const
    {
        return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
    }
    QString errorMessage() const
    {
        return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    }
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Sends one request and waits for the whole answer, serving the event loop meanwhile.
TestReply httpRequest(const QByteArray &method, const QString &url, const QByteArray &body = {},
    const HeaderList &headers = {}, int timeoutMs = 30000);
// Sends raw bytes to 127.0.0.1:port and returns everything read until the peer closes or the time is up.
QByteArray rawHttp(quint16 port, const QByteArray &request, int timeoutMs = 10000);

// Requests against one base address with an optional bearer token.
class ApiClient {
public:
    explicit ApiClient(QString baseUrl, QString token = {});

    QString token;

    TestReply get(const QString &path) const;
    TestReply post(const QString &path, const QJsonObject &body = {}) const;
    TestReply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
        const HeaderList &extraHeaders = {}) const;

private:
    QString m_baseUrl;
};

// zinth-backend started as a real process in a temporary directory of its own: settings file, database
// and working directory. Stopped by the destructor however the test ends.
class BackendProcess {
public:
    // `executable` defaults to the backend of this build.
    explicit BackendProcess(const QString &executable = QStringLiteral(ZINTH_BACKEND_BINARY));
    ~BackendProcess();
    BackendProcess(const BackendProcess &) = delete;
    BackendProcess &operator=(const BackendProcess &) = delete;

    // Settings written to config/zinth.conf ("section/key" to value). The defaults are a valid
    // configuration: a 48-character secret, a database file in the directory and a free port.
    void setSetting(const QString &key, const QVariant &value)
    {
        m_settings.insert(key, value);
        m_portChosenHere = m_portChosenHere && key != QLatin1String("server/port");
    }
    void removeSetting(const QString &key)
    {
        m_settings.remove(key);
        m_portChosenHere = m_portChosenHere && key != QLatin1String("server/port");
    }
    // Leave the settings file out altogether.
    void setWriteSettingsFile(bool write) { m_writeSettingsFile = write; }
    QProcessEnvironment &environment() { return m_environment; }
    // Command-line arguments of the next start, and bytes written to its standard input (which is then
    // closed); without input, standard input stays open and empty.
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }
    void setStandardInput(const QByteArray &input) { m_input = input; }

    // Starts and waits for the listening line; false (with the output kept) when it did not come.
    bool start(int timeoutMs = 20000);
    // Starts and waits for the process to end; its exit code, or -1 when it did not end in time.
    int runToExit(int timeoutMs = 20000);
    void stop();

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString directory() const { return m_dir.path(); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("zinth.db")); }
    // Everything the process wrote to standard error so far.
    QString output() const;
    // The structured log lines (JSON objects) among the output.
    QList<QJsonObject> logLines() const;
    // Waits until the output holds `text`.
    bool waitForOutput(const QString &text, int timeoutMs = 10000);

private:
    bool launch(int timeoutMs);
    void writeSettings();
    void collectOutput();

    QString m_executable;
    QTemporaryDir m_dir;
    QVariantMap m_settings;
    QProcessEnvironment m_environment;
    QStringList m_arguments;
    QByteArray m_input;
    bool m_writeSettingsFile = true;
    quint16 m_port = 0;
    // The port is a free one picked here, not one the test chose.
    bool m_portChosenHere = true;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

// A local HTTP server with handlers by path, recording every request it gets.
class FakeHttpServer {
public:
    using Handler = std::function<void(const QHttpServerRequest &, QHttpServerResponder &)>;

    struct Recorded {
        QByteArray method;
        QString path;
        QString query;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    FakeHttpServer();
    ~FakeHttpServer();

    void on(const QString &path, Handler handler) { m_handlers.insert(path, std::move(handler)); }
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    const QList<Recorded> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

private:
    std::unique_ptr<QHttpServer> m_server;
    QMap<QString, Handler> m_handlers;
    QList<Recorded> m_requests;
    quint16 m_port = 0;
};

// Rows of one query over a database file, each row's columns joined by "|" (a marker text on failure).
QStringList queryRows(const QString &databasePath, const QString &sql, const QVariantList &values = {});

// Runs one writing statement over a database file; false when it cannot be prepared or is refused.
bool changeRows(const QString &databasePath, const QString &sql, const QVariantList &values = {});

// Writes a complete JSON answer from a fake handler.
void respondJson(QHttpServerResponder &responder, int status, const QJsonObject &body);

} // namespace zinth::test
