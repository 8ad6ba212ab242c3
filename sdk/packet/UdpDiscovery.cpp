/*
 * Sends discovery frames as UDP broadcasts and receives the answers. A send needs
 * OpenBroadcastSocket first, whose socket then goes to SendBroadcast. The listening side keeps one
 * bound descriptor, a generation number and two counts of receives in progress under one mutex, so
 * that closing can wake the receives and wait for them before the descriptor goes. The host
 * address list, read anew through the interface source on each lookup, serves both to choose the
 * bind address and to recognise the host's own broadcasts.
 */
#include "packet/UdpDiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/CLogTrace.h"
#include "packet/EncryptedLink.h"
#include "packet/FrameDecoder.h"
#include "packet/FrameText.h"
#include "base/WireProtocol.h"

namespace {

constexpr char kAnyAddress[] = "0.0.0.0";
constexpr char kBroadcastAddress[] = "255.255.255.255";

// A datagram is a frame when it is STX, a payload without ETX, ETX and a matching LRC.
bool IsWellFormedFrame(const char* data, int n) {
    if (n < 3 || data[0] != Wire::STX || data[n - 2] != Wire::ETX) return false;
    // The search covers indexes 1 to n - 2, so the first ETX must be the one before the LRC. For
    // STX 'A' 'B' ETX LRC, n is 5 and the hit must be at index 3; an earlier ETX would end the
    // payload early.
    if (std::memchr(data + 1, Wire::ETX, n - 2) != data + n - 2) return false;
    // XOR over the payload, ETX and the LRC itself cancels to 0 when the LRC matches: for payload
    // "A", 0x41 ^ 0x03 gives LRC 0x42, and 0x42 ^ 0x42 is 0.
    return FrameDecoder::XorOf(data + 1, n - 1) == 0;
}

// A UDP socket of discovery, closed on exec: a child process the application starts must not
// inherit it.
UdpDiscovery::Socket OpenUdpSocket() {
    return UdpDiscovery::Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

bool SetFlag(int fd, int option) {
    int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) == 0;
}

// Fills `addr` for a dotted IPv4 address and a port; false when either is not valid.
bool MakeAddress(const std::string& address, int port, sockaddr_in& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    // Checked before the cast, which would wrap 65536 to 0, and binding port 0 lets the system
    // pick a port.
    if (port < 0 || port > 65535) return false;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1;
}

}  // namespace

UdpDiscovery::Socket::~Socket() {
    if (m_fd >= 0) ::close(m_fd);
}

UdpDiscovery::InterfaceList UdpDiscovery::SystemInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return InterfaceList(nullptr, ::freeifaddrs);
    return InterfaceList(list, ::freeifaddrs);
}

// The interface source is only stored here, not called, so PacketManager can pass one that reaches
// its virtual ListHostInterfaces while it is still being constructed.
UdpDiscovery::UdpDiscovery(CLogTrace& log, const EncryptedLink& encryptedLink, InterfaceSource interfaces)
    : m_log(log), m_encryptedLink(encryptedLink), m_interfaces(std::move(interfaces)) {}

std::string UdpDiscovery::TraceText(const char* frame, int frameLength) const {
    return FrameText(frame, frameLength, m_encryptedLink.IsOn());
}

// ---- Broadcast --------------------------------------------------------------------------------

