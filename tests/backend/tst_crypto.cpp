// Checks the digests against published vectors, the encodings, the random source and constant-time comparison.
#include "util/Crypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace zinth;

namespace {

// A zero byte or a value above 0x7f works as filler too, because the size is passed explicitly and
// nothing is read as a C string.
QByteArray repeated(char c, int count)
{
    return QByteArray(count, c);
}

// Bytes that vary from one position to the next, so misplaced or dropped bytes change the digest.
QByteArray pattern(int length)
{
    // The buffer starts with undefined content, which is fine only because the loop below writes
    // all length positions. A length of zero gives an empty array.
    QByteArray bytes(length, Qt::Uninitialized);
    // The first bytes are 7, 138 and 13 (2 * 131 + 7 = 269, and 269 & 0xff = 13). Since 131 is
    // odd, the sequence takes 256 different values before it repeats, so two neighbouring blocks
    // of 64 bytes are not alike.
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

// Gives count consecutive byte values starting at from: counting(1, 25) is 0x01 to 0x19, and
// counting(0, 64) is 0x00 to 0x3f.
QByteArray counting(int from, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(from + i));
    return bytes;
}

bool isLowerHex(const QString &text)
{
    // Static, so the expression is built once and reused by later calls. The star lets an empty
    // string pass, which the rows with a zero or negative count rely on.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]*$"));
    return hex.match(text).hasMatch();
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row. QFETCH finds a column by
// name and type, so a column and its QFETCH have to be changed together.
class TestCrypto : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sha256Vectors_data();
    void sha256Vectors();
    void sha256MatchesReferenceAtEveryLength();
    void hmacVectors_data();
    void hmacVectors();
    void hmacKeyAtBlockSize();
    void hmacMatchesReferenceAtEveryKeyLength();
    void base64Encode_data();
    void base64Encode();
    void base64Decode_data();
    void base64Decode();
    void base64DecodeWithoutOk();
    void base64RoundTrip();
    void randomBytesLength_data();
    void randomBytesLength();
    void randomHexForm_data();
    void randomHexForm();
    void randomBytesCoverEveryValue();
    void randomDrawsDiffer();
    void constantTimeEqualsBytes_data();
    void constantTimeEqualsBytes();
    void constantTimeEqualsTexts_data();
    void constantTimeEqualsTexts();
    void secretPlaceholders();
};

void TestCrypto::sha256Vectors_data()
{
    // The byte column needs an explicit QByteArray in each row, because Qt Test stores a bare
    // string literal as a QString. The digest column makes use of exactly that.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // 448 bits are 56 bytes, so the message fits in one 64-byte block but its padding needs a
    // second one.
    QTest::newRow("448 bits") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                              << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    QTest::newRow("896 bits") << QByteArray(
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjkl"
        "mnopqklmnopqrlmnopqrsmnopqrstnopqrstu")
                              << "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";
    QTest::newRow("one million a") << repeated('a', 1000000)
                                   << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    // Around the padding boundary: from 56 bytes on, the length no longer fits in the last block.
    QTest::newRow("55 bytes") << repeated('a', 55)
                              << "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318";
    // SHA-256 appends one marker byte and eight length bytes. 55 + 1 + 8 is exactly 64, while 56 +
    // 1 + 8 is 65 and forces an extra block.
    QTest::newRow("56 bytes") << repeated('a', 56)
                              << "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a";
    QTest::newRow("63 bytes") << repeated('a', 63)
                              << "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34";
    // The message fills its block completely, so the marker and the length go into a block of
    // their own.
    QTest::newRow("64 bytes") << repeated('a', 64)
                              << "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb";
    QTest::newRow("65 bytes") << repeated('a', 65)
                              << "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0";
}

void TestCrypto::sha256Vectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);

    QCOMPARE(crypto::sha256Hex(input), digest);
    // The raw digest is turned into hex by Qt rather than by the module, so a mistake in the
    // module's own hex conversion shows up apart from a mistake in the digest.
    const QByteArray raw = crypto::sha256(input);
    QCOMPARE(raw.size(), 32);
    QCOMPARE(QString::fromLatin1(raw.toHex()), digest);
}

