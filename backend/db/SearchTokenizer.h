// The full-text index's tokenizer: SQLite's own unicode61 with the Turkish dotless ı folded to i.
#pragma once

struct sqlite3;

namespace zinth::db {

// The name the index's table definition gives the tokenizer, followed (as for porter) by the tokenizer it
// wraps and that one's options.
inline constexpr char kSearchTokenizerName[] = "dotless_i";

// Makes the tokenizer known to one connection; SQLITE_OK or the engine's error code. A connection without it
// fails on its first use of the index, so every connection that can touch the index needs it.
int registerSearchTokenizer(sqlite3 *connection);

} // namespace zinth::db