UdpDiscovery::Socket UdpDiscovery::OpenBroadcastSocket(int port) {
    Socket sock = OpenUdpSocket();
    if (!sock) {
        m_log.Error("SendUDP:Failed to create socket");
        return Socket();
    }
    // Without SO_BROADCAST the system refuses a send to 255.255.255.255.
    if (!SetFlag(sock.get(), SO_BROADCAST)) {
        m_log.Error("SendUDP:Failed to setsockopt(SO_BROADCAST)");
        return Socket();
    }
    if (!SetFlag(sock.get(), SO_REUSEADDR)) {
        m_log.Error("SendUDP:Failed to setsockopt(SO_REUSEADDR)");
        return Socket();
    }
    sockaddr_in source;
    // The source port is one above the destination: port 5000 sends from 5001. Port 65535 would
    // need 65536, which MakeAddress refuses, so no socket is returned.
    if (!MakeAddress(kAnyAddress, port + 1, source) ||
        ::bind(sock.get(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        m_log.Error("SendUDP:Failed to bind source socket with %s:%d", kAnyAddress, port + 1);
        return Socket();
    }
    return sock;
}

int UdpDiscovery::SendBroadcast(const Socket& socket, int port, const char* frame, int frameLength) {
    m_log.Debug("Send broadcast message %s:%d ==> %s:%d", kAnyAddress, port + 1, kBroadcastAddress, port);
    sockaddr_in destination;
    MakeAddress(kBroadcastAddress, port, destination);
    // A negative length, the form FormMsgPacket's refusals take, must be caught before sendto,
    // whose size parameter is unsigned and would turn it into a huge length.
    if (frameLength < 0 ||
        ::sendto(socket.get(), frame, frameLength, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&destination),
                 sizeof destination) != frameLength) {
        m_log.Error("Failed to sent broadcast message");
        return -1;
    }
    m_log.Trace("ZEM SDK ==> (%d) %s", frameLength, TraceText(frame, frameLength).c_str());
    return 0;
}

// ---- Listener ---------------------------------------------------------------------------------

int UdpDiscovery::CreateUdpListenerSocket(std::string address, int port) {
    // The earlier listener goes first, its receives included, which frees its port for the bind
    // below. If a later step fails, there is no listener at all.
    CloseUdpListenerSocket();

    Socket sock = OpenUdpSocket();
    if (!sock) {
        m_log.Error("Failed to create socket for UDP service");
        return -1;
    }
    if (!SetFlag(sock.get(), SO_REUSEADDR)) return -1;
    const std::string bindAddress = IpConfigToIpInet(address);
    sockaddr_in local;
    if (!MakeAddress(bindAddress, port, local) ||
        ::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        m_log.Error("CreateUDPListeningSocket:Failed to bind socket with %s:%d", bindAddress.c_str(), port);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ownership passes to m_listener; release() keeps the destructor of sock from closing the
        // descriptor.
        m_listener = sock.release();
    }
    m_log.Info("UDP listener socket created for %s:%d", bindAddress.c_str(), port);
    return 0;
}

void UdpDiscovery::CloseUdpListenerSocket() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_listener < 0) return;
    const int fd = m_listener;
    m_listener = -1;
    ++m_generation;
    // Receives in progress now belong to the retired listener: with two waiting, m_receivers goes
    // from 2 to 0 and m_retired from 0 to 2. A new listener therefore starts its count at 0.
    m_retired += m_receivers;
    m_receivers = 0;
    // close() does not wake a thread blocked in recvfrom on Linux; shutdown() does (the receive
    // then answers 0). The descriptor is closed only once no receive uses it, so its number cannot
    // be handed to another socket under a receive.
    ::shutdown(fd, SHUT_RDWR);
    // The wait releases the mutex, which the receives need to count themselves out. With none in
    // progress it returns at once.
    m_idle.wait(lock, [this] { return m_retired == 0; });
    ::close(fd);
}

