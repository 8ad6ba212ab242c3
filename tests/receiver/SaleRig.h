// A whole sale for the receiver's tests of what happens to it when the receiver quits or restarts
// its service: the terminal simulator on a pseudo-terminal, the gateway simulator over HTTPS, the
// engine's configuration that reaches it, and the sale's request as a page writes it.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "GatewayCertificates.h"
#include "GatewaySimulator.h"
#include "TerminalSales.h"
#include "TerminalSimulator.h"
#include "engine/EngineConfig.h"

namespace receiver_test {

struct SaleRig {
    static inline const zem_test_support::SaleCard kCard = {
        "4929806150417233", "%B4929806150417233^QUITTING/BUYER^2512101123456789?",
        "4929806150417233=25121011234567890", "QUITTING/BUYER",
        std::string(16, 'A') + "0000" + std::string(16, 'B')};
    static inline const std::string kApproval =
        "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-7</VNUNIQUEID></PAYMENTRESPONSE>";

    SaleRig() { zem_test_support::scriptTerminalBasics(terminal); }

    // The card's answers for a sale of that kind, each `customer` after its request.
    void scriptCard(zem_test_support::SaleKind kind, std::chrono::milliseconds customer) {
        zem_test_support::scriptTerminalCard(terminal, kind, kCard, customer);
    }
    // A swiped card that the customer presents only when presentSwipe() is called.
    void scriptCardOnCue() { terminal.addRule({.request = "23.", .prefix = true}); }
    void presentSwipe() { terminal.sendFrame("23.0" + kCard.track1 + "\x1C;" + kCard.track2 + "?"); }

    // The engine's configuration: the gateway's domain behind the simulator.
    EngineConfig engineConfig() const {
        EngineConfig config;
        const std::string port = std::to_string(gateway.port());
        config.gatewayDomain = "gateway.test:" + port;
        config.caFile = gatewayPair.authorityFile().string();
        config.resolve.push_back("sandbox.gateway.test:" + port + ":127.0.0.1");
        return config;
    }
    // The same as the lines of engine.conf.
    std::string engineConfigFile() const {
        const EngineConfig config = engineConfig();
        return "gatewayDomain = " + config.gatewayDomain + "\ncaFile = " + config.caFile +
               "\nresolve = " + config.resolve.front() + "\n";
    }

    // A sale as a page writes it; the receiver adds the saved terminal device. Each wait for the
    // terminal takes up to `entryTimeout` passes of 0.8 s.
    static std::string saleRequest(int postTimeoutSeconds = 10, int entryTimeout = 10) {
        return "processOnDemand|<VNTYPE>XML</VNTYPE><TRANSTYPE>SALE</TRANSTYPE><AMOUNT>12.34</AMOUNT>"
               "<VNUSER>merchant</VNUSER><VNPASS>pw</VNPASS><VNKEY>key-1</VNKEY><URL>sandbox</URL>"
               "<POSTTIMEOUT>" +
               std::to_string(postTimeoutSeconds) + "</POSTTIMEOUT><ENTRYTIMEOUT>" + std::to_string(entryTimeout) +
               "</ENTRYTIMEOUT>";
    }

    // The transaction type of each post the gateway received, in order.
    std::vector<std::string> postedTypes() const {
        std::vector<std::string> types;
        static const std::regex kType("<VNTRANSACTIONTYPE>([^<]*)</VNTRANSACTIONTYPE>");
        for (const zem_test_support::GatewaySimulator::Request& request : gateway.requests()) {
            std::smatch match;
            types.push_back(std::regex_search(request.body, match, kType) ? match[1].str() : "?");
        }
        return types;
    }

    // True once the terminal has received a frame that starts with `prefix`.
    bool terminalReceived(const std::string& prefix,
                          std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        return terminal.waitUntil(
            [&](const zem_test_support::TerminalSimulator::Record& record) {
                for (const std::string& frame : record.frames)
                    if (frame.rfind(prefix, 0) == 0) return true;
                return false;
            },
            bound);
    }

    zem_test_support::GatewayCertificates gatewayPair;
    zem_test_support::GatewaySimulator gateway{gatewayPair.serverCertificateFile().string(),
                                               gatewayPair.serverKeyFile().string()};
    zem_test_support::TerminalSimulator terminal{zem_test_support::TerminalSimulator::Pty{}};
};

}  // namespace receiver_test
