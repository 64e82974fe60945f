// Full-text search over one user's conversations, as plain words whatever characters they hold.
#pragma once

#include "Models.h"
#include "Result.h"
#include "repositories/ConversationRepository.h"
#include "repositories/SearchRepository.h"

#include <QJsonObject>
#include <QList>

namespace zinth {

namespace db {
class Database;
}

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
    explicit SearchService(db::Database &db);

    // Text without a letter or digit finds nothing (no error). `limit` is clamped to 1..50.
    Result<SearchResults> search(const QString &userId, const QString &text, int limit, int offset);

private:
    SearchRepository m_search;
    ConversationRepository m_conversations;
};

} // namespace zinth
