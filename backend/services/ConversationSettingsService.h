// What a user may change on a conversation of their own: its title, whether it is pinned, its instructions.
#pragma once

#include "Models.h"
#include "Result.h"
#include "repositories/ConversationRepository.h"

#include <QJsonObject>

namespace zinth {

namespace db {
class Database;
}

// A title after trimming holds 1 to this many characters.
constexpr qsizetype maxConversationTitleLength = 200;
constexpr qsizetype maxConversationInstructionsLength = 8000;

// The change a request body asks for: "title" (text), "pinned" (true or false), "instructions" (text), at least
// one of them. "invalid_request" names the first field that is wrong.
Result<ConversationChange> conversationChangeFromJson(const QJsonObject &body);

class ConversationSettingsService {
public:
    explicit ConversationSettingsService(db::Database &db)
        : m_conversations(db)
    {
    }

    // "conversation_not_found" unless the conversation is userId's.
    Result<Conversation> find(const QString &userId, const QString &conversationId)
    {
        return m_conversations.get(userId, conversationId);
    }
    // "invalid_request" for a wrong body, "conversation_not_found" unless the conversation is userId's.
    Result<Conversation> change(const QString &userId, const QString &conversationId, const QJsonObject &body);

private:
    ConversationRepository m_conversations;
};

} // namespace zinth
