// libsodium's crypto_pwhash_str family behind Qt types; the SHA-256 check serves only the older rows.
#include "util/PasswordHash.h"

#include "util/Crypto.h"

#include <QByteArray>

#include <sodium.h>

namespace zinth::crypto {

namespace {

const QLatin1String kArgon2idPrefix("$argon2id$");

// The static runs sodium_init once, even when several threads arrive together, and its outcome
// holds for the life of the process. A return of 1 means libsodium was already initialised, so
// only negative values count as failure.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool isLowerHex(const QString &text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// A NUL-terminated copy for libsodium, which reads the encoded string up to its terminator.
QByteArray encodedString(const QString &hash)
{
    return hash.toLatin1();
}

bool verifyArgon2id(const QByteArray &encoded, const QByteArray &password)
{
    return crypto_pwhash_str_verify(encoded.constData(), password.constData(), quint64(password.size())) == 0;
}

// A real Argon2id string, made once, that no password is checked against with any consequence.
const QByteArray &standInHash()
{
    static const QByteArray hash = hashPassword(QStringLiteral("stand-in password")).toLatin1();
    return hash;
}

} // namespace

PasswordScheme passwordScheme(const StoredPassword &stored)
{
    const QString &hash = stored.hash;
    if (hash.startsWith(kArgon2idPrefix)) {
        // crypto_pwhash_STRBYTES counts the terminating NUL, so a text of that many characters
        // could not have come from hashPassword. A filled salt column contradicts the scheme,
        // whose salt sits inside the string.
        if (hash.size() >= qsizetype(crypto_pwhash_STRBYTES) || !stored.salt.isEmpty())
            return PasswordScheme::Unknown;
        // Printable ASCII only: the Latin-1 copy then loses nothing, and no embedded NUL can end
        // the string early for libsodium.
        for (const QChar c : hash) {
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
                return PasswordScheme::Unknown;
        }
        // Parses scheme, version and limits without hashing; -1 means the string is malformed.
        if (!sodiumReady()
            || crypto_pwhash_str_needs_rehash(encodedString(hash).constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                   crypto_pwhash_MEMLIMIT_INTERACTIVE)
                < 0)
            return PasswordScheme::Unknown;
        return PasswordScheme::Argon2id;
    }
    // 64 digits are the 32 bytes of a SHA-256 digest, 32 digits a 16-byte salt; upper-case digits
    // make the row Unknown.
    if (isLowerHex(hash, 64) && isLowerHex(stored.salt, 32))
        return PasswordScheme::SaltedSha256;
    return PasswordScheme::Unknown;
}

QString hashPassword(const QString &password)
{
    if (!sodiumReady())
        return {};
    // verifyPassword must encode the password the same way, or stored hashes of non-ASCII
    // passwords would stop matching.
    const QByteArray utf8 = password.toUtf8();
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(encoded, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    return QString::fromLatin1(encoded);
}

PasswordCheck verifyPassword(const StoredPassword &stored, const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    switch (passwordScheme(stored)) {
    case PasswordScheme::Argon2id: {
        const QByteArray encoded = encodedString(stored.hash);
        if (!verifyArgon2id(encoded, utf8))
            return {};
        // Malformed strings were already sorted out by passwordScheme, so non-zero here means
        // limits other than the current ones.
        const bool outdated = crypto_pwhash_str_needs_rehash(encoded.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_MEMLIMIT_INTERACTIVE)
            != 0;
        return {true, outdated};
    }
    case PasswordScheme::SaltedSha256: {
        // SHA-256 alone would answer far faster than Argon2id; this runs before the comparison, so
        // a match and a mismatch both pay for it.
        verifyAgainstNothing(password);
        const bool matches = constantTimeEquals(sha256Hex((stored.salt + password).toUtf8()), stored.hash);
        // A match always asks for a rehash, which moves the row to Argon2id while the plain
        // password is at hand.
        return {matches, matches};
    }
    case PasswordScheme::Unknown:
        break;
    }
    verifyAgainstNothing(password);
    return {};
}

void verifyAgainstNothing(const QString &password)
{
    if (sodiumReady() && !standInHash().isEmpty())
        verifyArgon2id(standInHash(), password.toUtf8());
}

} // namespace zinth::crypto
