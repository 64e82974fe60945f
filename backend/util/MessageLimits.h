// Bounds on what one chat message may hold, checked before a turn begins.
#pragma once

#include "Result.h"

#include <QString>

namespace zinth {

// Counted in Unicode characters, so a character outside the basic plane counts once.
constexpr qsizetype maxMessageCharacters = 100000;

// "invalid_request" with "Message is too long" for content over maxMessageCharacters.
Result<void> checkMessageLength(const QString &content);

} // namespace zinth