void TestCrypto::sha256MatchesReferenceAtEveryLength()
{
    // Every buffer fill from empty to several blocks, against Qt's own digest as an independent reference.
    for (int length = 0; length <= 300; ++length) {
        // 300 is 4 * 64 + 44, so each possible fill of the last block occurs at least four times,
        // after a different number of full blocks.
        const QByteArray input = pattern(length);
        QCOMPARE(crypto::sha256(input), QCryptographicHash::hash(input, QCryptographicHash::Sha256));
    }
}

void TestCrypto::hmacVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("mac");

    QTest::newRow("rfc4231 case 1") << repeated('\x0b', 20) << QByteArray("Hi There")
                                    << "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7";
    QTest::newRow("rfc4231 case 2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                                    << "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    QTest::newRow("rfc4231 case 3") << repeated('\xaa', 20) << repeated('\xdd', 50)
                                    << "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe";
    QTest::newRow("rfc4231 case 4") << counting(1, 25) << repeated('\xcd', 50)
                                    << "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b";
    // The published value of case 5 is the first 128 bits; the full value is checked by its prefix below.
    QTest::newRow("rfc4231 case 5") << repeated('\x0c', 20) << QByteArray("Test With Truncation")
                                    << "a3b6167473100ee06e0c796c2955552b";
    QTest::newRow("rfc4231 case 6 (131-byte key)")
        << repeated('\xaa', 131) << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
        << "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54";
    QTest::newRow("rfc4231 case 7 (131-byte key, long message)")
        << repeated('\xaa', 131)
        << QByteArray("This is a test using a larger than block-size key and a larger than block-size data. The key "
                      "needs to be hashed before being used by the HMAC algorithm.")
        << "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2";
    // This row and the next one lie on either side of the 64-byte block size, where the treatment
    // of the key changes. The expected value is complete here, as in the other rows except case 5.
    QTest::newRow("64-byte key") << counting(0, 64) << QByteArray("Sample message for keylen=blocklen")
                                 << "8bb9a1db9806f20df7f77b82138c7914d174d59e13dc4d0169c9057b133e1d62";
    QTest::newRow("65-byte key") << counting(0, 65) << QByteArray("Sample message for keylen=blocklen")
                                 << "5890dd7c325a59c6f25bf72df2554a72eca5d41d77166ad3b15cf58b7ee6ec64";
    QTest::newRow("empty key and message")
        << QByteArray() << QByteArray() << "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
}

void TestCrypto::hmacVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, message);
    QFETCH(QString, mac);

    const QString hex = crypto::hmacSha256Hex(key, message);
    // The size check carries weight because the next line compares only a prefix. With 64 digits
    // required, a 64-digit expectation amounts to full equality, and only the 32-digit value of
    // case 5 leaves the second half open.
    QCOMPARE(hex.size(), 64);
    QVERIFY2(hex.startsWith(mac), qPrintable(hex));
    // The raw and the hex function have to agree on all 32 bytes, which also ties the raw result
    // to the vector checked above.
    QCOMPARE(QString::fromLatin1(crypto::hmacSha256(key, message).toHex()), hex);
}

void TestCrypto::hmacKeyAtBlockSize()
{
    const QByteArray message("Sample message for keylen=blocklen");

    // A 64-byte key is used as it is, so it is not interchangeable with its digest.
    const QByteArray key64 = counting(0, 64);
    // The digest is only 32 bytes and is zero-padded to the block size, so it leads to a different
    // key block than the bytes 0x00 to 0x3f do.
    QVERIFY(crypto::hmacSha256(key64, message) != crypto::hmacSha256(crypto::sha256(key64), message));

    // A 65-byte key is replaced by its digest (then zero-padded), so both give the same value.
    const QByteArray key65 = counting(0, 65);
    QCOMPARE(crypto::hmacSha256(key65, message), crypto::hmacSha256(crypto::sha256(key65), message));
    // 32 digest bytes and 32 zero bytes make exactly 64, a key that is used unchanged. It
    // therefore yields the same key block that the padding of the bare digest produces.
    QCOMPARE(
        crypto::hmacSha256(key65, message), crypto::hmacSha256(crypto::sha256(key65) + QByteArray(32, '\0'), message));
}

