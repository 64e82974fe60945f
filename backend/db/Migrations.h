// Brings a freshly opened database to the current schema, one transaction per migration.
#pragma once

#include "Result.h"

namespace zinth {

namespace db {
class Database;
}

Result<void> migrateDatabase(db::Database &db);

} // namespace zinth
