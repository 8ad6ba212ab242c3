// A Bluetooth LE dongle speaking BGAPI on a pseudo-terminal, with one terminal in reach: the code
// under test opens the slave path as the dongle's serial line; a thread on the master parses its
// commands and answers with scripted responses and events (boot after a reset and a reopened line,
// scan responses, connection status, the GATT service and characteristics found, procedure
// completed, attribute values, disconnection). The test can make it stay silent, refuse the
// connection, advertise differently, ask for a passkey, and send packets of its own.
//
// Written from the protocol as the link library uses it; byte layouts are spelled out here, not
// taken from the library's codec.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PtyPair.h"

namespace zem_test_support {

class BgapiDongle {
  public:
    using Uuid = std::array<uint8_t, 16>;  // most significant byte first

    struct Terminal {
        std::string name = "TSI Terminal 7";
        std::array<uint8_t, 6> address{0x55, 0x44, 0x33, 0x22, 0x11, 0x00};  // 00:11:22:33:44:55
        Uuid service{};
        Uuid request{};
        Uuid heartbeat{};
        Uuid response{};
    };

    enum class Advertising { CompleteName, ShortenedNameOnly, NameRunsPastTheData };

    // The terminal's attribute handles.
    static constexpr uint16_t kServiceStart = 0x0010, kServiceEnd = 0x001F;
    static constexpr uint16_t kRequest = 0x0012, kHeartbeat = 0x0014, kHeartbeatConfig = 0x0015;
    static constexpr uint16_t kResponse = 0x0017, kResponseConfig = 0x0018;

    explicit BgapiDongle(Terminal terminal);
    ~BgapiDongle();
    BgapiDongle(const BgapiDongle&) = delete;
    BgapiDongle& operator=(const BgapiDongle&) = delete;

    bool ok() const { return pty_.ok(); }
    const std::string& path() const { return pty_.slavePath(); }

    // Faults and variations.
    void setSilent(bool silent);
    void refuseConnect(bool refuse);
    void advertise(Advertising how);
    void requestPasskey(bool request);
    // The terminal's own service is not among the services found.
    void hideService(bool hide);

    // Unprompted packets.
    void indicate(const std::string& value) { sendAttributeValue(kResponse, 2, value); }
    void notifyHeartbeat(const std::string& value) { sendAttributeValue(kHeartbeat, 1, value); }
    void readBlob(const std::string& value) { sendAttributeValue(kResponse, 4, value); }
    // An attribute value whose array length byte says `declaredLength` (default: the true length).
    void sendAttributeValue(uint16_t handle, uint8_t type, const std::string& value,
                            std::optional<uint8_t> declaredLength = std::nullopt);
    void disconnectTerminal();
    // Bytes as they are, one at a time with `pauseMs` between them, on a thread of their own; ends
    // with the dongle or stopTrickle(). Returns at once.
    void trickle(const std::string& bytes, int pauseMs);
    void stopTrickle();
    size_t trickled() const { return trickled_; }

    struct Command {
        uint8_t classId;
        uint8_t id;
        std::string payload;
    };
    std::vector<Command> commands() const;
    std::vector<Command> commands(uint8_t classId, uint8_t id) const;
    void clearCommands();
    // What the terminal received on its request characteristic: short writes, and long writes
    // joined at their execution.
    std::vector<std::string> terminalWrites() const;
    bool waitForTerminalWrites(size_t count, int timeoutMs = 5000) const;
    std::optional<uint32_t> passkeyEntered() const;

  private:
    void run();
    void handle(uint8_t classId, uint8_t id, const std::string& payload);
    // Writes one packet to the line: event or response, class, id, payload.
    void send(bool event, uint8_t classId, uint8_t id, const std::string& payload);
    void procedureCompleted(uint16_t handle);

    PtyPair pty_;
    Terminal terminal_;
    std::atomic<bool> stop_{false};
    std::mutex sendLock_;  // one packet at a time on the line
    mutable std::mutex lock_;  // the script and the records
    mutable std::condition_variable changed_;
    bool silent_ = false;
    bool refuse_ = false;
    bool askPasskey_ = false;
    bool hideService_ = false;
    bool connected_ = false;  // a connection to the terminal is up
    Advertising advertising_ = Advertising::CompleteName;
    bool bootPending_ = false;
    std::vector<Command> commands_;
    std::vector<std::string> terminalWrites_;
    std::map<uint16_t, std::string> prepared_;
    std::optional<uint32_t> passkey_;
    std::thread thread_;
    std::atomic<bool> stopTrickle_{false};
    std::atomic<size_t> trickled_{0};
    std::thread trickler_;
};

}  // namespace zem_test_support
