/*
 * Plays the dongle's side of the line: a background thread reads the master end, cuts the bytes
 * into packets and answers each according to a script. The test's thread changes the script and
 * reads the records through members guarded by lock_, while sendLock_ keeps packets from the two
 * threads whole on the line. A reset is answered only once the line has hung up and come back, and
 * attribute commands need a connection made first. lock_ is not recursive, so it is released
 * before anything that takes it again.
 */
#include "BgapiDongle.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

// g++ 12 at -O2 warns, wrongly, on joining two short temporary strings with + (its bug 105329);
// the packets here are built that way.
#pragma GCC diagnostic ignored "-Wrestrict"

namespace zem_test_support {

namespace {

// Classes and ids of the messages the dongle answers.
constexpr uint8_t kSystem = 0, kAttclient = 4, kSm = 5, kGap = 6, kConnection = 3;

std::string U8(unsigned v) {
    return std::string(1, static_cast<char>(v & 0xFF));
}
// Low byte first: 0x0213 becomes the bytes 13 02.
std::string U16(unsigned v) {
    return U8(v) + U8(v >> 8);
}
// The length prefix is a single byte, so it can describe at most 255 bytes.
std::string Array(const std::string& bytes) {
    return U8(static_cast<unsigned>(bytes.size())) + bytes;
}
// A 128-bit UUID as it goes on the air: least significant byte first.
std::string OnAir(const BgapiDongle::Uuid& uuid) {
    return std::string(uuid.rbegin(), uuid.rend());
}
std::string Address(const std::array<uint8_t, 6>& address) {
    return std::string(address.begin(), address.end());
}
// Reads a low-byte-first number and needs at least i + 2 bytes in p. The casts matter where char
// is signed: a byte of 0xFF would otherwise widen to -1 and set the upper bits.
unsigned At16(const std::string& p, size_t i) {
    return static_cast<uint8_t>(p[i]) | static_cast<uint8_t>(p[i + 1]) << 8;
}

}  // namespace

// The thread starts in the body, not in the initialiser list, because run() uses members declared
// after thread_.
BgapiDongle::BgapiDongle(Terminal terminal) : terminal_(std::move(terminal)) {
    if (pty_.ok()) thread_ = std::thread([this] { run(); });
}

// Both threads write to pty_, so both are joined before the members go; destroying a joinable
// std::thread would also end the process. run() notices stop_ after its current pass, as its poll
// waits at most 10 ms.
BgapiDongle::~BgapiDongle() {
    stopTrickle();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void BgapiDongle::setSilent(bool silent) {
    std::lock_guard<std::mutex> guard(lock_);
    silent_ = silent;
}
void BgapiDongle::refuseConnect(bool refuse) {
    std::lock_guard<std::mutex> guard(lock_);
    refuse_ = refuse;
}
void BgapiDongle::advertise(Advertising how) {
    std::lock_guard<std::mutex> guard(lock_);
    advertising_ = how;
}
void BgapiDongle::requestPasskey(bool request) {
    std::lock_guard<std::mutex> guard(lock_);
    askPasskey_ = request;
}
void BgapiDongle::hideService(bool hide) {
    std::lock_guard<std::mutex> guard(lock_);
    hideService_ = hide;
}

std::vector<BgapiDongle::Command> BgapiDongle::commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

// Filters the copy that commands() takes under lock_, so lock_ must not be held by the caller.
std::vector<BgapiDongle::Command> BgapiDongle::commands(uint8_t classId, uint8_t id) const {
    std::vector<Command> found;
    for (const Command& c : commands())
        if (c.classId == classId && c.id == id) found.push_back(c);
    return found;
}

// Forgets the commands only; the terminal's writes and the passkey stay.
void BgapiDongle::clearCommands() {
    std::lock_guard<std::mutex> guard(lock_);
    commands_.clear();
}

std::vector<std::string> BgapiDongle::terminalWrites() const {
    std::lock_guard<std::mutex> guard(lock_);
    return terminalWrites_;
}

// Counts all writes since construction, so a second wait needs a higher count. Returns at once
// when enough are there already, and false when the time runs out first.
bool BgapiDongle::waitForTerminalWrites(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return terminalWrites_.size() >= count; });
}

std::optional<uint32_t> BgapiDongle::passkeyEntered() const {
    std::lock_guard<std::mutex> guard(lock_);
    return passkey_;
}

