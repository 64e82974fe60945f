// Wraps a built-in FTS5 tokenizer and folds ı (U+0131) to i in every token it emits, for the indexed text and
// the queries alike: Turkish is often typed without its own letters, and unicode61 folds case and strips
// diacritics ("İ" and "ç" become "i" and "c") but keeps ı a letter of its own.
#include "db/SearchTokenizer.h"

// Built into the backend it calls SQLite directly; built as a loadable extension (for the sqlite3 shell and
// scripts) it calls through the table of functions the loading connection hands over.
#ifdef ZINTH_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#include <new>
#include <string>
#include <string_view>

namespace zinth::db {

namespace {

constexpr std::string_view kDotlessI = "\xC4\xB1";

struct Tokenizer {
    fts5_tokenizer parent {};
    Fts5Tokenizer *parentInstance = nullptr;
};

using TokenCallback = int (*)(void *, int, const char *, int, int, int);

// What one tokenize call forwards to, with the buffer its folded tokens are written to.
struct TokenSink {
    void *context;
    TokenCallback token;
    std::string folded;
};

int forwardFolded(void *sinkPointer, int flags, const char *token, int size, int start, int end)
{
    auto *sink = static_cast<TokenSink *>(sinkPointer);
    const std::string_view text(token, size_t(size));
    std::string_view::size_type at = text.find(kDotlessI);
    if (at == std::string_view::npos)
        return sink->token(sink->context, flags, token, size, start, end);
    try {
        sink->folded.clear();
        std::string_view::size_type from = 0;
        for (; at != std::string_view::npos; at = text.find(kDotlessI, from)) {
            sink->folded.append(text.substr(from, at - from));
            sink->folded.push_back('i');
            from = at + kDotlessI.size();
        }
        sink->folded.append(text.substr(from));
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM;
    }
    // The folded token is a byte shorter per ı, but start and end keep pointing into the original text:
    // snippet() and highlight() cut that text at them.
    return sink->token(sink->context, flags, sink->folded.data(), int(sink->folded.size()), start, end);
}

int create(void *apiPointer, const char **arguments, int count, Fts5Tokenizer **out)
{
    auto *api = static_cast<fts5_api *>(apiPointer);
    const char *parentName = count > 0 ? arguments[0] : "unicode61";
    auto *tokenizer = new (std::nothrow) Tokenizer;
    if (!tokenizer)
        return SQLITE_NOMEM;
    void *parentData = nullptr;
    int rc = api->xFindTokenizer(api, parentName, &parentData, &tokenizer->parent);
    if (rc == SQLITE_OK)
        rc = tokenizer->parent.xCreate(
            parentData, count > 0 ? arguments + 1 : arguments, count > 0 ? count - 1 : 0, &tokenizer->parentInstance);
    if (rc != SQLITE_OK) {
        delete tokenizer;
        return rc;
    }
    *out = reinterpret_cast<Fts5Tokenizer *>(tokenizer);
    return SQLITE_OK;
}

void destroy(Fts5Tokenizer *instance)
{
    auto *tokenizer = reinterpret_cast<Tokenizer *>(instance);
    if (tokenizer->parentInstance)
        tokenizer->parent.xDelete(tokenizer->parentInstance);
    delete tokenizer;
}

int tokenize(Fts5Tokenizer *instance, void *context, int flags, const char *text, int size, TokenCallback token)
{
    auto *tokenizer = reinterpret_cast<Tokenizer *>(instance);
    TokenSink sink {context, token, {}};
    return tokenizer->parent.xTokenize(tokenizer->parentInstance, &sink, flags, text, size, forwardFolded);
}

} // namespace

int registerSearchTokenizer(sqlite3 *connection)
{
    // FTS5 hands out its API only through its fts5() function, to a pointer bound under this type name.
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_bind_pointer(statement, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    if (!api || api->iVersion < 2)
        return SQLITE_ERROR;
    // The engine copies the table of functions; the API itself is what create() finds the wrapped tokenizer in.
    fts5_tokenizer functions {create, destroy, tokenize};
    return api->xCreateTokenizer(api, kSearchTokenizerName, api, &functions, nullptr);
}

} // namespace zinth::db
