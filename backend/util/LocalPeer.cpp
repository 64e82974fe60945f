// Asks the kernel's socket diagnostics for the one socket with the peer's ends, and where that cannot answer
// reads /proc/net/tcp and tcp6: one line per socket with its local and remote ends in hexadecimal, as the
// kernel holds them in memory, and the owning uid.
#include "util/LocalPeer.h"

#include <QFile>
#include <QList>

#include <cstring>

#if defined(Q_OS_UNIX)
#include <pwd.h>
#include <unistd.h>
#endif

#if defined(Q_OS_LINUX)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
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

#if defined(Q_OS_LINUX)
namespace {

// The address in the form inet_diag wants it (network order, an IPv4 address in the first word), for `family`;
// false when the address has no such form.
bool diagAddress(const QHostAddress &address, int family, __be32 (&words)[4])
{
    std::memset(words, 0, sizeof words);
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (family == AF_INET) {
        if (!isV4)
            return false;
        words[0] = htonl(v4);
        return true;
    }
    const Q_IPV6ADDR v6 = isV4 ? QHostAddress(QStringLiteral("::ffff:") + address.toString()).toIPv6Address()
                               : address.toIPv6Address();
    std::memcpy(words, v6.c, sizeof words);
    return true;
}

std::optional<uint> diagOwner(int netlink, int family, const QHostAddress &peer, quint16 peerPort,
    const QHostAddress &local, quint16 localPort)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The peer's socket: its source is the peer's end, its destination ours.
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!diagAddress(peer, family, message.request.id.idiag_src)
        || !diagAddress(local, family, message.request.id.idiag_dst))
        return std::nullopt;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char answer[8192];
    const ssize_t received = ::recv(netlink, answer, sizeof answer, 0);
    if (received <= 0)
        return std::nullopt;
    int left = int(received);
    for (auto *header = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        // NLMSG_ERROR: no such socket (ENOENT), or no diagnostics for this family.
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY
            || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        return uint(static_cast<const inet_diag_msg *>(NLMSG_DATA(header))->idiag_uid);
    }
    return std::nullopt;
}

} // namespace
#endif

std::optional<uint> socketDiagOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
    quint16 localPort)
{
#if defined(Q_OS_LINUX)
    if (peer.isNull() || local.isNull())
        return std::nullopt;
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0)
        return std::nullopt;
    // The kernel answers while the request is sent; the limit only guards against one that never does.
    timeval limit {1, 0};
    ::setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool isV4 = false;
    peer.toIPv4Address(&isV4);
    std::optional<uint> owner;
    if (isV4)
        owner = diagOwner(netlink, AF_INET, peer, peerPort, local, localPort);
    if (!owner)
        owner = diagOwner(netlink, AF_INET6, peer, peerPort, local, localPort);
    ::close(netlink);
    return owner;
#else
    Q_UNUSED(peer);
    Q_UNUSED(peerPort);
    Q_UNUSED(local);
    Q_UNUSED(localPort);
    return std::nullopt;
#endif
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

std::optional<uint> peerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    // The tables list every socket of the machine, which costs milliseconds once thousands are open; the
    // diagnostics look up just this one.
    if (const std::optional<uint> owner = socketDiagOwner(peer, peerPort, local, localPort))
        return owner;
    return tcpPeerOwner(peer, peerPort, local, localPort);
}

LocalPeer describePeer(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    LocalPeer described;
    described.address = peer.toString() + QLatin1Char(':') + QString::number(peerPort);
    described.uid = peerOwner(peer, peerPort, local, localPort);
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
