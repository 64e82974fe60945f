// Password storage: Argon2id through libsodium for everything written now, and the check of the older
// salted SHA-256 rows so that existing accounts keep signing in.
#pragma once

#include <QString>

namespace zinth::crypto {

// The two columns of a user_credentials row. Argon2id rows carry the whole encoded string (scheme, version,
// limits, salt and hash) in `hash` and an empty `salt`; older rows a SHA-256 hex digest of salt + password.
struct StoredPassword {
    QString hash;
    QString salt;
};

enum class PasswordScheme { Argon2id, SaltedSha256, Unknown };

// Judged by form alone, without hashing anything.
PasswordScheme passwordScheme(const StoredPassword &stored);

// Argon2id with libsodium's interactive limits; empty when libsodium cannot run (out of memory).
QString hashPassword(const QString &password);

struct PasswordCheck {
    bool matches = false;
    // True when a matching password should be stored again in the current form.
    bool needsRehash = false;
};

// Every call does at least one Argon2id verification, whatever is stored (nothing, an old row, a damaged
// string), so that the time taken does not tell which accounts exist or how they are stored.
PasswordCheck verifyPassword(const StoredPassword &stored, const QString &password);
// The same work as verifyPassword for a login that has no stored password to check.
void verifyAgainstNothing(const QString &password);

} // namespace zinth::crypto
