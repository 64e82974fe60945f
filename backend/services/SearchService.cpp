// Turns the user's text into an FTS5 expression and the index's hits into conversations with snippets.
#include "services/SearchService.h"

#include <QJsonArray>

#include <algorithm>

namespace zinth {

namespace {

// Answers a text search by turning the text into an index expression, fetching one page of hits
// and loading the conversation each hit belongs to. Both reads are given the user's id, and toJson
// flattens each pair of conversation and hit for the client.
constexpr int maxResults = 50;

} // namespace

QJsonObject SearchResult::toJson() const
{
    QJsonArray matches;
    for (const SearchMatch &match : hit.matches)
        matches.append(QJsonObject {{QStringLiteral("start"), match.start}, {QStringLiteral("length"), match.length}});
    // A better match has the lower rank, so the sign is turned: a rank of -2.5 becomes a score of
    // 2.5.
    return QJsonObject {
        {QStringLiteral("conversation"), conversation.toJson()},
        {QStringLiteral("message_id"), hit.messageId.isEmpty() ? QJsonValue() : QJsonValue(hit.messageId)},
        {QStringLiteral("snippet"), hit.snippet},
        {QStringLiteral("matches"), matches},
        {QStringLiteral("score"), -hit.rank},
        {QStringLiteral("on_current_branch"), hit.onCurrentBranch},
    };
}

SearchService::SearchService(db::Database &db, db::ReadPool *reads)
    : m_reads(reads)
    , m_search(db)
    , m_conversations(db)
{
}

Result<SearchResults> SearchService::search(const QString &userId, const QString &text, int limit, int offset)
{
    SearchResults found;
    const QString expression = ftsExpressionFromText(text);
    if (expression.isEmpty())
        return found;
    // A limit of 0 asks for 1 hit and a limit of 200 for 50.
    const Result<SearchPage> page = m_search.search(userId, expression, std::clamp(limit, 1, maxResults), offset);
    if (!page)
        return page.error();
    // The total is the repository's figure, so it can exceed the number of results returned.
    found.total = page->total;
    for (const SearchHit &hit : page->hits) {
        // A conversation deleted between the two reads is simply left out.
        const Result<Conversation> conversation = m_conversations.get(userId, hit.conversationId);
        if (conversation)
            found.results.append({conversation.value(), hit});
    }
    return found;
}

} // namespace zinth
