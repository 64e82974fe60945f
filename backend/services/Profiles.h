// Model profiles: the display name a profile id stands for and the system prompt that opens its chats.
#pragma once

#include <QString>
#include <QStringList>

namespace zinth {

// "ZINTH-1 Coder", "ZINTH-1 Fast", "ZINTH-1 Reasoning" by the first word the id contains, else "ZINTH-1".
QString zinthModelDisplayName(const QString &profileId);
QString buildSystemPromptForProfile(const QString &profileId);
// The four profiles the clients offer, the default first.
QStringList zinthProfileIds();

} // namespace zinth
