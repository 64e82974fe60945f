// A headless Chromium driven over the DevTools protocol through a pipe, kept off the network, for tests of
// pages the backend serves.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace zinth::test {

class HeadlessChromium {
public:
    using EventHandler = std::function<void(const QString &method, const QJsonObject &params, const QString &session)>;

    // The setting ZINTH_CHROMIUM (environment), else chromium, chromium-browser or google-chrome on PATH;
    // empty when there is none.
    static QString findExecutable();

    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium &) = delete;
    HeadlessChromium &operator=(const HeadlessChromium &) = delete;

    // Starts the browser with a new empty profile; false with `error()` set when it does not answer.
    bool start(const QString &executable);
    // Sends a command and waits for its answer while the event loop runs; the result, or nothing with
    // `error()` set.
    std::optional<QJsonObject> call(
        const QString &method, const QJsonObject &params = {}, const QString &session = {}, int timeoutMs = 15000);
    // Sends a command without waiting; usable from inside the event handler.
    void send(const QString &method, const QJsonObject &params = {}, const QString &session = {});
    // Receives every protocol event.
    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }

    QString error() const { return m_error; }
    // What the browser wrote to its standard error.
    QString output();

private:
    int sendMessage(const QString &method, const QJsonObject &params, const QString &session);
    void readMessages();

    QTemporaryDir m_profile;
    QProcess m_process;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_incoming;
    QByteArray m_output;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_replies;
    EventHandler m_handler;
    QString m_error;
};

// One tab of the browser, attached in its own protocol session.
class BrowserPage {
public:
    explicit BrowserPage(HeadlessChromium &browser)
        : m_browser(browser)
    {
    }

    // Opens a new blank tab and attaches to it; false when the browser refuses.
    bool open();
    QString session() const { return m_session; }
    std::optional<QJsonObject> call(const QString &method, const QJsonObject &params = {})
    {
        return m_browser.call(method, params, m_session);
    }
    bool navigate(const QString &url);
    // The value of a JavaScript expression (promises awaited); an undefined value when it throws.
    QJsonValue evaluate(const QString &expression);
    // Waits until the expression is true.
    bool waitFor(const QString &expression, int timeoutMs = 15000);
    // A real mouse click in the middle of the element the selector names.
    bool click(const QString &selector);

private:
    HeadlessChromium &m_browser;
    QString m_target;
    QString m_session;
};

} // namespace zinth::test
