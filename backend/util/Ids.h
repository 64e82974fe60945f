// Identifiers of users, conversations, messages, audit entries and chat requests.
#pragma once

#include <QString>

namespace zinth::ids {

// Lower-case version-4 UUID text, 36 characters, no braces.
QString uuidV4();
// `length` random lower-case hexadecimal digits; empty for length <= 0.
QString shortId(int length);

} // namespace zinth::ids
