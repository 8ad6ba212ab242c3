// The UDP side of device discovery (message 58) for one packet layer: the broadcast of a framed
// request, the listener socket for the terminals' answers, and this host's addresses, which pick
// the address to bind and tell the host's own broadcast from an answer.
//
// Sockets are IPv4, blocking, and closed on exec. The packet layer frames the broadcast's message
// into its own send buffer between OpenBroadcastSocket and SendBroadcast.
//
// Threads: ReceiveUdpMsg waits on the listener on the message layer's UDP thread; the listener may
// be closed (or replaced) from another thread meanwhile, and the wait then ends with -1. The
// broadcast uses a socket of its own. Logs through the packet layer's logger.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLogTrace;
class EncryptedLink;
struct ifaddrs;

class UdpDiscovery {
  public:
    // A list of the host's interfaces; null when there is none.
    using InterfaceList = std::unique_ptr<ifaddrs, void (*)(ifaddrs*)>;
    // Gives the host's interface list each time the host addresses are needed.
    using InterfaceSource = std::function<InterfaceList()>;

    // The system's interface list (getifaddrs); null on failure.
    static InterfaceList SystemInterfaces();

    // Owns one socket descriptor; -1: none.
    class Socket {
      public:
        explicit Socket(int fd = -1) : m_fd(fd) {}
        ~Socket();
        Socket(Socket&& other) noexcept : m_fd(other.release()) {}
        Socket& operator=(Socket&&) = delete;
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        int get() const { return m_fd; }
        explicit operator bool() const { return m_fd >= 0; }
        int release() noexcept {
            const int fd = m_fd;
            m_fd = -1;
            return fd;
        }

      private:
        int m_fd;
    };

    // Lines go to `log`; frame lines follow the state of `encryptedLink` (FrameText.h); both outlive
    // this object. No listener.
    UdpDiscovery(CLogTrace& log, const EncryptedLink& encryptedLink, InterfaceSource interfaces);
    // The listener is not closed here: the message layer stops its UDP service first.
    ~UdpDiscovery() = default;
    UdpDiscovery(const UdpDiscovery&) = delete;
    UdpDiscovery& operator=(const UdpDiscovery&) = delete;

    // A socket for one broadcast: broadcast and address reuse on, bound to 0.0.0.0:port+1. None
    // (with its "SendUDP:" ERROR line) when a step fails.
    Socket OpenBroadcastSocket(int port);
    // Sends the frame[0, frameLength) as one datagram through `socket` to 255.255.255.255:port: 0,
    // or -1 (with an ERROR line) when it did not go out whole or frameLength is negative (framing
    // failed).
    int SendBroadcast(const Socket& socket, int port, const char* frame, int frameLength);

    // (Re)opens the listener bound to IpConfigToIpInet(address):port. 0 or -1.
    int CreateUdpListenerSocket(std::string address, int port);
    // Closes the listener; a ReceiveUdpMsg waiting on it (on another thread) returns -1.
    void CloseUdpListenerSocket();
    // The dotted IPv4 address to bind for an address setting: "ANY" 0.0.0.0; "FIRST_AVAILABLE"
    // the first host address; otherwise the text when it is one of the host addresses, else
    // 0.0.0.0.
    std::string IpConfigToIpInet(std::string address);
    // This host's usable IPv4 addresses, dotted, in the order the system lists its interfaces:
    // those of interfaces named "en..." or "eth0".
    std::vector<std::string> GetHostIPAddresses();
    // Waits for one datagram from another host carrying a well-formed frame (STX, payload without
    // ETX, ETX, LRC) of at least one payload byte; leaves its payload, zero-terminated, at the
    // start of buf and returns the payload length. Datagrams from this host's addresses and
    // malformed ones are dropped and the wait goes on. -1 when the receive fails or the listener
    // is (or gets) closed, or size < 4.
    int ReceiveUdpMsg(char* buf, int size);

  private:
    // FrameText of a frame under the encrypted link's current state.
    std::string TraceText(const char* frame, int frameLength) const;

    CLogTrace& m_log;
    const EncryptedLink& m_encryptedLink;
    const InterfaceSource m_interfaces;

    // Listener descriptor (-1: none) and the receives waiting on it (see CloseUdpListenerSocket).
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_listener = -1;
    std::uint64_t m_generation = 0;
    int m_receivers = 0;  // receives on the open listener
    int m_retired = 0;    // receives on a listener being closed
};
