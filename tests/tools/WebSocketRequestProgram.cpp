// websocket-request [--ca FILE] [--origin ORIGIN] [--wait SECONDS] URL TEXT: does what a page does
// with one request: opens a WebSocket to URL (ws://HOST:PORT/PATH, or wss:// verifying the server
// against the PEM certificates of FILE), sends TEXT as one text message and prints the first
// message that comes back. Waits at most SECONDS (120 when not given) for each step. Exit status 0
// with a reply, 1 without one (the reason on standard error), 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <regex>
#include <string>

#include "WebSocketTestClient.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: websocket-request [--ca FILE] [--origin ORIGIN] [--wait SECONDS] URL TEXT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zem_test_support::WebSocketTestClient::Options options;
    options.timeout = std::chrono::seconds(120);
    int at = 1;
    for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
        const std::string option = argv[at];
        const std::string value = argv[at + 1];
        if (option == "--ca") {
            options.caFile = value;
        } else if (option == "--origin") {
            options.origin = value;
        } else if (option == "--wait") {
            const int seconds = std::atoi(value.c_str());
            if (seconds < 1) return usage();
            options.timeout = std::chrono::seconds(seconds);
        } else {
            return usage();
        }
    }
    if (argc - at != 2) return usage();
    static const std::regex kUrl(R"((wss?)://([0-9.]+):([0-9]{1,5})(/.*)?)");
    std::smatch url;
    const std::string urlText = argv[at];
    if (!std::regex_match(urlText, url, kUrl) || std::stoi(url[3]) > 65535) {
        std::fprintf(stderr,
                     "websocket-request: not a ws:// or wss:// URL with an IPv4 address and a port: %s\n",
                     urlText.c_str());
        return 2;
    }
    options.tls = url[1] == "wss";
    options.host = url[2];
    options.port = static_cast<unsigned short>(std::stoi(url[3]));
    if (url[4].matched) options.target = url[4];
    try {
        zem_test_support::WebSocketTestClient client(options);
        client.sendText(argv[at + 1]);
        const zem_test_support::WebSocketTestClient::Received reply = client.receive();
        using Kind = zem_test_support::WebSocketTestClient::Received::Kind;
        if (reply.kind != Kind::text) {
            std::fprintf(stderr, "websocket-request: no reply: %s\n",
                         reply.kind == Kind::closed
                             ? ("closed with " + std::to_string(reply.closeCode)).c_str()
                         : reply.kind == Kind::timedOut ? "none came in time"
                                                        : reply.data.c_str());
            return 1;
        }
        std::printf("%s\n", reply.data.c_str());
        client.close();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "websocket-request: %s\n", error.what());
        return 1;
    }
}
