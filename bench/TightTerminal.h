// The fast peer of the exchange benchmarks: a terminal that costs next to nothing, and the bare client
// that does the same exchanges with it.
//
// TightTerminal: one thread, one TCP connection at a time on a loopback address, fixed buffers and
// no allocation per frame. Every valid frame is answered at once: a request starting "07." with ACK
// followed by a canned Unit Data answer (both in one write), any other frame with ACK alone. ACK and
// NAK bytes from the client and frames with a wrong LRC are dropped. SendFrame() puts one frame on
// the wire from the caller's thread (an unsolicited frame; the caller makes sure no answer is being
// written at the same time).
//
// BareClient: a blocking TCP_NODELAY socket that sends a prepared frame and reads the terminal's
// bytes with a tight scan, as an application without the SDK would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace zem_bench {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAck = 0x06;
constexpr char kEtb = 0x17;
constexpr char kFs = 0x1C;

// STX, payload, ETX, LRC into out (room for payload + 3 bytes); returns the frame length.
inline int EncodeFrame(const char* payload, int length, char* out) {
    out[0] = kStx;
    std::memcpy(out + 1, payload, static_cast<std::size_t>(length));
    out[length + 1] = kEtx;
    char lrc = 0;
    for (int i = 1; i <= length + 1; ++i) lrc ^= out[i];
    out[length + 2] = lrc;
    return length + 3;
}

inline std::string Frame(const std::string& payload) {
    std::string frame(payload.size() + 3, '\0');
    EncodeFrame(payload.data(), static_cast<int>(payload.size()), frame.data());
    return frame;
}

// A Unit Data answer of all 28 fields, ending with ETB as a terminal sends it.
inline std::string UnitDataAnswer() {
    const char* fields[] = {"DELTERIX", "ZX-40",    "SN00012345", "64MB",  "512MB", "D1.2", "S3.4",
                            "OS5.6",    "APP7.8.9", "EFTL1",      "EFTP2", "87",    "CHG",  "MS99",
                            "K1",       "E2",       "DISC3",      "XP3",   "XP2",   "PP3",  "PPA",
                            "PW",       "IN",       "1",          "PCI4",  "JS",    "UPI",  "DPAS"};
    std::string text = "07.";
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) text += kFs;
        text += fields[i];
    }
    return text + kEtb;
}

// Finds frames in a byte stream, a span at a time, with a fixed buffer.
class TightScanner {
  public:
    enum Result { None, Ack, FrameDone };

    // Consumes bytes up to and including the first one that ends an ACK (outside a frame) or a
    // valid frame; *used tells how many. The frame's payload is payload()/length().
    Result Scan(const char* bytes, int n, int* used) {
        for (int i = 0; i < n; ++i) {
            const char b = bytes[i];
            switch (m_state) {
                case 0:
                    if (b == kStx) {
                        m_state = 1;
                        m_length = 0;
                        m_lrc = 0;
                    } else if (b == kAck) {
                        *used = i + 1;
                        return Ack;
                    }
                    break;
                case 1:
                    m_lrc ^= b;
                    if (b == kEtx) {
                        m_state = 2;
                    } else if (m_length < kRoom) {
                        m_payload[m_length++] = b;
                    } else {
                        m_state = 0;  // overlong: dropped
                    }
                    break;
                default:
                    m_state = 0;
                    if ((m_lrc ^ b) == 0) {
                        *used = i + 1;
                        return FrameDone;
                    }
                    break;
            }
        }
        *used = n;
        return None;
    }
    const char* payload() const { return m_payload; }
    int length() const { return m_length; }

  private:
    static constexpr int kRoom = 8400;
    int m_state = 0;  // 0 outside a frame, 1 in the payload, 2 waiting for the LRC
    int m_length = 0;
    char m_lrc = 0;
    char m_payload[kRoom];
};

