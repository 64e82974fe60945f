// The only code that talks to SQLite: one connection, plain SQL runs and prepared statements.
#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace zinth::db {

// Whether accounts other than the owner may read the file (group or world read permission).
bool isReadableByOthers(const QString &path);
// Takes every permission of the group and of others from an existing file; true when there were any to take.
bool makePrivate(const QString &path);

class StatementCache;

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt *statement, sqlite3 *connection);
    // A statement that goes back to `cache`, under its text `sql`, when it is finalized.
    Statement(sqlite3_stmt *statement, sqlite3 *connection, std::shared_ptr<StatementCache> cache, QByteArray sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters count from 1; an invalid QVariant binds NULL.
    Statement &bind(int index, const QVariant &value);
    // True when a row is ready; false when done, failed (logged) or empty.
    bool step();
    // One step that must end in a row or in completion.
    Result<void> exec();
    void reset();
    // Ends this use of the statement: a cached one is reset and kept for the next prepare of its text.
    void finalize();

    // Columns count from 0.
    QString text(int column) const;
    qint64 int64(int column) const;
    double number(int column) const;
    QByteArray blob(int column) const;
    QString lastError() const;

private:
    sqlite3_stmt *m_statement = nullptr;
    sqlite3 *m_connection = nullptr;
    std::shared_ptr<StatementCache> m_cache;
    QByteArray m_sql;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // A file that does not exist yet is created readable and writable by its owner only.
    Result<void> open(const QString &path);
    void close();
    bool isOpen() const { return m_connection != nullptr; }
    QString path() const { return m_path; }

    // Runs every statement of the text, discarding rows.
    Result<void> exec(const QString &sql);
    // Compiles the first statement of the text, or hands out the one compiled for the same text before
    // that is not in use.
    Result<Statement> prepare(const QString &sql);

private:
    sqlite3 *m_connection = nullptr;
    std::shared_ptr<StatementCache> m_cache;
    QString m_path;
};

} // namespace zinth::db
