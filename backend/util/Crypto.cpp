// SHA-256 and HMAC-SHA256 written out in full, plus Base64, secure random values and constant-time comparison.
#include "util/Crypto.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace zinth::crypto {

namespace {

// clang-format off
constexpr std::array<quint32, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
// clang-format on

// clang-format off
constexpr std::array<quint32, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
// clang-format on

constexpr int kBlockSize = 64;
// Eight state words of four bytes each.
constexpr int kDigestSize = 32;

// n must lie in 1 to 31, since a shift by 32 is undefined for a 32-bit value; the calls here pass
// constants from 2 to 25.
constexpr quint32 rotr(quint32 x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Incremental SHA-256: the digest depends only on the joined bytes, not on how they were split
// over absorb() calls. Between calls m_state covers the whole blocks seen so far, m_buffer holds
// the bytes that do not yet fill a block, and m_total counts all of them. finalize() resets the
// object, so one instance can hash several messages in turn.
class Sha256 {
public:
    void absorb(const QByteArray &bytes) { absorb(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size()); }

    void absorb(const uchar *data, qsizetype length)
    {
        m_total += quint64(length);
        // Top up a partial block first; whole blocks of the input are then compressed in place, without copying.
        if (m_buffered > 0) {
            // With 60 bytes buffered and 10 arriving, 4 complete the block and the other 6 end up
            // at the start of the buffer.
            const qsizetype take = std::min<qsizetype>(kBlockSize - m_buffered, length);
            std::copy_n(data, take, m_buffer.begin() + m_buffered);
            m_buffered += int(take);
            data += take;
            length -= take;
            // Returning here keeps the final copy from overwriting the bytes already buffered.
            if (m_buffered < kBlockSize)
                return;
            compress(m_buffer.data());
            m_buffered = 0;
        }
        while (length >= kBlockSize) {
            compress(data);
            data += kBlockSize;
            length -= kBlockSize;
        }
        // Fewer than 64 bytes are left, so m_buffered stays below a full block between calls;
        // finalize() relies on that for its tail.
        std::copy_n(data, length, m_buffer.begin());
        m_buffered = int(length);
    }

    QByteArray finalize()
    {
        // The padding is not part of the message length; it goes straight to compress(), which
        // leaves m_total alone.
        const quint64 bitLength = m_total * 8;
        // 0x80, zeros up to 56 mod 64, then the 64-bit length: one block, or two when fewer than 9 bytes remain.
        std::array<uchar, 2 * kBlockSize> tail {};
        std::copy_n(m_buffer.begin(), m_buffered, tail.begin());
        tail[m_buffered] = 0x80;
        // 55 buffered bytes plus 9 fill one block exactly; 56 need a second one.
        const int tailLength = m_buffered < 56 ? kBlockSize : 2 * kBlockSize;
        // The length is stored high byte first: a message of 3 bytes has 24 bits, so the last byte
        // is 0x18 and the seven before it are zero.
        for (int i = 0; i < 8; ++i)
            tail[tailLength - 1 - i] = uchar(bitLength >> (8 * i));
        for (int offset = 0; offset < tailLength; offset += kBlockSize)
            compress(tail.data() + offset);

        QByteArray digest(kDigestSize, Qt::Uninitialized);
        // Shifting writes each word high byte first, whatever the byte order of the host.
        for (int i = 0; i < 8; ++i) {
            digest[4 * i] = char(m_state[i] >> 24);
            digest[4 * i + 1] = char(m_state[i] >> 16);
            digest[4 * i + 2] = char(m_state[i] >> 8);
            digest[4 * i + 3] = char(m_state[i]);
        }
        *this = Sha256();
        return digest;
    }

private:
    void compress(const uchar *block)
    {
        std::array<quint32, 64> w;
        // Words are assembled byte by byte because absorb() may pass a pointer at any offset into
        // the input, so neither alignment nor host byte order matters.
        for (int t = 0; t < 16; ++t) {
            w[t] = (quint32(block[4 * t]) << 24) | (quint32(block[4 * t + 1]) << 16) | (quint32(block[4 * t + 2]) << 8)
                | quint32(block[4 * t + 3]);
        }
        // Every further word mixes four earlier ones; the unsigned sums wrap modulo 2^32, as the
        // algorithm requires.
        for (int t = 16; t < 64; ++t) {
            const quint32 s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const quint32 s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }

        quint32 a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        quint32 e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
        // Each round moves the variables one place along, and only a and e receive newly mixed
        // values. The assignments must run from h to a, since each one reads a variable that the
        // next overwrites.
        for (int t = 0; t < 64; ++t) {
            const quint32 bigSigma1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const quint32 ch = (e & f) ^ (~e & g);
            const quint32 t1 = h + bigSigma1 + ch + kRoundConstants[t] + w[t];
            const quint32 bigSigma0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const quint32 maj = (a & b) ^ (a & c) ^ (b & c);
            const quint32 t2 = bigSigma0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The result is added to the old state, not stored over it, which chains this block to
        // those before it.
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_state[4] += e;
        m_state[5] += f;
        m_state[6] += g;
        m_state[7] += h;
    }

    std::array<quint32, 8> m_state = kInitialHash;
    std::array<uchar, kBlockSize> m_buffer {};
    int m_buffered = 0;
    quint64 m_total = 0;
};

QString toHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A character outside the alphabet fails the whole text instead of being skipped. Failure returns
// an empty array, and so does decoding empty text, so a caller that must tell them apart has to
// pass ok.
QByteArray strictBase64Decode(const QString &text, QByteArray::Base64Options alphabet, bool *ok)
{
    const auto decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), alphabet | QByteArray::AbortOnBase64DecodingErrors);
    const bool success = decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    if (ok)
        *ok = success;
    return success ? decoded.decoded : QByteArray();
}

} // namespace

