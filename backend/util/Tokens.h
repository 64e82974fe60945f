// Token estimates that size a reservation before the gateway has said what a turn really used.
#pragma once

#include <QJsonArray>
#include <QString>

namespace zinth {

// Three UTF-8 bytes to a token, a remainder counting whole; at least 1, so the empty text counts 1.
int estimateTokens(const QString &text);
// Content and reasoning of every message, 4 per message for its framing, its tool calls, and 3 for the
// reply's priming; at least 3.
int estimateTokensForMessages(const QJsonArray &messages);
// The compact JSON text of the tool definitions; 0 for none.
int estimateTokensForTools(const QJsonArray &tools);

} // namespace zinth
