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
template <typename Body> auto inImmediateTransaction(db::Database &db, Body &&body) -> std::invoke_result_t<Body>
{
    using ResultType = std::invoke_result_t<Body>;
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
