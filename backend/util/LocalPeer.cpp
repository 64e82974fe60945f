// Reads /proc/net/tcp and tcp6: one line per socket with its local and remote ends in hexadecimal, as the
// kernel holds them in memory, and the owning uid.
#include "util/LocalPeer.h"

#include <QFile>
#include <QList>

#include <cstring>

#if defined(Q_OS_UNIX)
#include <pwd.h>
#include <unistd.h>
#endif

namespace zinth {

namespace {

// The kernel prints each 32-bit word of an address as the machine reads it from memory, so the words are
// formed from the network-order bytes with memcpy: the same on either byte order.
QByteArray kernelWords(const quint8 *bytes, int count)
{
    QByteArray text;
    for (int i = 0; i < count; i += 4) {
        quint32 word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text;
}

QByteArray kernelEnd(const QByteArray &address, quint16 port)
{
    return address + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// The address as /proc/net/tcp spells it, and as tcp6 does (an IPv4 address as ::ffff:a.b.c.d, the form a
// dual-stack client socket has).
struct KernelSpellings {
    QByteArray v4;
    QByteArray v6;
};

KernelSpellings spell(const QHostAddress &address)
{
    KernelSpellings spellings;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        const quint8 bytes[4] = {quint8(v4 >> 24), quint8(v4 >> 16), quint8(v4 >> 8), quint8(v4)};
        spellings.v4 = kernelWords(bytes, 4);
        const Q_IPV6ADDR mapped = QHostAddress(QStringLiteral("::ffff:") + address.toString()).toIPv6Address();
        spellings.v6 = kernelWords(mapped.c, 16);
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        spellings.v6 = kernelWords(v6.c, 16);
    }
    return spellings;
}

std::optional<uint> findOwner(const QString &path, const QByteArray &localEnd, const QByteArray &remoteEnd)
{
    if (localEnd.startsWith(':'))
        return std::nullopt; // no spelling of this family
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The first line names the columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 8 || fields.at(1).toUpper() != localEnd || fields.at(2).toUpper() != remoteEnd)
            continue;
        bool numeric = false;
        const uint uid = fields.at(7).toUInt(&numeric);
        if (numeric)
            return uid;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint> tcpPeerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
    quint16 localPort, const QString &procNetDir)
{
    if (peer.isNull() || local.isNull())
        return std::nullopt;
    // The peer's socket sees the two ends the other way round: its local end is our remote one.
    const KernelSpellings peerSpelling = spell(peer);
    const KernelSpellings localSpelling = spell(local);
    if (!peerSpelling.v4.isEmpty() && !localSpelling.v4.isEmpty()) {
        if (const auto owner = findOwner(procNetDir + QStringLiteral("/tcp"), kernelEnd(peerSpelling.v4, peerPort),
                kernelEnd(localSpelling.v4, localPort)))
            return owner;
    }
    return findOwner(procNetDir + QStringLiteral("/tcp6"), kernelEnd(peerSpelling.v6, peerPort),
        kernelEnd(localSpelling.v6, localPort));
}

bool LocalPeer::isOwnAccount() const
{
#if defined(Q_OS_UNIX)
    return uid.has_value() && *uid == uint(::geteuid());
#else
    return false;
#endif
}

QString LocalPeer::accountKey() const
{
    return uid ? QStringLiteral("uid:%1").arg(*uid) : QStringLiteral("uid:unknown");
}

QJsonObject LocalPeer::toJson() const
{
    QJsonObject object;
    if (!address.isEmpty())
        object.insert(QStringLiteral("peer"), address);
    if (uid)
        object.insert(QStringLiteral("os_uid"), qint64(*uid));
    if (!userName.isEmpty())
        object.insert(QStringLiteral("os_user"), userName);
    return object;
}

LocalPeer describePeer(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    LocalPeer described;
    described.address = peer.toString() + QLatin1Char(':') + QString::number(peerPort);
    described.uid = tcpPeerOwner(peer, peerPort, local, localPort);
#if defined(Q_OS_UNIX)
    if (described.uid) {
        struct passwd entry { };
        struct passwd *found = nullptr;
        char buffer[1024];
        if (::getpwuid_r(uid_t(*described.uid), &entry, buffer, sizeof buffer, &found) == 0 && found)
            described.userName = QString::fromLocal8Bit(found->pw_name);
    }
#endif
    return described;
}

} // namespace zinth
