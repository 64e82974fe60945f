// Fuzz target: the identity inputs. The first byte picks the reader; the rest is an e-mail address for the
// canonical form, or a stored password row (hash, a NUL, salt) for the scheme check. Nothing is hashed
// (that would only measure Argon2id); every answer must keep the promises its callers rely on.
#include "util/Email.h"
#include "util/PasswordHash.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace zinth;

namespace {

void checkEmail(const QString &input)
{
    const Result<QString> canonical = canonicalEmail(input);
    if (!canonical) {
        if (canonical.error().code != QLatin1String("invalid_request"))
            std::abort();
        return;
    }
    const QString &address = canonical.value();
    // Canonical means: stable, at most 254 characters, one plain token with text on both sides of an "@".
    const Result<QString> again = canonicalEmail(address);
    if (!again || again.value() != address)
        std::abort();
    if (address.toUcs4().size() > kMaxEmailLength || address != address.trimmed() || address != address.toLower())
        std::abort();
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        std::abort();
    for (const char32_t c : address.toUcs4()) {
        if (c < 0x20 || c == 0x7F || QChar::isSpace(c))
            std::abort();
    }
}

void checkStoredPassword(const QString &input)
{
    const qsizetype split = input.indexOf(QChar(u'\0'));
    const crypto::StoredPassword stored {input.left(split), split < 0 ? QString() : input.mid(split + 1)};
    switch (crypto::passwordScheme(stored)) {
    case crypto::PasswordScheme::Argon2id:
        // What libsodium receives: printable ASCII that names the scheme, with no salt column.
        if (!stored.hash.startsWith(QLatin1String("$argon2id$")) || !stored.salt.isEmpty())
            std::abort();
        for (const QChar c : stored.hash) {
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
                std::abort();
        }
        break;
    case crypto::PasswordScheme::SaltedSha256:
        if (stored.hash.size() != 64 || stored.salt.size() != 32)
            std::abort();
        break;
    case crypto::PasswordScheme::Unknown:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0)
        checkEmail(input);
    else
        checkStoredPassword(input);
    return 0;
}
