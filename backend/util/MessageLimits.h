// Bounds on what one chat message may hold, checked before a turn begins.
#pragma once

#include "Result.h"

#include <QString>

namespace zinth {

// A gateway answer (whole body, or a stream's content plus reasoning) is cut at this many bytes.
constexpr qsizetype maxAnswerBytes = 4 * 1024 * 1024;
// The history sent to the gateway is the newest messages whose JSON forms fit in this many bytes.
constexpr qsizetype maxHistoryBytes = 1024 * 1024;

// Counted in Unicode characters, so a character outside the basic plane counts once.
constexpr qsizetype maxMessageCharacters = 100000;

// "invalid_request" with "Message is too long" for content over maxMessageCharacters.
Result<void> checkMessageLength(const QString &content);

} // namespace zinth
