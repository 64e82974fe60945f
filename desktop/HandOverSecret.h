// The secret that binds a browser hand-over to this window: a verifier that never leaves the process, and
// the challenge (its SHA-256) that the backend keeps with the state.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class HandOverSecret : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // 32 bytes of the system's secure random source, as 43 characters of base64url.
    Q_INVOKABLE QString newVerifier() const;
    // base64url (no padding) of the SHA-256 of the verifier's UTF-8 bytes.
    Q_INVOKABLE QString challenge(const QString &verifier) const;
};