QByteArray sha256(const QByteArray &data)
{
    Sha256 hasher;
    hasher.absorb(data);
    return hasher.finalize();
}

QString sha256Hex(const QByteArray &data)
{
    return toHex(sha256(data));
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    // A key over 64 bytes is replaced by its 32-byte digest, then zeros fill it up to 64, the
    // length the loop below indexes.
    QByteArray block = key.size() > kBlockSize ? sha256(key) : key;
    block.append(kBlockSize - block.size(), '\0');

    QByteArray innerPad(kBlockSize, Qt::Uninitialized);
    QByteArray outerPad(kBlockSize, Qt::Uninitialized);
    for (int i = 0; i < kBlockSize; ++i) {
        innerPad[i] = char(block[i] ^ 0x36);
        outerPad[i] = char(block[i] ^ 0x5c);
    }

    // The inner hash covers the inner pad and the message, the outer one the outer pad and the
    // inner digest. One hasher serves both only because finalize() resets it.
    Sha256 hasher;
    hasher.absorb(innerPad);
    hasher.absorb(message);
    const QByteArray inner = hasher.finalize();
    hasher.absorb(outerPad);
    hasher.absorb(inner);
    return hasher.finalize();
}

QString hmacSha256Hex(const QByteArray &key, const QByteArray &message)
{
    return toHex(hmacSha256(key, message));
}

QString base64Encode(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64Encoding));
}

QByteArray base64Decode(const QString &text, bool *ok)
{
    return strictBase64Decode(text, QByteArray::Base64Encoding, ok);
}

// Uses "-" and "_" and leaves out the padding, so the text fits in a URL unescaped: the single
// byte 0xFF becomes "_w".
QString base64UrlEncode(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray base64UrlDecode(const QString &text, bool *ok)
{
    return strictBase64Decode(text, QByteArray::Base64UrlEncoding, ok);
}

QByteArray randomBytes(int count)
{
    if (count <= 0)
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    // system() draws from the operating system's random source, not from a seeded generator inside
    // the process.
    QRandomGenerator *generator = QRandomGenerator::system();
    // One 32-bit draw per byte, keeping its top eight bits.
    for (int i = 0; i < count; ++i)
        bytes[i] = char(generator->generate() >> 24);
    return bytes;
}

// The count is in bytes, so 16 gives 32 hex digits; zero or less gives an empty string.
QString randomHex(int count)
{
    return toHex(randomBytes(count));
}

QString randomToken(int count)
{
    return randomHex(count);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    const qint32 lengthA = qint32(a.size());
    const qint32 lengthB = qint32(b.size());
    const qint32 longest = std::max(lengthA, lengthB);
    // The loop always covers the longer input, so the time depends on the lengths only, never on the contents.
    quint32 difference = quint32(lengthA ^ lengthB);
    // A missing byte counts as 0, so "a" and "a" followed by NUL differ only through the lengths
    // mixed in above. Bits are only ever added to the difference, so an early mismatch survives to
    // the end without leaving the loop.
    for (qint32 i = 0; i < longest; ++i) {
        const uchar x = i < lengthA ? uchar(a[i]) : uchar(0);
        if (i < lengthB)
            difference |= quint32(x ^ uchar(b[i]));
        else
            difference |= x;
    }
    return difference == 0;
}

// Compares the UTF-8 bytes without normalizing, so a composed and a decomposed "é" are unequal.
bool constantTimeEquals(const QString &a, const QString &b)
{
    return constantTimeEquals(a.toUtf8(), b.toUtf8());
}

QString encryptSecret(const QByteArray &plain, const QByteArray &key)
{
    Q_UNUSED(plain);
    Q_UNUSED(key);
    return {};
}

QByteArray decryptSecret(const QString &sealed, const QByteArray &key, bool *ok)
{
    Q_UNUSED(sealed);
    Q_UNUSED(key);
    if (ok)
        *ok = false;
    return {};
}

} // namespace zinth::crypto
