// Who is at the other end of a loopback TCP connection: the OS account that owns the peer's socket.
#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace zinth {

// The account owning the socket whose local end is `peer`:`peerPort` and whose remote end is
// `local`:`localPort`, read from the kernel's socket tables (`procNetDir`/tcp and tcp6). Nothing when no
// such socket is listed (another network namespace, a peer already gone, a system without these tables).
std::optional<uint> tcpPeerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
    quint16 localPort, const QString &procNetDir = QStringLiteral("/proc/net"));

// The same account asked of the kernel's socket diagnostics (netlink, Linux): one socket looked up by its
// ends, where the tables list every socket of the machine. Nothing where the kernel has no such interface or
// no such socket.
std::optional<uint> socketDiagOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
    quint16 localPort);

// The owner of the peer's socket: from the socket diagnostics, else from the tables.
std::optional<uint> peerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
    quint16 localPort);

// The far end of one connection as far as it can be told.
struct LocalPeer {
    // "address:port" of the peer's socket.
    QString address;
    std::optional<uint> uid;
    // The account's login name; empty when the uid has none.
    QString userName;

    // Whether the peer is this process's own OS account; false when that cannot be told.
    bool isOwnAccount() const;
    // The account as a throttle key; all peers whose account cannot be told share one.
    QString accountKey() const;
    // "peer", and "os_uid" and "os_user" where known, for audit entries and log lines.
    QJsonObject toJson() const;
};

LocalPeer describePeer(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);

} // namespace zinth
