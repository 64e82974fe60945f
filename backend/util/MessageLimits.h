// Bounds on what one chat message and one answer may hold.
#pragma once

#include "Result.h"

#include <QJsonValue>
#include <QString>

namespace zinth {

// A gateway answer (whole body, or a stream's content plus reasoning) is cut at this many bytes.
constexpr qsizetype maxAnswerBytes = 4 * 1024 * 1024;
// The history sent to the gateway is the newest messages whose JSON forms fit in this many bytes.
constexpr qsizetype maxHistoryBytes = 1024 * 1024;

// At least the size of the value's compact JSON form, found without writing it: a string counts 6 bytes a
// UTF-16 unit (an escaped character's "\uXXXX"), a number 32.
qsizetype compactJsonSizeBound(const QJsonValue &value);

// Counted in Unicode characters, so a character outside the basic plane counts once.
constexpr qsizetype maxMessageCharacters = 100000;

// "invalid_request" with "Message is too long" for content over maxMessageCharacters.
Result<void> checkMessageLength(const QString &content);

// The running size of a streamed answer (content plus reasoning, in UTF-8 bytes): each piece is cut so that
// the whole stays within maxAnswerBytes, never inside a character.
class AnswerBound {
public:
    void fit(QString &reasoning, QString &content);
    // True once a piece had to be cut: the stream is to stop there.
    bool reached() const { return m_reached; }

private:
    qsizetype m_bytes = 0;
    bool m_reached = false;
};

} // namespace zinth
