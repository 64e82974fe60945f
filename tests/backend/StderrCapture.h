// Captures what the code under test writes to standard error (the structured log) by redirecting fd 2.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryFile>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>

class StderrCapture {
public:
    StderrCapture()
    {
        // A capture that silently failed would let every "nothing was logged" check pass.
        if (!m_file.open())
            qFatal("cannot create the standard error capture file");
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_saved < 0 || ::dup2(m_file.handle(), STDERR_FILENO) < 0)
            qFatal("cannot redirect standard error");
    }

    ~StderrCapture() { restore(); }

    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Stops capturing and gives everything written since construction.
    QByteArray finish()
    {
        restore();
        m_file.seek(0);
        m_captured += m_file.readAll();
        m_file.resize(0);
        return m_captured;
    }

    // Every captured line that is a JSON object; finish() must have been called.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> result;
        for (const QByteArray &line : m_captured.split('\n')) {
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                result.append(doc.object());
        }
        return result;
    }

    // The captured events whose "msg" is `message`.
    QList<QJsonObject> events(const QString &message) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &event : events()) {
            if (event.value(QStringLiteral("msg")).toString() == message)
                result.append(event);
        }
        return result;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    QByteArray m_captured;
    int m_saved = -1;
};
