// Rows for the tests of the stores, written through the real schema.
#pragma once

#include "db/Database.h"
#include "repositories/ConversationRepository.h"

#include <QString>
#include <QStringList>

namespace zinth::test {

// A user with only what the schema requires.
inline bool insertUser(db::Database &db, const QString &id, const QString &email)
{
    auto insert
        = db.prepare(QStringLiteral("INSERT INTO users (id, email, created_at, last_seen_at) VALUES (?, ?, ?, ?)"));
    return insert && insert->bind(1, id).bind(2, email).bind(3, QStringLiteral("t")).bind(4, QStringLiteral("t")).exec();
}

// A conversation whose texts alternate between the user and the assistant, the user first; its id, or
// empty when it could not be made.
inline QString conversationWithTexts(ConversationRepository &conversations, const QString &userId,
    const QString &title, const QStringList &texts)
{
    const Result<Conversation> created = conversations.create(userId, title, {}, {});
    if (!created)
        return {};
    bool user = true;
    for (const QString &text : texts) {
        Message message;
        message.conversationId = created->id;
        message.role = user ? QStringLiteral("user") : QStringLiteral("assistant");
        message.content = text;
        conversations.addMessage(message);
        user = !user;
    }
    return created->id;
}

} // namespace zinth::test
