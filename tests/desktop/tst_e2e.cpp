// The real zinth-desktop in a real X window (Xvfb) against the real backend: it signs in by itself,
// sends a typed message, shows the streamed reply; screenshots of home and chat in both themes.
#include "LiveSystem.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QtEnvironmentVariables>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtTest/QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives the desktop program from outside with xdotool and judges it by what the backend's API
// reports and by pixels read back from the screen. main() brings up the display, then the
// application object, then the test; initTestCase() starts the backend, gets a token of its own,
// launches the desktop and focuses its window. The test slots run in declared order and share that
// one desktop: themesAndPages() starts from the chat page that signsInAndShowsAStreamedReply()
// leaves open. The fixed coordinates hold because the window is moved to the screen's top left
// corner.
extern char **environ;

namespace {

// An Xvfb server on a display number it picks itself, stopped by the destructor.
class VirtualDisplay {
public:
    ~VirtualDisplay()
    {
        // With a pid of -1, kill() would signal every process it is permitted to, hence the check.
        // waitpid() then reaps the child.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool start(int timeoutMs)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        // Xvfb gets the number of the pipe's write end as an argument and inherits the descriptor
        // itself, so it must stay open across the spawn.
        const QByteArray fd = QByteArray::number(fds[1]);
        const char *argv[] = {"Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1440x920x24", "-nolisten", "tcp",
            "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The child keeps only the write end, and the parent closes its own copy after the spawn.
        // If Xvfb dies, the pipe then reaches its end and the read below stops at once instead of
        // waiting for the timeout.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            // The pid is not to be relied on after a failed spawn; -1 keeps the destructor from
            // signalling it.
            m_pid = -1;
            ::close(fds[0]);
            return false;
        }
        // Xvfb writes the display number once it accepts connections.
        QByteArray number;
        pollfd reader {fds[0], POLLIN, 0};
        // Read byte by byte up to the newline, so "99\n" takes three turns. timeoutMs limits each
        // poll, not the whole loop.
        while (!number.endsWith('\n') && ::poll(&reader, 1, timeoutMs) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number.append(c);
        }
        ::close(fds[0]);
        // Nothing was read before the timeout or the end of the pipe. m_pid stays set, so the
        // destructor still stops the server.
        if (number.trimmed().isEmpty())
            return false;
        // The leading colon makes it a DISPLAY value: "99" becomes ":99".
        m_name = ":" + number.trimmed();
        return true;
    }

    QByteArray name() const { return m_name; }

private:
    pid_t m_pid = -1;
    QByteArray m_name;
};

QColor colourAt(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

int countColour(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The cast needs 32-bit pixels, which screenshot() provides by converting to Format_RGB32.
        // The mask below leaves the top byte out of the comparison.
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
    }
    return count;
}

} // namespace

class DesktopEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signsInAndShowsAStreamedReply();
    void themesAndPages();
    void cleanupTestCase();

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr);
    QImage screenshot(const QString &name);
    QJsonArray conversations();

    // The gateway's chunk delay in milliseconds, so that the reply arrives in steps. Declared
    // before m_desktop and therefore destroyed after it.
    LiveSystem m_system {15};
    QProcess m_desktop;
    QString m_token;
    QString m_window;
    QString m_shotDir;
};

bool DesktopEndToEnd::xdotool(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // False covers both a program that could not start and one still running after 20 seconds.
    if (!process.waitForFinished(20000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QImage DesktopEndToEnd::screenshot(const QString &name)
{
    // The pointer rests on empty space, and the last frame reaches the screen before it is read back.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1300"), QStringLiteral("250")});
    QTest::qWait(400);
    // Window 0 stands for the whole screen, so positions in the image are the same as those given
    // to xdotool.
    const QImage image
        = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    image.save(QDir(m_shotDir).filePath(name + QStringLiteral(".png")));
    const QString extra = qEnvironmentVariable("ZINTH_SCREENSHOT_DIR");
    if (!extra.isEmpty()) {
        QDir().mkpath(extra);
        image.save(QDir(extra).filePath(name + QStringLiteral(".png")));
    }
    return image;
}

QJsonArray DesktopEndToEnd::conversations()
{
    // The test asks with its own token but sees the desktop's conversations, because both sign in
    // as the same user.
    const zinth::test::ApiClient client(m_system.apiUrl(), m_token);
    return client.get(QStringLiteral("/conversations?limit=50"))
        .json()
        .value(QStringLiteral("conversations"))
        .toArray();
}

void DesktopEndToEnd::initTestCase()
{
    m_shotDir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(m_shotDir);
    QVERIFY2(m_system.start(), qPrintable(m_system.diagnostics()));
    m_token = m_system.devToken();
    QVERIFY(!m_token.isEmpty());
    // Starting from none lets the next test take the one conversation it finds as the one it
    // typed.
    QCOMPARE(conversations().size(), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZINTH_API_URL"), m_system.apiUrl());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A value inherited from the caller's shell must not change how the desktop runs.
    environment.remove(QStringLiteral("ZINTH_MODE"));
    m_desktop.setProcessEnvironment(environment);
    m_desktop.setProcessChannelMode(QProcess::MergedChannels);
    m_desktop.start(QStringLiteral(ZINTH_DESKTOP_BINARY), {});
    QVERIFY2(m_desktop.waitForStarted(10000), qPrintable(m_desktop.errorString()));

    QByteArray found;
    // With --sync the search waits for a matching window to appear; the 20 second limit in
    // xdotool() ends the wait if none does.
    QVERIFY2(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                         QStringLiteral("^ZINTH$")},
                 &found),
        "the main window appeared");
    // The search prints one window id per line, and the first is used from here on.
    m_window = QString::fromLatin1(found.split('\n').first().trimmed());
    QVERIFY(xdotool(
        {QStringLiteral("windowmove"), QStringLiteral("--sync"), m_window, QStringLiteral("0"), QStringLiteral("0")}));
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("720"), QStringLiteral("640")}));
    // Typed keys go to whichever window has the focus, so this has to precede the first message.
    QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window}));
}