class TightTerminal {
  public:
    explicit TightTerminal(const char* address) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &local.sin_addr);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(m_listener, 4);
        socklen_t length = sizeof local;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        m_address = address;
        const std::string answer = UnitDataAnswer();
        m_reply[0] = kAck;
        m_replyLength = 1 + EncodeFrame(answer.data(), static_cast<int>(answer.size()), m_reply + 1);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~TightTerminal() {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
        if (m_connection >= 0) ::close(m_connection);
        ::close(m_listener);
        ::close(m_wake);
    }
    TightTerminal(const TightTerminal&) = delete;
    TightTerminal& operator=(const TightTerminal&) = delete;

    const std::string& address() const { return m_address; }
    int port() const { return m_port; }
    // True once a client is connected.
    bool Connected() const { return m_connected.load(); }

    // Writes one prepared frame to the connected client; false when there is none or it fails.
    bool SendFrame(const std::string& frame) {
        const int fd = m_connectionForSend.load();
        return fd >= 0 &&
               ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

  private:
    void Run() {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (m_connection >= 0) ::close(m_connection);
            m_connection = fd;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_connectionForSend.store(fd);
            m_connected.store(true);
            if (!Serve(fd)) return;
            m_connected.store(false);
            m_connectionForSend.store(-1);
        }
    }

    // Answers frames until the client goes (true) or the terminal stops (false).
    bool Serve(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return false;
            const ssize_t n = ::recv(fd, m_in, sizeof m_in, 0);
            if (n <= 0) return true;
            int at = 0;
            while (at < n) {
                int used = 0;
                const TightScanner::Result r = m_scanner.Scan(m_in + at, static_cast<int>(n) - at, &used);
                at += used;
                if (r != TightScanner::FrameDone) continue;
                const bool unitData =
                    m_scanner.length() >= 3 && std::memcmp(m_scanner.payload(), "07.", 3) == 0;
                if (unitData) {
                    ::send(fd, m_reply, static_cast<std::size_t>(m_replyLength), MSG_NOSIGNAL);
                } else {
                    ::send(fd, &kAck, 1, MSG_NOSIGNAL);
                }
            }
        }
    }

    int m_listener = -1;
    int m_connection = -1;
    int m_wake = -1;
    int m_port = 0;
    std::string m_address;
    std::atomic<int> m_connectionForSend{-1};
    std::atomic<bool> m_connected{false};
    char m_reply[8400];
    int m_replyLength = 0;
    char m_in[16384];
    TightScanner m_scanner;
    std::thread m_thread;
};

class BareClient {
  public:
    BareClient(const std::string& address, int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~BareClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Sends the frame and waits for the terminal's ACK.
    bool SendAndWaitAck(const std::string& frame) {
        if (!SendAll(frame.data(), frame.size())) return false;
        return WaitFor(false);
    }
    // Sends the frame, waits for the ACK and the answer frame, and acknowledges the answer.
    bool Exchange(const std::string& frame) {
        if (!SendAll(frame.data(), frame.size()) || !WaitFor(false) || !WaitFor(true)) return false;
        return SendAll(&kAck, 1);
    }
    // Waits for one frame (nothing is sent).
    bool ReceiveFrame() { return WaitFor(true); }

  private:
    bool SendAll(const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t sent = ::send(m_fd, data, n, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    // Reads until an ACK (frame false) or a complete frame (frame true); bytes read past it stay
    // for the next call.
    bool WaitFor(bool frame) {
        for (;;) {
            while (m_at < m_have) {
                int used = 0;
                const TightScanner::Result r = m_scanner.Scan(m_in + m_at, m_have - m_at, &used);
                m_at += used;
                if (r == (frame ? TightScanner::FrameDone : TightScanner::Ack)) return true;
            }
            const ssize_t n = ::recv(m_fd, m_in, sizeof m_in, 0);
            if (n <= 0) return false;
            m_at = 0;
            m_have = static_cast<int>(n);
        }
    }

    int m_fd = -1;
    char m_in[16384];
    int m_at = 0;
    int m_have = 0;
    TightScanner m_scanner;
};

}  // namespace zem_bench
