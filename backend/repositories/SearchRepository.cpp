// Ranks a user's conversations by their best matching title or message and cuts a plain text snippet.
#include "repositories/SearchRepository.h"

#include "db/Database.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace zinth {

namespace {

// Control characters that message text does not carry; they frame the matches in snippet() output.
constexpr QChar matchOpen = QChar(0x02);
constexpr QChar matchClose = QChar(0x03);
constexpr int snippetTokens = 16;

bool hasLetterOrDigit(const QString &word)
{
    return std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

} // namespace

QString ftsExpressionFromText(const QString &text)
{
    QStringList terms;
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        if (!hasLetterOrDigit(word))
            continue;
        QString quoted = word;
        quoted.replace(u'"', QStringLiteral("\"\""));
        terms.append(u'"' + quoted + QStringLiteral("\"*"));
    }
    return terms.join(u' ');
}

SearchHit parseMarkedSnippet(const QString &marked)
{
    SearchHit hit;
    hit.snippet.reserve(marked.size());
    int openedAt = -1;
    for (const QChar c : marked) {
        if (c == matchOpen) {
            openedAt = int(hit.snippet.size());
        } else if (c == matchClose) {
            if (openedAt >= 0 && hit.snippet.size() > openedAt)
                hit.matches.append({openedAt, int(hit.snippet.size()) - openedAt});
            openedAt = -1;
        } else {
            hit.snippet.append(c);
        }
    }
    return hit;
}

Result<SearchPage> SearchRepository::search(const QString &userId, const QString &expression, int limit, int offset)
{
    // Every matching text of the user's conversations, then one line per conversation: its best message (a
    // title hit only when no message matched) ranked by the best text of any kind. Snippets are cut for the
    // page's lines alone, in a second statement per line, as cutting one costs more than ranking it.
    auto select = m_db.prepare(QStringLiteral(
        "WITH hits AS (SELECT d.conversation_id AS conversation_id, d.message_id AS message_id, d.row AS row, "
        "search_index.rank AS rank FROM search_index JOIN search_documents d ON d.row = search_index.rowid "
        "JOIN conversations c ON c.id = d.conversation_id WHERE search_index MATCH ? AND c.user_id = ?), "
        "placed AS (SELECT conversation_id, message_id, row, MIN(rank) OVER (PARTITION BY conversation_id) AS best, "
        "ROW_NUMBER() OVER (PARTITION BY conversation_id ORDER BY message_id IS NULL, rank) AS place FROM hits) "
        "SELECT conversation_id, message_id, row, best, COUNT(*) OVER () FROM placed WHERE place = 1 "
        "ORDER BY best, conversation_id LIMIT ? OFFSET ?"));
    if (!select)
        return select.error();
    select->bind(1, expression).bind(2, userId).bind(3, std::clamp(limit, 1, 100)).bind(4, std::max(offset, 0));

    SearchPage page;
    QList<qint64> rows;
    for (;;) {
        const Result<bool> row = select->next();
        if (!row)
            return row.error();
        if (!*row)
            break;
        SearchHit hit;
        hit.conversationId = select->text(0);
        hit.messageId = select->text(1);
        hit.rank = select->number(3);
        page.total = select->int64(4);
        rows.append(select->int64(2));
        page.hits.append(hit);
    }
    select->finalize();

    for (qsizetype i = 0; i < page.hits.size(); ++i) {
        if (const Result<void> cut = fillSnippet(expression, rows.at(i), page.hits[i]); !cut)
            return cut.error();
        if (const Result<void> placed = fillBranch(page.hits[i]); !placed)
            return placed.error();
    }
    return page;
}

Result<void> SearchRepository::fillBranch(SearchHit &hit)
{
    if (hit.messageId.isEmpty())
        return Result<void>::success();
    // Up from the conversation's leaf to its first message; without a recorded leaf every message counts as shown.
    auto walk = m_db.prepare(QStringLiteral(
        "WITH RECURSIVE up(id, parent_id) AS (SELECT m.id, m.parent_id FROM conversations c JOIN messages m ON "
        "m.id = c.current_leaf_id WHERE c.id = ? UNION ALL SELECT m.id, m.parent_id FROM messages m JOIN up ON "
        "m.id = up.parent_id) SELECT (SELECT current_leaf_id IS NULL FROM conversations WHERE id = ?) OR EXISTS "
        "(SELECT 1 FROM up WHERE id = ?)"));
    if (!walk)
        return walk.error();
    walk->bind(1, hit.conversationId).bind(2, hit.conversationId).bind(3, hit.messageId);
    const Result<bool> row = walk->next();
    if (!row)
        return row.error();
    hit.onCurrentBranch = !*row || walk->int64(0) != 0;
    return Result<void>::success();
}

Result<void> SearchRepository::fillSnippet(const QString &expression, qint64 row, SearchHit &hit)
{
    auto snippet = m_db.prepare(QStringLiteral("SELECT snippet(search_index, 0, char(2), char(3), '…', ?) FROM "
                                               "search_index WHERE search_index MATCH ? AND rowid = ?"));
    if (!snippet)
        return snippet.error();
    snippet->bind(1, snippetTokens).bind(2, expression).bind(3, row);
    const Result<bool> found = snippet->next();
    if (!found)
        return found.error();
    if (!*found)
        return Result<void>::success();
    const SearchHit cut = parseMarkedSnippet(snippet->text(0));
    hit.snippet = cut.snippet;
    hit.matches = cut.matches;
    return Result<void>::success();
}

} // namespace zinth
