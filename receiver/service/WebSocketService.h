// The local server through which a merchant's web page reaches the payment engine: one TCP port
// on all IPv4 addresses, HTTP/1.1 upgrades to WebSocket, TLS when the port is the secure port and
// the per-installation PEM pair loads, one WebSocketConnection per open connection.
//
// start, restart and stop are called from any thread but the event loop's, one at a time (a lock
// holds a second call until the first has returned); the loop runs on a thread of its own from start
// to stop. Save uses changeInBackground, which runs restart or stop on a thread of the service's
// own: the user interface's thread never waits for a running request. The service reads no
// settings: the caller passes the port and the allowed origins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "receiver/requests/EngineExecutor.h"
#include "receiver/service/AllowedOrigins.h"
#include "receiver/service/ConnectionList.h"
#include "receiver/service/ServerCertificate.h"

class EventLoop;
class Listener;
class VarnelRequest;

class WebSocketService {
  public:
    struct Options {
        // Address the listening socket binds to.
        std::string bindAddress = "0.0.0.0";
        // Only this port uses TLS (when the PEM pair loads).
        int securePort = 7778;
        // Folder of "certificate.pem" and "privatekey.pem".
        std::filesystem::path certificateFolder;
        // The settings file that holds AllowedOrigins, as the warning of an absent setting names it.
        std::filesystem::path settingsFile;
        // Where each text message's line goes; when empty, standard output, a line at a time through
        // its writer, which never holds the caller (LineWriter).
        std::function<void(const std::string&)> echoLine;
        // How long stop waits for the close frames to go out before it ends the loop.
        std::chrono::milliseconds closeWait{1000};
        // How long stop waits for a running request of a connection to end and its reply to go
        // out: within what a session's end allows (90 s pass before a SIGTERM becomes SIGKILL).
        std::chrono::milliseconds requestWait{kRequestWait};
        // How long stop waits on for a running request that it has stopped before its post, before
        // it answers that request's page without it.
        std::chrono::milliseconds stoppedRequestWait{EngineExecutor::kStoppedRequestWait};
        // Sockets held at most (accepted, upgrading or upgraded); 0: what the descriptor limit leaves
        // beside the engine's reserve (connectionLimitForThisProcess). One remote address holds at
        // most half of them (connectionLimitPerAddress).
        size_t connectionLimit = 0;
    };

    static constexpr std::chrono::milliseconds kRequestWait{60000};

    WebSocketService(VarnelRequest& request, Options options);
    // Stops a running server.
    ~WebSocketService();
    WebSocketService(const WebSocketService&) = delete;
    WebSocketService& operator=(const WebSocketService&) = delete;

    // Stops a running server, then creates the loop, decides on TLS, binds and listens. Logs "Started
    // WebSocket server on port: %s" and then the scheme served, "Serving wss:// (TLS)" or "Serving
    // ws:// (no TLS): " with the reason (and, for a missing or broken pair, the command that makes
    // one); or "Failed binding to port: %s" and returns the error (a port outside
    // 0...65535 is invalid_argument). Logs a warning when every origin is accepted (naming
    // settingsFile), and an error naming the file and the reason when the PEM pair (or one of its
    // files) exists and does not load; the port then serves plain WebSocket. A certificate that
    // browsers refuse for its dates (expired, not yet valid) is served all the same, and the line
    // after the start line says so at error level, with its dates and the remedy; one that ends
    // within CertificateDates::kWarningDays, at warning level.
    std::error_code start(int port);
    // Keeps a running server bound to `port` as it is (TLS choice and connections too); else stops
    // and starts.
    std::error_code restart(int port);
    // Stops accepting and takes no new request: a text that arrives starts none, and requests that
    // wait for the engine end unrun; both are answered "RECEIVER STOPPING". Waits, up to
    // requestWait, for the running request of a connection to end and its reply to be queued; one
    // that has not ended by then is stopped before its sale reaches the gateway
    // (EngineExecutor::stopBeforePost) unless it was already posted. A stopped one ends at once
    // with the engine's failure reply "RECEIVER STOPPING"; it is waited for up to
    // stoppedRequestWait, then answered so without it. A posted one is waited for on to its end
    // (its waits for the terminal are cut short), so its reply is queued too, up to the time-outs
    // of the posts it may still make (EngineExecutor::postedRequestEnd). Then sends every
    // open connection the going-away close (1001) after its queued replies and waits, up to
    // closeWait, for the closes; then ends the loop. Does nothing when no server runs.
    void stop();