// The header is four bytes: the event bit with the top three bits of the payload length, the low
// eight bits, the class and the id. An event with 300 (0x12C) payload bytes starts 81 2C. The
// length has 11 bits, so a payload may have at most 2047 bytes.
void BgapiDongle::send(bool event, uint8_t classId, uint8_t id, const std::string& payload) {
    std::string packet;
    packet += static_cast<char>((event ? 0x80 : 0x00) | ((payload.size() >> 8) & 7));
    packet += static_cast<char>(payload.size() & 0xFF);
    packet += static_cast<char>(classId);
    packet += static_cast<char>(id);
    packet += payload;
    std::lock_guard<std::mutex> guard(sendLock_);
    pty_.writeMaster(packet);
}

// An earlier trickle is stopped and joined first, since assigning to a joinable thread would end
// the process, and only then is the stop flag lowered again. The thread holds its own copy of the
// bytes, so the caller's string may go.
void BgapiDongle::trickle(const std::string& bytes, int pauseMs) {
    stopTrickle();
    stopTrickle_ = false;
    trickled_ = 0;
    trickler_ = std::thread([this, bytes, pauseMs] {
        for (char c : bytes) {
            if (stopTrickle_) return;
            {
                // Locked for each byte, not for the whole run, so a packet from send() can fall
                // between two trickled bytes.
                std::lock_guard<std::mutex> guard(sendLock_);
                pty_.writeMaster(std::string_view(&c, 1));
            }
            ++trickled_;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    });
}

// May wait for one whole pause, as the flag is looked at only before each byte. Does nothing when
// no trickle was started.
void BgapiDongle::stopTrickle() {
    stopTrickle_ = true;
    if (trickler_.joinable()) trickler_.join();
}

void BgapiDongle::sendAttributeValue(uint16_t handle, uint8_t type, const std::string& value,
                                     std::optional<uint8_t> declaredLength) {
    // Only the inner array length can be made to lie; the packet header keeps the true size. A
    // 3-byte value declared as 10 travels in a payload of 1 + 2 + 1 + 1 + 3 = 8 bytes whose array
    // claims 10.
    send(true, kAttclient, 5,
         U8(0) + U16(handle) + U8(type) + U8(declaredLength ? *declaredLength : value.size()) + value);
}

void BgapiDongle::disconnectTerminal() {
    {
        // Cleared before the event goes out, so that a command sent in reply to the event is
        // already refused as not connected.
        std::lock_guard<std::mutex> guard(lock_);
        connected_ = false;
    }
    send(true, kConnection, 4, U8(0) + U16(0x0213));  // connection 0, supervision time-out
}

// Reports success (result 0) in every case. For handle 0x001F the payload is 00 00 00 1F 00.
void BgapiDongle::procedureCompleted(uint16_t handle) {
    send(true, kAttclient, 1, U8(0) + U16(0) + U16(handle));
}

void BgapiDongle::run() {
    std::string inbox;
    // lineUp is the state of the line now; sawHangUp stays true from the first hang-up on.
    bool lineUp = false;
    bool sawHangUp = false;
    while (!stop_) {
        // The 10 ms limit lets the loop see stop_ on a quiet line. An interrupted poll leaves
        // revents at 0 and simply leads to another pass.
        pollfd pfd{pty_.masterFd(), POLLIN, 0};
        const int ready = poll(&pfd, 1, 10);
        if (ready < 0 && errno != EINTR) return;
        if (pfd.revents & POLLHUP) {
            // No one has the line open: the device closed it (a reset) or has not opened it yet.
            lineUp = false;
            sawHangUp = true;
            // Half a packet from before the hang-up must not be joined to the first bytes after
            // it.
            inbox.clear();
            // poll returns at once while the hang-up lasts, so without this pause the loop would
            // spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!lineUp) {
            lineUp = true;
            bool boot;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // A boot event needs both a reset command and a hang-up seen. The request is used
                // up here, so one reset gives at most one boot event.
                boot = bootPending_ && sawHangUp;
                bootPending_ = false;
            }
            if (boot) {
                // After the line has settled: the device flushes its input when it opens the line.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                send(true, kSystem, 0, U16(1) + U16(3) + U16(0) + U16(100) + U16(6) + U8(1) + U8(1));
            }
        }
        if (!(pfd.revents & POLLIN)) continue;
        char buffer[512];
        const ssize_t n = read(pty_.masterFd(), buffer, sizeof buffer);
        if (n <= 0) continue;
        inbox.append(buffer, static_cast<size_t>(n));
        // One read may bring part of a packet or several. With a length field of 5 the packet
        // takes 9 bytes; until they are all there the rest waits in inbox for the next read.
        while (inbox.size() >= 4) {
            const size_t length = (static_cast<uint8_t>(inbox[0]) & 7) << 8 | static_cast<uint8_t>(inbox[1]);
            if (inbox.size() < 4 + length) break;
            const uint8_t classId = static_cast<uint8_t>(inbox[2]);
            const uint8_t id = static_cast<uint8_t>(inbox[3]);
            const std::string payload = inbox.substr(4, length);
            inbox.erase(0, 4 + length);
            handle(classId, id, payload);
        }
    }
}

