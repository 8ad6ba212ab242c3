// gateway-simulator [--live] CERTIFICATE KEY [ADDRESS]: the test suite's gateway simulator as a
// program of its own: HTTPS with the PEM pair given, on ADDRESS (127.0.0.1 when not given) and a
// port the system picks, answering every post with an approval. Prints "listening on
// ADDRESS:PORT" once it listens; when stopped (zem_tools::StopSignals), every request it got, its
// body one element a line. With --live it prints each request as it arrives instead, on lines that
// start "gateway: ".
#include <cstdio>
#include <exception>
#include <string>

#include "GatewaySimulator.h"
#include "ToolSupport.h"

namespace {

const char* const kApproval =
    "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>APPROVED</RESTEXT><AUTHCODE>WS0001</AUTHCODE>"
    "<VNUNIQUEID>WATCH-0001</VNUNIQUEID></PAYMENTRESPONSE>";

// The body with a line break between every two tags that meet ("><"): one element a line, each
// line starting with `indent`.
std::string oneElementALine(const std::string& body, const std::string& indent) {
    const std::string shown = zem_tools::readable(body);
    std::string lines = indent;
    for (size_t i = 0; i < shown.size(); ++i) {
        lines += shown[i];
        if (shown[i] == '>' && i + 1 < shown.size() && shown[i + 1] == '<') lines += "\n" + indent;
    }
    return lines;
}

// "POST https://host/target (content type)".
std::string requestLine(const zem_test_support::GatewaySimulator::Request& request) {
    return request.method + " https://" + request.host + request.target + " (" + request.contentType + ")";
}

}  // namespace

int main(int argc, char** argv) {
    const bool live = argc > 1 && std::string(argv[1]) == "--live";
    const int first = live ? 2 : 1;
    if (argc - first < 2 || argc - first > 3) {
        std::fprintf(stderr, "usage: gateway-simulator [--live] CERTIFICATE KEY [ADDRESS]\n");
        return 2;
    }
    const zem_tools::StopSignals stop;
    try {
        zem_test_support::GatewaySimulator gateway(argv[first], argv[first + 1],
                                                   argc - first == 3 ? argv[first + 2] : "127.0.0.1");
        gateway.setDefaultReply({200, kApproval});
        zem_tools::say("listening on " + gateway.address() + ":" + std::to_string(gateway.port()));
        if (live) {
            size_t shown = 0;
            zem_tools::showUntilStopped(stop, [&](std::chrono::milliseconds wait) {
                gateway.waitForRequests(shown + 1, wait);
                const auto requests = gateway.requests();
                // Each request with its answer in one write, so no other program's line comes between.
                for (; shown < requests.size(); ++shown)
                    zem_tools::say("gateway: " + requestLine(requests[shown]) + "\n" +
                                   oneElementALine(requests[shown].body, "gateway:     ") +
                                   "\ngateway: answered with " + kApproval);
            });
            return 0;
        }
        stop.wait();
        const auto requests = gateway.requests();
        zem_tools::say("The gateway was sent " + zem_tools::counted(requests.size(), "request") + ":");
        for (const auto& request : requests) {
            zem_tools::say("  " + requestLine(request));
            zem_tools::say(oneElementALine(request.body, "    "));
        }
        if (!requests.empty()) {
            zem_tools::say(requests.size() == 1 ? "and answered with:" : "and answered each with:");
            zem_tools::say("    " + std::string(kApproval));
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gateway-simulator: %s\n", error.what());
        return 1;
    }
}
