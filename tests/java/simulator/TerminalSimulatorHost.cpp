// The terminal simulator for tests written in Java: listens on 127.0.0.1 and an ephemeral port,
// prints "PORT <n>", then takes one command per line on standard input and answers each with "OK"
// or "ERROR <reason>":
//     answer <request>\t<answer>[\t<answer>...]   answer frames whose payload is <request>
//     drop-on <request>                           close the link, unanswered, on the next such request
//     send <payload>                              send an unsolicited frame
//     drop                                        close the link
//     wait-frames <n>                             wait until n valid frames have come in all
//                                                 (5 s at most: "ERROR timeout")
// Texts take \xNN escapes (FS is \x1c). Ends at the end of its input.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "TerminalSimulator.h"

namespace {

using zem_test_support::TerminalSimulator;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces each \xNN; false for a malformed escape.
bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (i + 3 >= in.size() || in[i + 1] != 'x') return false;
        const int hi = HexDigit(in[i + 2]);
        const int lo = HexDigit(in[i + 3]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return true;
}

std::vector<std::string> SplitTabs(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = text.find('\t', start);
        parts.push_back(text.substr(start, tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

std::string Run(TerminalSimulator& terminal, const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "answer") {
        std::vector<std::string> parts = SplitTabs(rest);
        for (std::string& part : parts) {
            std::string text;
            if (!Unescape(part, text)) return "ERROR bad escape";
            part = text;
        }
        const std::string request = parts.front();
        parts.erase(parts.begin());
        terminal.answer(request, parts);
        return "OK";
    }
    if (verb == "drop-on") {
        std::string request;
        if (!Unescape(rest, request)) return "ERROR bad escape";
        terminal.addRule({.request = request, .reaction = TerminalSimulator::Reaction::Drop, .times = 1});
        return "OK";
    }
    if (verb == "wait-frames") {
        std::size_t count = 0;
        try {
            count = std::stoul(rest);
        } catch (const std::exception&) {
            return "ERROR bad count";
        }
        return terminal.waitForFrames(count) ? "OK" : "ERROR timeout";
    }
    if (verb == "send") {
        std::string payload;
        if (!Unescape(rest, payload)) return "ERROR bad escape";
        terminal.sendFrame(payload);
        return "OK";
    }
    if (verb == "drop") {
        terminal.dropLink();
        return "OK";
    }
    return "ERROR unknown command";
}

}  // namespace

int main() {
    try {
        TerminalSimulator terminal{TerminalSimulator::Tcp{"127.0.0.1", 0}};
        std::cout << "PORT " << terminal.port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) std::cout << Run(terminal, line) << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "terminal simulator: %s\n", e.what());
        return 1;
    }
}
