// The search index's tokenizer as a loadable SQLite extension, for the sqlite3 shell (".load") and scripts
// that write conversations or messages straight into a database file: the index's triggers need it there too.
#include "db/SearchTokenizer.h"

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

// The entry point SQLite looks for in a file named libzinth_search.
extern "C" int sqlite3_zinthsearch_init(sqlite3 *connection, char **error, const sqlite3_api_routines *api)
{
    SQLITE_EXTENSION_INIT2(api);
    const int rc = zinth::db::registerSearchTokenizer(connection);
    if (rc != SQLITE_OK)
        *error = sqlite3_mprintf(
            "cannot register the %s tokenizer: %s", zinth::db::kSearchTokenizerName, sqlite3_errstr(rc));
    return rc;
}
