// terminal-simulator [--live] ADDRESS [PORT]: the test suite's terminal simulator as a program of
// its own, listening on ADDRESS (127.0.0.N) and PORT (12000, where the payment engine reaches a
// terminal over TCP, when not given), scripted to read a swiped card at every card read. Prints
// "listening on ADDRESS:PORT" once it listens; when stopped (zem_tools::StopSignals), every message
// the terminal was sent, with the message's name. With --live it prints each message as it
// arrives instead, on a line that starts "terminal: ".
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "TerminalSales.h"
#include "TerminalSimulator.h"
#include "ToolSupport.h"

namespace {

// The terminal's message names by number, from the SDK's catalogue (the ids 0 to 99 are the
// message numbers).
const std::map<int, std::string>& messageNames() {
    static const std::map<int, std::string> names = {
#define ZEM_SDK_MESSAGE(id, name) {id, #name},
#include "ZEM_SDK_Catalogue.def"
    };
    return names;
}

// "M23_CARD_READ  23.<text>": the name of the message a frame carries, then the frame.
std::string describe(const std::string& frame) {
    std::string name = "?";
    if (frame.size() >= 3 && frame[2] == '.' && std::isdigit(static_cast<unsigned char>(frame[0])) &&
        std::isdigit(static_cast<unsigned char>(frame[1]))) {
        const auto found = messageNames().find(std::stoi(frame.substr(0, 2)));
        if (found != messageNames().end()) name = found->second;
    }
    name.resize(std::max<size_t>(name.size(), 26), ' ');
    return name + " " + zem_tools::readable(frame);
}

}  // namespace

int main(int argc, char** argv) {
    const bool live = argc > 1 && std::string(argv[1]) == "--live";
    const int first = live ? 2 : 1;
    if (argc - first < 1 || argc - first > 2) {
        std::fprintf(stderr, "usage: terminal-simulator [--live] ADDRESS [PORT]\n");
        return 2;
    }
    const zem_tools::StopSignals stop;
    const std::string address = argv[first];
    const int port = argc - first == 2 ? std::atoi(argv[first + 1]) : 12000;
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "terminal-simulator: no port: %s\n", argv[first + 1]);
        return 2;
    }
    try {
        zem_test_support::TerminalSimulator terminal{
            zem_test_support::TerminalSimulator::Tcp{address, static_cast<std::uint16_t>(port)}};
        zem_test_support::scriptTerminalBasics(terminal);
        const zem_test_support::SaleCard card = {"4929806150417233",
                                                 "%B4929806150417233^WATCHING/A SALE^3012101123456789?",
                                                 "4929806150417233=30121011234567890", "WATCHING/A SALE",
                                                 std::string(16, 'A') + "0000" + std::string(16, 'B')};
        zem_test_support::scriptTerminalCard(terminal, zem_test_support::SaleKind::Swipe, card);
        zem_tools::say("listening on " + terminal.address() + ":" + std::to_string(terminal.port()));
        if (live) {
            size_t shown = 0;
            zem_tools::showUntilStopped(stop, [&](std::chrono::milliseconds wait) {
                terminal.waitForFrames(shown + 1, wait);
                const std::vector<std::string> frames = terminal.record().frames;
                for (; shown < frames.size(); ++shown) zem_tools::say("terminal: " + describe(frames[shown]));
            });
            return 0;
        }
        stop.wait();
        const zem_test_support::TerminalSimulator::Record record = terminal.record();
        zem_tools::say("The terminal was sent " + zem_tools::counted(record.frames.size(), "message") + ":");
        for (const std::string& frame : record.frames) zem_tools::say("  " + describe(frame));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "terminal-simulator: %s\n", error.what());
        return 1;
    }
}