void BgapiDongle::handle(uint8_t classId, uint8_t id, const std::string& p) {
    bool silent, refuse, askPasskey, hideService, connected;
    Advertising advertising;
    {
        // Records the command even when the dongle is silent, and copies the script so that the
        // whole answer follows one state of it. The lock ends with this block because branches
        // below take it again.
        std::lock_guard<std::mutex> guard(lock_);
        commands_.push_back({classId, id, p});
        changed_.notify_all();
        silent = silent_;
        refuse = refuse_;
        askPasskey = askPasskey_;
        hideService = hideService_;
        connected = connected_;
        advertising = advertising_;
    }
    // A reset received while silent is recorded but leads to no boot event.
    if (silent) return;
    const std::string ok = U16(0);
    const std::string connectionOk = U8(0) + U16(0);

    if (classId == kSystem && id == 0) {  // reset: the dongle reboots, no answer
        std::lock_guard<std::mutex> guard(lock_);
        bootPending_ = true;
        connected_ = false;
        return;
    }
    if (classId == kGap) {
        switch (id) {
            case 7:  // set_scan_parameters
            case 4:  // end_procedure
                return send(false, kGap, id, ok);
            case 2: {  // discover
                send(false, kGap, 2, ok);
                // Advertising data is a row of fields, each a length byte counting the type and
                // the data, then those two.
                const std::string flags = U8(2) + U8(0x01) + U8(0x06);
                const std::array<uint8_t, 6> other{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
                // Another device is reported first, so the code under test has to pick the
                // terminal out by its name.
                send(true, kGap, 0,
                     U8(0xC4) + U8(0) + Address(other) + U8(0) + U8(0xFF) +
                         Array(flags + U8(6) + U8(0x09) + "Other"));
                std::string name;
                // With the default 14-character name, the true field length is 15: one type byte
                // and the name. NameRunsPastTheData says 24 instead, 9 more than follow, while the
                // enclosing array still has its true length.
                switch (advertising) {
                    case Advertising::CompleteName: name = U8(terminal_.name.size() + 1) + U8(0x09) + terminal_.name; break;
                    case Advertising::ShortenedNameOnly:
                        name = U8(terminal_.name.size() + 1) + U8(0x08) + terminal_.name;
                        break;
                    case Advertising::NameRunsPastTheData:
                        name = U8(terminal_.name.size() + 10) + U8(0x09) + terminal_.name;
                        break;
                }
                return send(true, kGap, 0,
                            U8(0xD0) + U8(0) + Address(terminal_.address) + U8(0) + U8(0xFF) + Array(flags + name));
            }
            case 3: {  // connect_direct
                // An unknown address is accepted in the response, but no connection status
                // follows, as with a device out of reach.
                const bool reachable = p.size() >= 6 && p.substr(0, 6) == Address(terminal_.address);
                send(false, kGap, 3, (refuse ? U16(0x020C) : ok) + U8(0));
                if (refuse || !reachable) return;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    // Set before the status event: a test reacting to the event may call
                    // disconnectTerminal(), and its false must not be overwritten.
                    connected_ = true;
                }
                send(true, kConnection, 0,
                     U8(0) + U8(0x05) + Address(terminal_.address) + U8(0) + U16(6) + U16(100) + U16(0) + U8(0xFF));
                if (askPasskey) send(true, kSm, 3, U8(0));
                return;
            }
        }
        return;
    }
    if (classId == kSm) {
        switch (id) {
            case 1:  // set_bondable_mode
            case 3:  // set_parameters
                return send(false, kSm, id, "");
            case 2:  // delete_bonding
                return send(false, kSm, 2, ok);
            case 4:  // passkey_entry
                if (p.size() >= 5) {
                    std::lock_guard<std::mutex> guard(lock_);
                    // The passkey follows the first byte, low byte first: 40 E2 01 00 is 123456.
                    // The top byte is widened to unsigned before the shift, which could otherwise
                    // overflow int. A shorter payload leaves the earlier passkey in place.
                    passkey_ = static_cast<uint8_t>(p[1]) | static_cast<uint8_t>(p[2]) << 8 |
                               static_cast<uint8_t>(p[3]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(p[4])) << 24;
                }
                return send(false, kSm, 4, ok);
        }
        return;
    }
    if (classId != kAttclient) return;
    if (!connected) return send(false, kAttclient, id, U8(0) + U16(0x0186));  // not connected
    switch (id) {
        case 1:  // read_by_group_type
            send(false, kAttclient, 1, connectionOk);
            send(true, kAttclient, 2, U8(0) + U16(0x0001) + U16(0x0007) + Array(U16(0x1800)));
            // The generic access service is reported in either case, and the procedure completes,
            // so a hidden service looks like a finished search without a match.
            if (!hideService)
                send(true, kAttclient, 2, U8(0) + U16(kServiceStart) + U16(kServiceEnd) + Array(OnAir(terminal_.service)));
            return procedureCompleted(kServiceEnd);
        case 3:  // find_information
            send(false, kAttclient, 3, connectionOk);
            // Attributes come in handle order. 0x2803 marks a characteristic declaration and
            // 0x2902 a client configuration; these have 2-byte arrays, the terminal's own UUIDs
            // 16-byte ones.
            send(true, kAttclient, 4, U8(0) + U16(0x0011) + Array(U16(0x2803)));
            send(true, kAttclient, 4, U8(0) + U16(kRequest) + Array(OnAir(terminal_.request)));
            send(true, kAttclient, 4, U8(0) + U16(0x0013) + Array(U16(0x2803)));
            send(true, kAttclient, 4, U8(0) + U16(kHeartbeat) + Array(OnAir(terminal_.heartbeat)));
            send(true, kAttclient, 4, U8(0) + U16(kHeartbeatConfig) + Array(U16(0x2902)));
            send(true, kAttclient, 4, U8(0) + U16(0x0016) + Array(U16(0x2803)));
            send(true, kAttclient, 4, U8(0) + U16(kResponse) + Array(OnAir(terminal_.response)));
            send(true, kAttclient, 4, U8(0) + U16(kResponseConfig) + Array(U16(0x2902)));
            return procedureCompleted(kServiceEnd);
        case 4:  // read_by_handle
            send(false, kAttclient, 4, connectionOk);
            // The value event itself ends the read; no completion follows. The handle is echoed
            // from the command.
            return send(true, kAttclient, 5, U8(0) + U16(At16(p, 1)) + U8(0) + Array("TSI"));
        case 5: {  // attribute_write
            send(false, kAttclient, 5, connectionOk);
            // The payload is a connection byte, the handle, a length byte and the data from index
            // 4. Writes to other handles, such as the configuration ones, are completed but not
            // recorded as terminal writes.
            const unsigned handle = p.size() >= 4 ? At16(p, 1) : 0;
            if (handle == kRequest) {
                std::lock_guard<std::mutex> guard(lock_);
                terminalWrites_.push_back(p.substr(4));
                changed_.notify_all();
            }
            return procedureCompleted(handle);
        }
        case 9: {  // prepare_write
            send(false, kAttclient, 9, connectionOk);
            if (p.size() >= 6) {
                std::lock_guard<std::mutex> guard(lock_);
                // Here the offset is at index 3 and the data starts at index 6. A second piece
                // with the same offset replaces the first.
                prepared_[At16(p, 3)] = p.substr(6);
            }
            return procedureCompleted(kRequest);
        }
        case 10: {  // execute_write
            send(false, kAttclient, 10, connectionOk);
            {
                std::lock_guard<std::mutex> guard(lock_);
                std::string whole;
                // The map is sorted by offset, so pieces sent out of order still join correctly:
                // "CD" at 2 and then "AB" at 0 give "ABCD". The offsets only set the order.
                for (const auto& [offset, piece] : prepared_) whole += piece;
                prepared_.clear();
                terminalWrites_.push_back(whole);
                changed_.notify_all();
            }
            return procedureCompleted(kRequest);
        }
    }
}

}  // namespace zem_test_support
