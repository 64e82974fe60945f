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

    // Stores or replaces the entry of `state`; a replaced entry counts as newly stored.
    void put(const QString &state, const QJsonObject &entry);
    // The entry of `state`, or {"status": "pending"} when there is none; a "done" entry is handed out once.
    QJsonObject collect(const QString &state);
    // Whether `state` was issued, has not expired and has not been completed yet.
    bool isPending(const QString &state);
    int size();

private:
    struct Slot {
        QJsonObject entry;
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
void registerGoogleSignInRoutes(RouteTable &routes, AuthService &auth, std::shared_ptr<PendingSignInStore> store,
    const quint16 &listeningPort, const FirebaseSettings &firebase);

} // namespace zinth
