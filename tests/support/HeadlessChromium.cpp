// Chromium with --remote-debugging-pipe: protocol messages are JSON texts ended by a zero byte, read on fd 4
// and written on fd 3 of the browser.
#include "HeadlessChromium.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zinth::test {

// Runs a browser as a child process and exchanges numbered JSON commands with it over two pipes,
// with a page layer on top that opens a tab, navigates, evaluates expressions and clicks. A
// command leaves through sendMessage(); a socket notifier on the other pipe runs readMessages(),
// which files replies by id and hands events to the handler. call() joins the two by running the
// event loop until its id turns up. start() has to succeed before commands are sent, and
// BrowserPage::open() before the other page methods, because they send the session id it stores.
QString HeadlessChromium::findExecutable()
{
    const QString configured = qEnvironmentVariable("ZINTH_CHROMIUM");
    // A configured name that cannot be resolved is returned as it stands, so start() fails with
    // that name in its error and no other browser is tried.
    if (!configured.isEmpty())
        return QStandardPaths::findExecutable(configured).isEmpty() ? configured
                                                                    : QStandardPaths::findExecutable(configured);
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

HeadlessChromium::HeadlessChromium()
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

HeadlessChromium::~HeadlessChromium()
{
    // The notifier must go before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_toBrowser >= 0)
        ::close(m_toBrowser);
    if (m_fromBrowser >= 0)
        ::close(m_fromBrowser);
    // Waiting after terminate() and after kill() lets the process end before the members, among
    // them its profile directory, are destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool HeadlessChromium::start(const QString &executable)
{
    int toBrowser[2];
    int fromBrowser[2];
    // Close-on-exec keeps the parent's ends out of the browser; with its own copy of the writing
    // end it would not see end of file when this side closes.
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("cannot make pipes");
        return false;
    }
    // Keep the child's ends clear of 3 and 4, which they are moved to in the child.
    const int childRead = ::fcntl(toBrowser[0], F_DUPFD_CLOEXEC, 10);
    // Had this end landed on 3, the first dup2 in the child would overwrite it before the second
    // could copy it to 4. From 10 upwards neither end can collide.
    const int childWrite = ::fcntl(fromBrowser[1], F_DUPFD_CLOEXEC, 10);
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    m_toBrowser = toBrowser[1];
    // Made non-blocking below because readMessages() reads until nothing is left; a blocking read
    // on the emptied pipe would freeze the event loop.
    m_fromBrowser = fromBrowser[0];
    ::fcntl(m_fromBrowser, F_SETFL, ::fcntl(m_fromBrowser, F_GETFL) | O_NONBLOCK);

    QStringList arguments {QStringLiteral("--headless"), QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-extensions"), QStringLiteral("--no-proxy-server"),
        QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("about:blank")};
    // The sandbox refuses to run as root; anyone else keeps it.
    if (::geteuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));

    // Runs in the child between fork and exec, where only async-signal-safe calls such as dup2 are
    // allowed. The copies on 3 and 4 do not inherit close-on-exec, so they survive the exec while
    // the originals are closed by it.
    m_process.setChildProcessModifier([childRead, childWrite] {
        ::dup2(childRead, 3);
        ::dup2(childWrite, 4);
    });
    QObject::connect(
        &m_process, &QProcess::readyReadStandardError, [this] { m_output += m_process.readAllStandardError(); });
    // The child holds its own copies once it is forked, so the parent's are closed right after.
    // With childWrite still open here, read() would not report end of file when the browser exits.
    m_process.start(executable, arguments);
    ::close(childRead);
    ::close(childWrite);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(executable, m_process.errorString());
        return false;
    }

    m_notifier = std::make_unique<QSocketNotifier>(m_fromBrowser, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readMessages(); });
    // A started process proves little; one answered command shows that both pipes work. It gets 30
    // seconds instead of the usual 15 because it includes the browser's start-up.
    return call(QStringLiteral("Browser.getVersion"), {}, {}, 30000).has_value();
}

// Returns the id under which the reply will be filed, or -1 when the write fails. Ids count up
// from 1, so -1 cannot be mistaken for one.
int HeadlessChromium::sendMessage(const QString &method, const QJsonObject &params, const QString &session)
{
    const int id = m_nextId++;
    QJsonObject message {{"id", id}, {"method", method}, {"params", params}};
    if (!session.isEmpty())
        message.insert(QStringLiteral("sessionId"), session);
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The terminator counts in bytes.size(), so the loop below sends it with the text.
    bytes.append('\0');
    qsizetype written = 0;
    // write() may take fewer bytes than offered: if 100 of 300 are taken, the next round starts at
    // offset 100 with 200 left. An interrupted call that wrote nothing is repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_toBrowser, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QStringLiteral("cannot write to the browser");
            return -1;
        }
        written += n;
    }
    return id;
}

// Runs no event loop, so a handler called from readMessages() can use it without nesting one. A
// failed write shows only in error().
void HeadlessChromium::send(const QString &method, const QJsonObject &params, const QString &session)
{
    sendMessage(method, params, session);
}

