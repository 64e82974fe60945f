// Helpers of the load and fault tests: streamed turns on raw sockets (any number at once, and a client that
// hangs up), reading the backend's database file from the outside, and the bookkeeping checks.
#pragma once

#include "TestSupport.h"
#include "db/Database.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTcpSocket>

#include <memory>

namespace zinth::test {

// One POST /api/v1/chat/stream on its own connection, read until the server closes it. Unlike a network
// access manager, nothing caps how many of these run at once.
class StreamTurn {
public:
    // `hangUpAfterFirstDelta` closes the connection as soon as one "delta" frame has arrived.
    StreamTurn(quint16 port, const QString &token, const QJsonObject &request, bool hangUpAfterFirstDelta = false)
        : m_hangUp(hangUpAfterFirstDelta)
        , m_socket(std::make_unique<QTcpSocket>())
    {
        const QByteArray payload = QJsonDocument(request).toJson(QJsonDocument::Compact);
        const QByteArray message = "POST /api/v1/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nAuthorization: Bearer " + token.toUtf8()
            + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(payload.size()) + "\r\n\r\n" + payload;
        QObject::connect(
            m_socket.get(), &QTcpSocket::connected, m_socket.get(), [this, message] { m_socket->write(message); });
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] {
            m_raw += m_socket->readAll();
            // The server may keep the connection open after the last chunk.
            if (m_raw.endsWith("\r\n0\r\n\r\n"))
                m_finished = true;
            if (m_hangUp && !m_hungUp && body().contains("\"type\":\"delta\"")) {
                m_hungUp = true;
                m_socket->abort();
                m_finished = true;
            }
        });
        QObject::connect(m_socket.get(), &QTcpSocket::disconnected, m_socket.get(), [this] { m_finished = true; });
        QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, m_socket.get(), [this] { m_finished = true; });
        m_socket->connectToHost(QHostAddress::LocalHost, port);
    }

    bool finished() const { return m_finished; }
    bool hungUp() const { return m_hungUp; }

    // The chunked body decoded as far as it has arrived.
    QByteArray body() const
    {
        const qsizetype headerEnd = m_raw.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return {};
        QByteArray decoded;
        qsizetype at = headerEnd + 4;
        for (;;) {
            const qsizetype lineEnd = m_raw.indexOf("\r\n", at);
            if (lineEnd < 0)
                break;
            bool ok = false;
            const qsizetype size = m_raw.mid(at, lineEnd - at).split(';').value(0).toLongLong(&ok, 16);
            if (!ok || size == 0 || m_raw.size() < lineEnd + 2 + size)
                break;
            decoded += m_raw.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
        return decoded;
    }

    int status() const { return m_raw.startsWith("HTTP/1.1 ") ? m_raw.mid(9, 3).toInt() : 0; }

    QList<QJsonObject> events() const
    {
        QList<QJsonObject> found;
        for (const QByteArray &frame : body().split('\n')) {
            if (frame.startsWith("data: "))
                found.append(QJsonDocument::fromJson(frame.mid(6)).object());
        }
        return found;
    }

    // The type of the closing event: "done", "error", or empty when the stream has none.
    QString outcome() const
    {
        const QList<QJsonObject> all = events();
        const QString last = all.isEmpty() ? QString() : all.last().value("type").toString();
        return last == u"delta" ? QString() : last;
    }

private:
    bool m_hangUp;
    bool m_hungUp = false;
    bool m_finished = false;
    QByteArray m_raw;
    std::unique_ptr<QTcpSocket> m_socket;
};

// Reads the backend's database from a connection of its own, as another process would.
class DatabaseReader {
public:
    explicit DatabaseReader(const QString &path) { m_ok = m_db.open(path).ok(); }

    bool isOpen() const { return m_ok; }

    QList<QStringList> rows(const QString &sql, int columns, const QStringList &parameters = {})
    {
        QList<QStringList> result;
        Result<db::Statement> statement = m_db.prepare(sql);
        if (!statement.ok())
            return {{QStringLiteral("error: ") + statement.error().message}};
        for (int i = 0; i < parameters.size(); ++i)
            statement->bind(i + 1, parameters.at(i));
        while (statement->step()) {
            QStringList row;
            for (int column = 0; column < columns; ++column)
                row.append(statement->text(column));
            result.append(row);
        }
        return result;
    }

    QString single(const QString &sql, const QStringList &parameters = {})
    {
        return rows(sql, 1, parameters).value(0).value(0);
    }

