// Failure record and result type shared by every layer: failures travel as values, never as exceptions.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

namespace zinth {

struct Error {
    QString code;
    QString message;
    QJsonObject details;

    // A message is never empty: the code stands in for a missing one.
    static Error fromCode(const QString &code, const QString &message = {}, const QJsonObject &details = {})
    {
        return Error {code, message.isEmpty() ? code : message, details};
    }
};

template <typename T> class Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    static Result failure(const QString &code, const QString &message = {}, const QJsonObject &details = {})
    {
        return Result(Error::fromCode(code, message, details));
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T *operator->() const { return &*m_value; }
    T *operator->() { return &*m_value; }
    const T &operator*() const & { return *m_value; }
    T &operator*() & { return *m_value; }

    const Error &error() const { return m_error; }

private:
    std::optional<T> m_value;
    Error m_error;
};

// The "ok" error returned by error() on a successful Result<void>.
const Error &okError();

template <> class Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    static Result success() { return Result(); }
    static Result failure(const QString &code, const QString &message = {}, const QJsonObject &details = {})
    {
        return Result(Error::fromCode(code, message, details));
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return m_failed ? m_error : okError(); }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace zinth
