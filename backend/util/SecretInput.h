// One line of secret text from standard input, not echoed when standard input is a terminal.
#pragma once

#include <QString>

#include <optional>

namespace zinth {

// The line without its line ending; nothing when standard input ends before any text. The prompt goes to
// standard error, and only when standard input is a terminal.
std::optional<QString> readSecretLine(const QString &prompt);

} // namespace zinth