void DesktopEndToEnd::signsInAndShowsAStreamedReply()
{
    // Typing into the focused composer until the desktop has its session: a message sent before
    // that is refused by the page with a toast and never reaches the backend.
    const QString message = QStringLiteral("Merhaba ZINTH, bugun ne yapalim?");
    QJsonArray list;
    // Up to ten tries, each followed by 30 polls 100 ms apart, about three seconds or more. Both
    // loops end at the first conversation, so a message that got through is not sent again and the
    // list should hold exactly one.
    for (int attempt = 0; attempt < 10 && list.isEmpty(); ++attempt) {
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), message}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        for (int wait = 0; wait < 30 && list.isEmpty(); ++wait) {
            QTest::qWait(100);
            list = conversations();
        }
    }
    QCOMPARE(list.size(), 1);
    const QString id = list.first().toObject().value(QStringLiteral("id")).toString();

    const zinth::test::ApiClient client(m_system.apiUrl(), m_token);
    QJsonArray messages;
    // The comma expression fetches the conversation anew on each try and then tests its size. Two
    // messages are expected: the user's and the assistant's.
    QTRY_VERIFY_WITH_TIMEOUT(
        (messages
            = client.get(QStringLiteral("/conversations/") + id).json().value(QStringLiteral("messages")).toArray(),
            messages.size() == 2),
        30000);
    QCOMPARE(messages.at(0).toObject().value(QStringLiteral("content")).toString(), message);
    QVERIFY(!messages.at(1).toObject().value(QStringLiteral("content")).toString().isEmpty());

    // The chat page shows both bubbles: the user's violet one and the assistant's dark one.
    const QImage chat = screenshot(QStringLiteral("chat-light"));
    // This point lies on the page background near the right edge, so its colour tells the theme:
    // white for light here, #0b0b10 for dark in the next test.
    QCOMPARE(colourAt(chat, 1400, 700), QColor(QStringLiteral("#ffffff")));
    // Counting over the whole screen leaves the bubble's place and shape open. The threshold asks
    // for a real area, for example more than 100 by 50 pixels.
    QVERIFY2(countColour(chat, qRgb(0x2a, 0x1f, 0x5c)) > 5000, "a user bubble is drawn");
    QVERIFY2(countColour(chat, qRgb(0x14, 0x14, 0x1e)) > 5000, "an assistant bubble is drawn");
    QVERIFY(m_desktop.state() == QProcess::Running);
}

void DesktopEndToEnd::themesAndPages()
{
    // The title bar's View menu toggles the theme; the sidebar's logo leads home.
    const QStringList viewMenu {QStringLiteral("mousemove"), QStringLiteral("283"), QStringLiteral("19"),
        QStringLiteral("click"), QStringLiteral("1")};
    const QStringList logo {QStringLiteral("mousemove"), QStringLiteral("77"), QStringLiteral("67"),
        QStringLiteral("click"), QStringLiteral("1")};
    QVERIFY(xdotool(viewMenu));
    const QImage chatDark = screenshot(QStringLiteral("chat-dark"));
    QCOMPARE(colourAt(chatDark, 1400, 700), QColor(QStringLiteral("#0b0b10")));
    // The user's bubble is expected to keep its colour when the theme changes.
    QVERIFY(countColour(chatDark, qRgb(0x2a, 0x1f, 0x5c)) > 5000);

    QVERIFY(xdotool(logo));
    const QImage homeDark = screenshot(QStringLiteral("home-dark"));
    QCOMPARE(colourAt(homeDark, 1400, 700), QColor(QStringLiteral("#0b0b10")));
    // Not one pixel of the user's bubble may be left, which shows that the click really led away
    // from the chat.
    QCOMPARE(countColour(homeDark, qRgb(0x2a, 0x1f, 0x5c)), 0);

    // The same click as before now toggles back, so the light background is expected again.
    QVERIFY(xdotool(viewMenu));
    const QImage homeLight = screenshot(QStringLiteral("home-light"));
    QCOMPARE(colourAt(homeLight, 1400, 700), QColor(QStringLiteral("#ffffff")));
    QCOMPARE(countColour(homeLight, qRgb(0x14, 0x14, 0x1e)), 0);
    QVERIFY(m_desktop.state() == QProcess::Running);
}

void DesktopEndToEnd::cleanupTestCase()
{
    // This also runs when initTestCase() failed, so the desktop may never have been started.
    if (m_desktop.state() != QProcess::NotRunning) {
        m_desktop.terminate();
        if (!m_desktop.waitForFinished(5000)) {
            m_desktop.kill();
            m_desktop.waitForFinished(5000);
        }
    }
}

int main(int argc, char *argv[])
{
    // The display comes first: the application object connects to it when it is made.
    VirtualDisplay display;
    if (!display.start(15000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // Set in this process's environment, from which xdotool and the desktop inherit the display as
    // well.
    qputenv("DISPLAY", display.name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Made after the display and so destroyed before it: the connection to the X server closes
    // while Xvfb is still running.
    QGuiApplication app(argc, argv);
    DesktopEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e.moc"