void TestCrypto::hmacMatchesReferenceAtEveryKeyLength()
{
    // The range runs from an empty key past the 64-byte block size to more than two blocks, so
    // padded, exact and hashed keys are all met.
    for (int keyLength = 0; keyLength <= 140; ++keyLength) {
        const QByteArray key = pattern(keyLength);
        // The message grows with the key, from 1 byte to 421, so the inner hash also ends at many
        // different block fills.
        const QByteArray message = pattern(keyLength * 3 + 1);
        // The argument orders differ: the function under test takes the key first, Qt's reference
        // takes the message first. Both are byte arrays, so a swap would still compile.
        QCOMPARE(crypto::hmacSha256(key, message),
            QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256));
    }
}

void TestCrypto::base64Encode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("standard");
    // The expected URL form differs from the standard one in two ways: it carries no padding, and
    // it uses '-' and '_' in place of '+' and '/'.
    QTest::addColumn<QString>("url");

    QTest::newRow("empty") << QByteArray() << ""
                           << "";
    QTest::newRow("one byte") << QByteArray("f") << "Zg=="
                              << "Zg";
    QTest::newRow("two bytes") << QByteArray("fo") << "Zm8="
                               << "Zm8";
    QTest::newRow("three bytes") << QByteArray("foo") << "Zm9v"
                                 << "Zm9v";
    QTest::newRow("four bytes") << QByteArray("foob") << "Zm9vYg=="
                                << "Zm9vYg";
    QTest::newRow("five bytes") << QByteArray("fooba") << "Zm9vYmE="
                                << "Zm9vYmE";
    QTest::newRow("six bytes") << QByteArray("foobar") << "Zm9vYmFy"
                               << "Zm9vYmFy";
    // The bits of fb ff split into 111110, 111111 and 1111 filled up to 111100, which are the
    // indexes 62, 63 and 60. Index 60 is the digit 8.
    QTest::newRow("alphabet 62 and 63") << QByteArray("\xfb\xff") << "+/8="
                                        << "-_8";
    // The 24 bits of fb ef be split into four groups of 111110, so index 62 fills all four places
    // and no padding is needed.
    QTest::newRow("alphabet 62 only") << QByteArray("\xfb\xef\xbe") << "++++"
                                      << "----";
}

void TestCrypto::base64Encode()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, standard);
    QFETCH(QString, url);

    QCOMPARE(crypto::base64Encode(input), standard);
    QCOMPARE(crypto::base64UrlEncode(input), url);
}

void TestCrypto::base64Decode_data()
{
    QTest::addColumn<bool>("urlAlphabet");
    QTest::addColumn<QString>("text");
    // Rows that expect a rejection also expect empty bytes: the part decoded before the bad
    // character must not be handed out.
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("standard padded") << false << "Zm9vYmE=" << true << QByteArray("fooba");
    QTest::newRow("standard plus and slash") << false << "+/8=" << true << QByteArray("\xfb\xff");
    // An empty text is valid and decodes to nothing. The bytes look the same as after a rejection,
    // so only the flag tells the two apart.
    QTest::newRow("standard empty") << false << "" << true << QByteArray();
    QTest::newRow("standard rejects minus") << false << "-_8=" << false << QByteArray();
    QTest::newRow("standard rejects underscore") << false << "Zm9v_w==" << false << QByteArray();
    QTest::newRow("standard rejects space") << false << " Zg==" << false << QByteArray();
    QTest::newRow("standard rejects non-latin1") << false << QString::fromUtf8("Zm9v\u20ac") << false << QByteArray();
    // U+00E9 has a Latin-1 form, the byte 0xe9, while the euro sign in the row above has none. The
    // two rows therefore cover different ways for a character to fall outside the alphabet.
    QTest::newRow("standard rejects latin1 letter")
        << false << QString::fromUtf8("Zm9v\u00e9") << false << QByteArray();
    // The characters and the length, a multiple of four, are both acceptable here. Only the
    // padding in the middle makes the text invalid.
    QTest::newRow("standard rejects misplaced padding") << false << "Zg==Zg==" << false << QByteArray();

    QTest::newRow("url unpadded") << true << "Zm9vYmE" << true << QByteArray("fooba");
    // The URL encoder leaves padding out, but the URL decoder has to accept it as well.
    QTest::newRow("url padded") << true << "Zg==" << true << QByteArray("f");
    QTest::newRow("url minus and underscore") << true << "-_8" << true << QByteArray("\xfb\xff");
    QTest::newRow("url empty") << true << "" << true << QByteArray();
    QTest::newRow("url rejects plus") << true << "+_8" << false << QByteArray();
    QTest::newRow("url rejects slash") << true << "Zm9v/w" << false << QByteArray();
    QTest::newRow("url rejects dot") << true << "Zm9v.Zg" << false << QByteArray();
}

