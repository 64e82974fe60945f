// Full-text search over one user's conversations, as plain words whatever characters they hold.
#pragma once

#include "Models.h"
#include "Result.h"
#include "repositories/ConversationRepository.h"
#include "repositories/SearchRepository.h"
#include "services/OffLoop.h"

#include <QJsonObject>
#include <QList>

#include <type_traits>
#include <utility>

namespace zinth {

struct SearchResult {
    Conversation conversation;
    SearchHit hit;

    // {"conversation", "message_id" (null for a title hit), "snippet", "matches": [{"start", "length"}],
    // "score" (higher is more relevant), "on_current_branch" (false for an older version of a message)}.
    QJsonObject toJson() const;
};

struct SearchResults {
    QList<SearchResult> results;
    qint64 total = 0;
};

class SearchService {
public:
    // With `reads`, offLoop runs its reads on those workers; without, on `db` at once.
    explicit SearchService(db::Database &db, db::ReadPool *reads = nullptr);

    // Runs `read(SearchService &)` on a read worker, with a service over that worker's read-only connection, so a
    // search over many messages holds no other request up.
    template <typename Read> auto offLoop(Read read) -> QCoro::Task<std::invoke_result_t<Read, SearchService &>>
    {
        return readOffLoop(
            m_reads, *this, [](db::Database &connection) { return SearchService(connection); }, std::move(read));
    }

    // Text without a letter or digit finds nothing (no error). `limit` is clamped to 1..50.
    Result<SearchResults> search(const QString &userId, const QString &text, int limit, int offset);

private:
    db::ReadPool *m_reads;
    SearchRepository m_search;
    ConversationRepository m_conversations;
};

} // namespace zinth
