// gateway-simulator CERTIFICATE KEY [ADDRESS]: the test suite's gateway simulator as a program of
// its own: HTTPS with the PEM pair given, on ADDRESS (127.0.0.1 when not given) and a port the
// system picks, answering every post with an approval. Prints "listening on ADDRESS:PORT" once it
// listens; when stopped (zem_tools::StopSignals), every request it got, its body one element a
// line.
#include <cstdio>
#include <exception>
#include <string>

#include "GatewaySimulator.h"
#include "ToolSupport.h"

namespace {

const char* const kApproval =
    "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>APPROVED</RESTEXT><AUTHCODE>WS0001</AUTHCODE>"
    "<VNUNIQUEID>WATCH-0001</VNUNIQUEID></PAYMENTRESPONSE>";

// The body with a line break between every two tags that meet ("><"): one element a line.
std::string oneElementALine(const std::string& body) {
    const std::string shown = zem_tools::readable(body);
    std::string lines = "    ";
    for (size_t i = 0; i < shown.size(); ++i) {
        lines += shown[i];
        if (shown[i] == '>' && i + 1 < shown.size() && shown[i + 1] == '<') lines += "\n    ";
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: gateway-simulator CERTIFICATE KEY [ADDRESS]\n");
        return 2;
    }
    const zem_tools::StopSignals stop;
    try {
        zem_test_support::GatewaySimulator gateway(argv[1], argv[2], argc == 4 ? argv[3] : "127.0.0.1");
        gateway.setDefaultReply({200, kApproval});
        zem_tools::say("listening on " + gateway.address() + ":" + std::to_string(gateway.port()));
        stop.wait();
        const auto requests = gateway.requests();
        zem_tools::say("The gateway was sent " + zem_tools::counted(requests.size(), "request") + ":");
        for (const auto& request : requests) {
            zem_tools::say("  " + request.method + " https://" + request.host + request.target + " (" +
                           request.contentType + ")");
            zem_tools::say(oneElementALine(request.body));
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
