// Digests, keyed digests, encodings and random values; SHA-256 and HMAC are implemented here.
#pragma once

#include <QByteArray>
#include <QString>

namespace zinth::crypto {

QByteArray sha256(const QByteArray &data);
QString sha256Hex(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
QString hmacSha256Hex(const QByteArray &key, const QByteArray &message);

QString base64Encode(const QByteArray &data);
QByteArray base64Decode(const QString &text, bool *ok = nullptr);
QString base64UrlEncode(const QByteArray &data);
QByteArray base64UrlDecode(const QString &text, bool *ok = nullptr);

QByteArray randomBytes(int count);
QString randomHex(int count);
QString randomToken(int count);

bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
bool constantTimeEquals(const QString &a, const QString &b);

// Reserved for sealing stored secrets; performs no cryptography yet.
QString encryptSecret(const QByteArray &plain, const QByteArray &key);
QByteArray decryptSecret(const QString &sealed, const QByteArray &key, bool *ok = nullptr);

} // namespace zinth::crypto