    // Runs restart(*port), or stop() when there is no port, on the service's own thread, after any
    // such change still running or queued, and returns at once. `done` runs on that thread with
    // restart's result (none for a stop).
    void changeInBackground(std::optional<int> port, std::function<void(std::error_code)> done);
    // stop() for the application's end: a change queued by changeInBackground that has not begun
    // is dropped, one that runs is let end first, and none runs after.
    void stopForGood();

    // Origins whose pages may open a WebSocket (AllowedOrigins.h): no setting accepts every upgrade,
    // a list only the pages it names. Logs an error line for each problem of the setting. Applies to
    // upgrades from now on.
    void setAllowedOrigins(const OriginsSetting& setting);
    // A list, or nothing for a setting that is not a list of texts (which refuses every upgrade).
    void setAllowedOrigins(std::optional<std::vector<std::string>> origins) {
        setAllowedOrigins(origins ? OriginsSetting::listed(std::move(*origins)) : OriginsSetting::notAList());
    }
    void setAllowedOrigins(std::vector<std::string> origins) {
        setAllowedOrigins(OriginsSetting::listed(std::move(origins)));
    }

    // Why the running server serves plain WebSocket on the secure port, where pages connect with
    // wss://: no TLS pair in the folder, or a pair that does not load.
    struct PlainOnSecurePort {
        std::filesystem::path folder;  // of the TLS pair
        std::string problem;           // the file at fault and why; empty when there is no pair
    };
    // The certificate that the running server presents on the secure port.
    struct ServedCertificate {
        std::filesystem::path folder;  // of the TLS pair
        CertificateDates dates;
    };

    bool isRunning() const;
    // The port the running server is bound to (0 when none runs).
    unsigned short boundPort() const;
    bool isSecure() const;
    // Nothing when no server runs, or it serves TLS, or it runs on another port than the secure one.
    std::optional<PlainOnSecurePort> plainOnSecurePort() const;
    // Nothing when no server runs or it serves plain WebSocket.
    std::optional<ServedCertificate> servedCertificate() const;
    // The only port that serves TLS.
    int securePort() const { return options_.securePort; }
    size_t connectionCount() const { return connections_.size(); }
    // The most sockets the running server holds (0 when none runs).
    size_t connectionLimit() const;

  private:
    // start, stop (control_ held).
    std::error_code startLocked(int port);
    void stopLocked();
    // The wait of stop for the running request (above).
    void awaitRunningRequest();
    void runBackground();

    VarnelRequest& request_;
    Options options_;
    AllowedOrigins origins_;
    ConnectionList connections_;

    // Held through each start, restart and stop; only its holder touches loop_, and changes the
    // three fields below.
    std::mutex control_;
    std::shared_ptr<EventLoop> loop_;
    // Guards the fields below for the readers that do not hold control_ (isRunning, boundPort, ...).
    mutable std::mutex state_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<ServiceContext> context_;  // of the running server
    bool secure_ = false;
    std::optional<PlainOnSecurePort> plainOnSecurePort_;
    std::optional<ServedCertificate> servedCertificate_;

    std::mutex backgroundMutex_;
    std::condition_variable backgroundWake_;
    std::deque<std::function<void()>> background_;
    bool backgroundClosed_ = false;
    std::thread backgroundThread_;  // started by the first changeInBackground
};
