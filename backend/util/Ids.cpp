// Random identifiers: version-4 UUID texts and short hexadecimal ids, drawn from the secure random source.
#include "util/Ids.h"

#include "util/Crypto.h"

namespace zinth::ids {

QString uuidV4()
{
    QByteArray bytes = crypto::randomBytes(16);
    bytes[6] = char((uchar(bytes[6]) & 0x0f) | 0x40);
    bytes[8] = char((uchar(bytes[8]) & 0x3f) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20, 12));
}

QString shortId(int length)
{
    if (length <= 0)
        return {};
    // Whole random bytes give two digits each; an odd length drops the last digit.
    return crypto::randomHex(length / 2 + length % 2).left(length);
}

} // namespace zinth::ids