std::optional<QJsonObject> HeadlessChromium::call(
    const QString &method, const QJsonObject &params, const QString &session, int timeoutMs)
{
    const int id = sendMessage(method, params, session);
    if (id < 0)
        return std::nullopt;
    // An exit of the browser ends the wait early. Checking m_replies again tells an answer from an
    // exit or a timeout, and still accepts an answer that came just before the exit.
    if (!QTest::qWaitFor(
            [this, id] { return m_replies.contains(id) || m_process.state() == QProcess::NotRunning; }, timeoutMs)
        || !m_replies.contains(id)) {
        m_error = QStringLiteral("no answer to %1").arg(method);
        return std::nullopt;
    }
    const QJsonObject reply = m_replies.take(id);
    if (reply.contains(QStringLiteral("error"))) {
        m_error = method + QStringLiteral(": ")
            + QString::fromUtf8(QJsonDocument(reply.value(QStringLiteral("error")).toObject()).toJson());
        return std::nullopt;
    }
    return reply.value(QStringLiteral("result")).toObject();
}

void HeadlessChromium::readMessages()
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(m_fromBrowser, chunk, sizeof chunk);
        if (n > 0) {
            m_incoming.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A pipe at end of file stays readable, so an enabled notifier would fire again and again.
        if (n == 0) // the browser went away
            m_notifier->setEnabled(false);
        break;
    }
    // Events are delivered only after the buffer has been split and the replies filed. A handler
    // that gets back into readMessages() through a nested event loop then finds m_incoming
    // consistent.
    QList<QJsonObject> events;
    // A read can end in the middle of a message. With {"id":1}, a zero byte and {"me in the
    // buffer, end is 8: eight bytes are parsed, nine removed, and {"me waits for the next read.
    for (qsizetype end = m_incoming.indexOf('\0'); end >= 0; end = m_incoming.indexOf('\0')) {
        const QJsonObject message = QJsonDocument::fromJson(m_incoming.left(end)).object();
        m_incoming.remove(0, end + 1);
        if (message.contains(QStringLiteral("id")))
            m_replies.insert(message.value(QStringLiteral("id")).toInt(), message);
        else
            events.append(message);
    }
    for (const QJsonObject &event : events) {
        if (m_handler)
            m_handler(event.value(QStringLiteral("method")).toString(),
                event.value(QStringLiteral("params")).toObject(), event.value(QStringLiteral("sessionId")).toString());
    }
}

QString HeadlessChromium::output()
{
    m_output += m_process.readAllStandardError();
    return QString::fromUtf8(m_output);
}

// The first two commands go to the browser itself, without a session. With flatten set, messages
// of the tab carry a sessionId beside the method, which is what sendMessage() and readMessages()
// work with.
bool BrowserPage::open()
{
    const auto created = m_browser.call(QStringLiteral("Target.createTarget"), {{"url", "about:blank"}});
    if (!created)
        return false;
    m_target = created->value(QStringLiteral("targetId")).toString();
    const auto attached
        = m_browser.call(QStringLiteral("Target.attachToTarget"), {{"targetId", m_target}, {"flatten", true}});
    if (!attached)
        return false;
    m_session = attached->value(QStringLiteral("sessionId")).toString();
    return call(QStringLiteral("Page.enable")).has_value() && call(QStringLiteral("Runtime.enable")).has_value();
}

// A failed navigation is still an answered command, told apart by errorText. True does not mean
// that the page has finished loading; use waitFor() for that.
bool BrowserPage::navigate(const QString &url)
{
    const auto navigated = call(QStringLiteral("Page.navigate"), {{"url", url}});
    return navigated && !navigated->contains(QStringLiteral("errorText"));
}

QJsonValue BrowserPage::evaluate(const QString &expression)
{
    const auto result = call(QStringLiteral("Runtime.evaluate"),
        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!result || result->contains(QStringLiteral("exceptionDetails")))
        return QJsonValue(QJsonValue::Undefined);
    return result->value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

// Boolean() makes a truthy value such as a non-empty string count. An expression that throws,
// perhaps because an element is not there yet, evaluates to undefined, counts as false and is
// tried again.
bool BrowserPage::waitFor(const QString &expression, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (evaluate(QStringLiteral("Boolean(") + expression + QLatin1Char(')')).toBool())
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool BrowserPage::click(const QString &selector)
{
    // The selector becomes a JavaScript string literal by way of a JSON array, since QJsonDocument
    // holds only arrays and objects: ["#a"] loses its first and last character and leaves "#a",
    // with quotes inside it escaped.
    const QJsonValue point
        = evaluate(QStringLiteral("(() => { const r = document.querySelector(%1)"
                                  ".getBoundingClientRect(); return {x: r.left + r.width / 2, "
                                  "y: r.top + r.height / 2}; })()")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray {selector}).toJson(QJsonDocument::Compact))
                                .mid(1)
                                .chopped(1)));
    // Without a matching element the script throws on null, evaluate() gives undefined, and no
    // event is sent.
    if (!point.isObject())
        return false;
    const double x = point[QStringLiteral("x")].toDouble();
    const double y = point[QStringLiteral("y")].toDouble();
    // The pointer moves to the spot before the press, as a hand would do it. A box with left 100
    // and width 40 is clicked at x 120; the box and the events both use viewport coordinates, so
    // no conversion is needed.
    for (const char *type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
        QJsonObject event {{"type", type}, {"x", x}, {"y", y}};
        if (qstrcmp(type, "mouseMoved") != 0) {
            event.insert(QStringLiteral("button"), QStringLiteral("left"));
            event.insert(QStringLiteral("clickCount"), 1);
        }
        if (!call(QStringLiteral("Input.dispatchMouseEvent"), event))
            return false;
    }
    return true;
}

} // namespace zinth::test
