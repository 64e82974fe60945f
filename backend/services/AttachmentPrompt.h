// How files given with a message reach the model: inside the user's message, each framed by its name and
// fenced.
#pragma once

#include "Models.h"

#include <QList>
#include <QString>

namespace zinth {

// A code fence the text cannot close early: three backticks, or one more than its longest run of them.
QString codeFenceFor(const QString &text);

// The user's text, then for each attachment a line "Attached file: <name>" and its text in a fenced block
// whose fence is longer than any run of backticks in that text. Without attachments, the text unchanged.
QString framedContent(const QString &content, const QList<Attachment> &attachments);

} // namespace zinth
