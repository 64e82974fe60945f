// Runs a repository's multi-statement change between "BEGIN IMMEDIATE" and "COMMIT", rolled back on failure.
#pragma once

#include "Result.h"
#include "db/Database.h"

#include <QString>

#include <type_traits>

namespace zinth {

// The body returns a Result; its failure, or a failed commit, rolls everything back and is returned
// unchanged. A failed "BEGIN IMMEDIATE" is returned without a rollback: the open transaction it met
// belongs to someone else.
//
// Inside a transaction already open on the connection (a service grouping several repository changes into
// one commit) the body runs in a savepoint instead: its failure undoes only its own statements, and what it
// wrote is committed, or rolled back, with the enclosing transaction.
template <typename Body> auto inImmediateTransaction(db::Database &db, Body &&body) -> std::invoke_result_t<Body>
{
    using ResultType = std::invoke_result_t<Body>;
    if (db.inTransaction()) {
        if (auto begun = db.exec(QStringLiteral("SAVEPOINT part")); !begun.ok())
            return ResultType(begun.error());
        ResultType result = body();
        if (!result.ok())
            db.exec(QStringLiteral("ROLLBACK TO part"));
        db.exec(QStringLiteral("RELEASE part"));
        return result;
    }

    if (auto begun = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun.ok())
        return ResultType(begun.error());

    ResultType result = body();
    if (!result.ok()) {
        db.exec(QStringLiteral("ROLLBACK"));
        return result;
    }
    if (auto committed = db.exec(QStringLiteral("COMMIT")); !committed.ok()) {
        db.exec(QStringLiteral("ROLLBACK"));
        return ResultType(committed.error());
    }
    return result;
}

} // namespace zinth