void TestCrypto::base64Decode()
{
    QFETCH(bool, urlAlphabet);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);

    // Start from the opposite value so that the decoder is seen to write the flag.
    bool decodedOk = !ok;
    const QByteArray decoded
        = urlAlphabet ? crypto::base64UrlDecode(text, &decodedOk) : crypto::base64Decode(text, &decodedOk);
    QCOMPARE(decodedOk, ok);
    // QByteArray treats a null and an empty array as equal, so this fixes that nothing is returned
    // without fixing which of the two it is.
    QCOMPARE(decoded, bytes);
}

void TestCrypto::base64DecodeWithoutOk()
{
    QCOMPARE(crypto::base64Decode(QStringLiteral("Zm9v")), QByteArray("foo"));
    // The first four characters alone would decode to "foo", but the '-' spoils the whole text.
    // Without the flag, an empty result is the caller's only sign of that.
    QCOMPARE(crypto::base64Decode(QStringLiteral("Zm9v-w==")), QByteArray());
    QCOMPARE(crypto::base64UrlDecode(QStringLiteral("Zm9v")), QByteArray("foo"));
    QCOMPARE(crypto::base64UrlDecode(QStringLiteral("Zm9v+w")), QByteArray());
}

void TestCrypto::base64RoundTrip()
{
    // Lengths up to 70 go through the remainders 0, 1 and 2 of a division by three many times,
    // which are the cases with no, two and one padding characters.
    for (int length = 0; length <= 70; ++length) {
        const QByteArray input = pattern(length);
        bool ok = false;
        QCOMPARE(crypto::base64Decode(crypto::base64Encode(input), &ok), input);
        QVERIFY(ok);
        // Cleared again, or the true left by the standard decoder would satisfy the last check
        // even if the URL decoder never wrote the flag.
        ok = false;
        const QString url = crypto::base64UrlEncode(input);
        QVERIFY(!url.contains(QLatin1Char('=')));
        QCOMPARE(crypto::base64UrlDecode(url, &ok), input);
        QVERIFY(ok);
    }
}

void TestCrypto::randomBytesLength_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");

    // A negative count is a legal argument and behaves like zero instead of failing.
    QTest::newRow("negative") << -5 << 0;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("sixteen") << 16 << 16;
    QTest::newRow("odd") << 33 << 33;
}

void TestCrypto::randomBytesLength()
{
    QFETCH(int, count);
    QFETCH(int, expected);

    QCOMPARE(crypto::randomBytes(count).size(), expected);
}

void TestCrypto::randomHexForm_data()
{
    QTest::addColumn<int>("count");
    // Each random byte becomes two hex digits, so 16 bytes give 32 characters. The same lengths
    // are required of randomHex and randomToken.
    QTest::addColumn<int>("length");

    QTest::newRow("negative") << -1 << 0;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("one") << 1 << 2;
    QTest::newRow("sixteen") << 16 << 32;
    QTest::newRow("thirty-two") << 32 << 64;
}

void TestCrypto::randomHexForm()
{
    QFETCH(int, count);
    QFETCH(int, length);

    const QString hex = crypto::randomHex(count);
    QCOMPARE(hex.size(), length);
    QVERIFY2(isLowerHex(hex), qPrintable(hex));

    const QString token = crypto::randomToken(count);
    QCOMPARE(token.size(), length);
    QVERIFY2(isLowerHex(token), qPrintable(token));
}