    qint64 number(const QString &sql, const QStringList &parameters = {})
    {
        return single(sql, parameters).toLongLong();
    }

    // Several reads that see one moment of the file.
    bool begin() { return m_db.exec(QStringLiteral("BEGIN")).ok(); }
    void end() { m_db.exec(QStringLiteral("COMMIT")); }

private:
    db::Database m_db;
    bool m_ok = false;
};

// The usage rollups as they must be: the events grouped by period, UTC day, model and provider, and those
// with a personal key by period and key.
inline const char *const kEventsGroupedByDay
    = "SELECT period, COALESCE(date(created_at), ''), model, provider, SUM(input_tokens), SUM(output_tokens), "
      "COUNT(*), COUNT(CASE WHEN status != 'ok' THEN 1 END) FROM usage_events GROUP BY 1, 2, 3, 4";
inline const char *const kDailyRows
    = "SELECT period, day, model, provider, input_tokens, output_tokens, requests, failures FROM usage_daily";
inline const char *const kEventsGroupedByKey
    = "SELECT period, api_key_id, SUM(input_tokens), SUM(output_tokens), COUNT(*) FROM usage_events WHERE "
      "api_key_id IS NOT NULL GROUP BY 1, 2";
inline const char *const kKeyRows = "SELECT period, api_key_id, input_tokens, output_tokens, requests FROM usage_keys";

// Rows of the rollups that the events do not give, plus groups of the events the rollups lack or count otherwise.
inline qint64 rollupDisagreement(DatabaseReader &reader)
{
    const auto differences = [&reader](const char *rollup, const char *grouped) {
        return reader.number(QStringLiteral("SELECT (SELECT COUNT(*) FROM (%1 EXCEPT %2)) + (SELECT COUNT(*) FROM "
                                            "(%2 EXCEPT %1))")
                                 .arg(QString::fromLatin1(rollup), QString::fromLatin1(grouped)));
    };
    return differences(kDailyRows, kEventsGroupedByDay) + differences(kKeyRows, kEventsGroupedByKey);
}

// The books agree with themselves: no reservation left behind, the installation's row of each period is the
// sum of its users' rows, one event per booked request, and the daily rollup sums the events. Returns an empty
// text or what disagrees.
// `reservationsLeft` names how many reservations the case expects to remain.
inline QString booksDisagreement(DatabaseReader &reader, qint64 reservationsLeft = 0)
{
    QStringList problems;
    if (const qint64 left = reader.number("SELECT COUNT(*) FROM usage_reservations"); left != reservationsLeft)
        problems << QStringLiteral("%1 reservations left").arg(left);
    const QList<QStringList> periods
        = reader.rows("SELECT g.period, g.input_tokens, g.output_tokens, g.requests, COALESCE(SUM(m.input_tokens), 0), "
                      "COALESCE(SUM(m.output_tokens), 0), COALESCE(SUM(m.requests), 0) FROM usage_global g "
                      "LEFT JOIN usage_monthly m ON m.period = g.period GROUP BY g.period",
            7);
    for (const QStringList &row : periods)
        if (row.value(1) != row.value(4) || row.value(2) != row.value(5) || row.value(3) != row.value(6))
            problems << QStringLiteral("period %1: global %2/%3/%4, users %5/%6/%7")
                            .arg(row.value(0), row.value(1), row.value(2), row.value(3), row.value(4), row.value(5),
                                row.value(6));
    const qint64 monthlyWithoutGlobal = reader.number("SELECT COUNT(*) FROM usage_monthly m WHERE NOT EXISTS (SELECT 1 "
                                                      "FROM usage_global g WHERE g.period = m.period)");
    if (monthlyWithoutGlobal != 0)
        problems << QStringLiteral("%1 user rows without an installation row").arg(monthlyWithoutGlobal);
    const qint64 events = reader.number("SELECT COUNT(*) FROM usage_events");
    const qint64 requests = reader.number("SELECT COALESCE(SUM(requests), 0) FROM usage_monthly");
    if (events != requests)
        problems << QStringLiteral("%1 events for %2 requests").arg(events).arg(requests);
    if (const qint64 rollup = rollupDisagreement(reader); rollup != 0)
        problems << QStringLiteral("%1 rollup rows disagree with the events").arg(rollup);
    return problems.join(QStringLiteral("; "));
}

} // namespace zinth::test
