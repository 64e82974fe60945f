// The browser hand-over of a Google sign-in: init, the sign-in page, complete and check, with their store.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace zinth {

class AuthService;
class RouteTable;

struct FirebaseSettings {
    QString apiKey;
    QString authDomain;
    QString projectId;
};

// Parked sign-in results by state, in memory only. Bounded because init needs no credential: an entry is
// dropped 15 minutes after it was stored, and beyond 10 000 entries the oldest goes first.
class PendingSignInStore {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kLifetimeMs = 15 * 60 * 1000;
    static constexpr int kCapacity = 10000;

    // Without a clock the process's steady clock is used.
    explicit PendingSignInStore(Clock clock = {});

    // Stores or replaces the entry of `state`; a replaced entry counts as newly stored. `challenge` (the
    // base64url SHA-256 of a verifier that only the client holds) binds the state to that client.
    void put(const QString &state, const QJsonObject &entry, const QString &challenge = {});
    // Replaces the entry of an issued state with its result, keeping the state's challenge.
    void complete(const QString &state, const QJsonObject &result);

    struct Collected {
        QJsonObject entry;
        // The state is bound to a challenge and `verifier` did not match it: the caller was answered
        // "pending" whatever the state holds. `refusals` counts these for the state.
        bool refused = false;
        int refusals = 0;
    };
    // The entry of `state`, or {"status": "pending"} when there is none; a "done" entry is handed out once,
    // and for a state with a challenge only to the holder of its verifier.
    Collected collect(const QString &state, const QString &verifier = {});
    // Whether `state` was issued, has not expired and has not been completed yet.
    bool isPending(const QString &state);
    int size();

private:
    struct Slot {
        QJsonObject entry;
        QString challenge;
        int refusals = 0;
        qint64 storedAt = 0;
        quint64 sequence = 0;
    };

    void dropExpired();
    // By value: callers pass states held by the order index that this erases.
    void remove(QString state);

    Clock m_clock;
    QHash<QString, Slot> m_slots;
    // Storing order, oldest first: sequence number to state.
    std::map<quint64, QString> m_order;
    quint64 m_nextSequence = 0;
};

// The sign-in page for `state`: the Firebase sign-in when the API key and auth domain are set, otherwise a
// notice on how to configure it.
QString renderSignInPage(const FirebaseSettings &firebase, const QString &state);

// `listeningPort` is read at request time (it is known only once the socket listens).
// The challenge of a verifier: base64url (no padding) of the SHA-256 of its UTF-8 bytes, as PKCE's S256.
QString handOverChallenge(const QString &verifier);

void registerGoogleSignInRoutes(RouteTable &routes, AuthService &auth, std::shared_ptr<PendingSignInStore> store,
    const quint16 &listeningPort, const FirebaseSettings &firebase);

} // namespace zinth