void TestCrypto::randomBytesCoverEveryValue()
{
    // With 100 000 bytes a fair source misses some value with a chance below 1e-160; a biased one
    // (a sign or mask slip, low bits only) fails at once.
    const QByteArray bytes = crypto::randomBytes(100000);
    QSet<uchar> seen;
    for (char byte : bytes)
        seen.insert(uchar(byte));
    // An unsigned byte has 256 values, so the set reaches this size only when each of them was
    // drawn at least once.
    QCOMPARE(seen.size(), 256);
}

void TestCrypto::randomDrawsDiffer()
{
    // 200 draws form 19 900 pairs. With 128 random bits per draw, an accidental repeat has a
    // chance below 1e-34, so a smaller set means the source repeats itself.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(crypto::randomHex(16));
    QCOMPARE(seen.size(), 200);
}

void TestCrypto::constantTimeEqualsBytes_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("same") << QByteArray("abc") << QByteArray("abc") << true;
    QTest::newRow("prefix") << QByteArray("abc") << QByteArray("abcd") << false;
    QTest::newRow("longer first") << QByteArray("abcd") << QByteArray("abc") << false;
    QTest::newRow("empty and one") << QByteArray() << QByteArray("a") << false;
    QTest::newRow("differs at start") << QByteArray("xbc") << QByteArray("abc") << false;
    QTest::newRow("differs at end") << QByteArray("abx") << QByteArray("abc") << false;
    // The explicit length keeps the zero byte. Without it the literal would end at once and give
    // an empty array, and the row would test a length difference instead of two single bytes that
    // differ in the top bit.
    QTest::newRow("high bit") << QByteArray("\x80") << QByteArray("\x00", 1) << false;
    // A shorter input is treated as zero-padded; only the length difference tells these apart.
    QTest::newRow("trailing zero byte") << QByteArray("ab") << QByteArray("ab\0", 3) << false;
    QTest::newRow("digests") << crypto::sha256("x") << crypto::sha256("x") << true;
}

void TestCrypto::constantTimeEqualsBytes()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);

    QCOMPARE(crypto::constantTimeEquals(a, b), equal);
    // The swapped call puts the longer input on the other side, so the result may not depend on
    // which argument sets the length.
    QCOMPARE(crypto::constantTimeEquals(b, a), equal);
}

void TestCrypto::constantTimeEqualsTexts_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("both empty") << QString() << QString() << true;
    QTest::newRow("same ascii") << "token"
                                << "token" << true;
    QTest::newRow("prefix") << "abc"
                            << "abcd" << false;
    QTest::newRow("same beyond latin1") << QString::fromUtf8("şifre\u20ac") << QString::fromUtf8("şifre\u20ac") << true;
    // Both characters become '?' in Latin-1; their UTF-8 bytes differ.
    QTest::newRow("differ beyond latin1") << QString::fromUtf8("a\u20ac") << QString::fromUtf8("a\u20ad") << false;
    QTest::newRow("differ in case") << "Token"
                                    << "token" << false;
}

void TestCrypto::constantTimeEqualsTexts()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);

    QCOMPARE(crypto::constantTimeEquals(a, b), equal);
    // Equality has to be symmetric for texts too, including the prefix row, where the lengths
    // differ.
    QCOMPARE(crypto::constantTimeEquals(b, a), equal);
}

void TestCrypto::secretPlaceholders()
{
    QCOMPARE(crypto::encryptSecret(QByteArray("secret"), QByteArray("key")), QString());
    QCOMPARE(crypto::encryptSecret(QByteArray(), QByteArray()), QString());

    bool ok = true;
    QCOMPARE(crypto::decryptSecret(QStringLiteral("sealed"), QByteArray("key"), &ok), QByteArray());
    QCOMPARE(ok, false);
    // Set back to true, because the first call has already cleared it and the next check would
    // otherwise pass without a new write.
    ok = true;
    QCOMPARE(crypto::decryptSecret(QString(), QByteArray(), &ok), QByteArray());
    QCOMPARE(ok, false);
    QCOMPARE(crypto::decryptSecret(QStringLiteral("sealed"), QByteArray("key"), nullptr), QByteArray());
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