int UdpDiscovery::ReceiveUdpMsg(char* buf, int size) {
    // Room for STX, one payload byte, ETX and LRC at the least.
    if (buf == nullptr || size < 4) return -1;
    // Read once per call, so an address the host gains during the wait is not recognised as its
    // own. With an empty list no sender counts as self.
    const std::vector<std::string> hosts = GetHostIPAddresses();
    if (hosts.empty()) m_log.Warning("Failed to get host address for UDP send message");

    for (;;) {
        int fd;
        std::uint64_t generation;
        {
            // Descriptor, generation and count are taken under one lock: a close either finds this
            // receive counted and waits for it, or has already cleared m_listener and the receive
            // ends here.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_listener < 0) return -1;
            fd = m_listener;
            generation = m_generation;
            ++m_receivers;
        }
        sockaddr_in sender;
        socklen_t senderLength = sizeof sender;
        std::memset(&sender, 0, sizeof sender);
        ssize_t n;
        do {
            // MSG_TRUNC: the datagram's real length, so a cut datagram is recognised and dropped.
            n = ::recvfrom(fd, buf, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        } while (n < 0 && errno == EINTR);
        bool closed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The generation tells whether this receive's listener was closed, even if another has
            // been opened since. It also decides which count holds this receive: m_receivers while
            // unchanged, m_retired after a close, where the last one out wakes the closer.
            closed = generation != m_generation;
            if (!closed) {
                --m_receivers;
            } else if (--m_retired == 0) {
                m_idle.notify_all();
            }
        }
        // A closed listener answers 0; on an open one 0 is an empty datagram, dropped below.
        if (n < 0 || closed) return -1;

        const int length = static_cast<int>(n);
        char from[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sender.sin_addr, from, sizeof from);
        bool self = false;
        for (const std::string& host : hosts) self = self || host == from;
        if (self) {
            // The length may exceed what buf holds, so the trace is limited to size bytes.
            m_log.Debug("Self Broadcast package received (%d) %s", length,
                        TraceText(buf, length < size ? length : size).c_str());
            continue;
        }
        // Anything but a frame with a payload is not an answer: drop it and wait on.
        if (length > size || length < 4 || !IsWellFormedFrame(buf, length)) {
            m_log.Debug("Malformed UDP package dropped (%d) from %s", length, from);
            continue;
        }
        m_log.Trace("ZEM SDK <== ZEM (%d) %s", length, TraceText(buf, length).c_str());
        // Source and destination overlap, hence memmove. STX "58" ETX LRC has length 5: two bytes
        // move to the front, buf[2] becomes the terminator and 2 is returned.
        std::memmove(buf, buf + 1, length - 3);
        buf[length - 3] = '\0';
        return length - 3;
    }
}

// ---- Host addresses ---------------------------------------------------------------------------

std::string UdpDiscovery::IpConfigToIpInet(std::string address) {
    if (address == "ANY") return kAnyAddress;
    const std::vector<std::string> hosts = GetHostIPAddresses();
    if (hosts.empty()) {
        m_log.Error("Failed to get host address for UDP service");
        return kAnyAddress;
    }
    if (address == "FIRST_AVAILABLE") return hosts.front();
    for (const std::string& host : hosts) {
        if (host == address) return host;
    }
    return kAnyAddress;
}

std::vector<std::string> UdpDiscovery::GetHostIPAddresses() {
    std::vector<std::string> addresses;
    InterfaceList list = m_interfaces();
    if (!list) {
        m_log.Error("No host interfaces detected by getifaddrs()");
        return addresses;
    }
    m_log.Debug("List of the available interfaces:");
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs also lists interfaces without an address, and one entry per address family;
        // only IPv4 entries may be cast to sockaddr_in below.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text) == nullptr) continue;
        if (std::strcmp(text, kAnyAddress) == 0) continue;
        const char* name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // Names such as en0 or enp3s0 pass by prefix, but eth0 only exactly, so eth1 and wlan0 are
        // ignored. An address left out here can neither be bound by name nor be recognised as self
        // in ReceiveUdpMsg.
        if (std::strcmp(name, "pdp_ip0") != 0 &&
            (std::strncmp(name, "en", 2) == 0 || std::strcmp(name, "eth0") == 0)) {
            m_log.Debug("  %s ip=%s", name, text);
            addresses.emplace_back(text);
        } else {
            m_log.Debug("  ignore %s ip=%s", name, text);
        }
    }
    return addresses;
}
