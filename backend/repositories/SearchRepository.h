// Full-text queries over the index of conversation titles and message text that the schema's triggers keep.
#pragma once

#include "Result.h"

#include <QList>
#include <QString>

namespace zinth {

namespace db {
class Database;
}

// A stretch of a snippet that matched, in UTF-16 code units from the snippet's start.
struct SearchMatch {
    int start = 0;
    int length = 0;
};

// One conversation that matched: its best matching message (empty when only the title matched), and a plain
// text snippet of that message (or of the title) with the matching words marked by their offsets.
struct SearchHit {
    QString conversationId;
    QString messageId;
    QString snippet;
    QList<SearchMatch> matches;
    // bm25 of the conversation's best matching text; lower is more relevant.
    double rank = 0;
    // The message is on the branch the conversation shows (an older version of a reply is not).
    bool onCurrentBranch = true;
};

struct SearchPage {
    QList<SearchHit> hits;
    // Conversations that matched in all, beyond this page too.
    qint64 total = 0;
};

class SearchRepository {
public:
    explicit SearchRepository(db::Database &db)
        : m_db(db)
    {
    }

    // `expression` is an FTS5 query the caller built from plain words (see ftsExpressionFromText); only
    // userId's conversations are searched. Most relevant first, `limit` after skipping `offset`.
    Result<SearchPage> search(const QString &userId, const QString &expression, int limit, int offset);

private:
    Result<void> fillBranch(SearchHit &hit);
    Result<void> fillSnippet(const QString &expression, qint64 row, SearchHit &hit);

    db::Database &m_db;
};

// The user's text as FTS5 words: every word quoted (so `"`, `*`, `-`, NEAR or AND mean nothing special) and
// taken as a prefix, so a word being typed already finds. Words without a letter or digit are left out; an
// empty result means there is nothing to search for.
QString ftsExpressionFromText(const QString &text);

// A snippet whose matches are framed by the two marker characters, as plain text with their offsets.
SearchHit parseMarkedSnippet(const QString &marked);

} // namespace zinth
