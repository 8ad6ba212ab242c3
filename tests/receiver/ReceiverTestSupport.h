// Fixtures of the receiver's tests: a temporary folder, a log capture, a fake payment engine with a
// latch, and the whole service stack over them.
#pragma once

#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestCertificates.h"
#include "common/Logger.h"
#include "receiver/requests/EngineExecutor.h"
#include "receiver/requests/PaymentEngine.h"
#include "receiver/requests/VarnelRequest.h"
#include "receiver/service/WebSocketService.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/settings/ConfigPaths.h"
#include "receiver/settings/OriginsSetting.h"
#include "receiver/settings/UserDefaults.h"

// How a failed expectation shows an origins setting.
inline void PrintTo(const OriginsSetting& setting, std::ostream* out) {
    static const char* const kinds[] = {"absent", "listed", "notAList", "unreadable", "misspelled"};
    *out << kinds[static_cast<int>(setting.kind())];
    if (setting.kind() == OriginsSetting::Kind::listed) {
        *out << " {";
        for (const std::string& origin : setting.origins()) *out << " \"" << origin << "\"";
        *out << " }";
    }
    if (setting.kind() == OriginsSetting::Kind::unreadable) *out << " " << setting.settingsFile();
}

namespace receiver_test {

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "receiver-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Every log line of the test, debug lines included, into memory; the previous sink and threshold
// come back afterwards.
class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<MemoryLogSink>()), threshold_(Logger::threshold()) {
        previous_ = Logger::setSink(sink_);
        Logger::setThreshold(LogLevel::Debug);
    }
    ~LogCapture() {
        Logger::setSink(previous_);
        Logger::setThreshold(threshold_);
    }
    MemoryLogSink& operator*() { return *sink_; }
    MemoryLogSink* operator->() { return sink_.get(); }

  private:
    std::shared_ptr<MemoryLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
    LogLevel threshold_;
};

// Counts the files renamed into a folder from its creation on: a whole-file write ends with one
// such rename. The kernel queues each event as it happens, so a count taken after a call returns
// holds every rename the call made. It merges an event equal to the one queued last, so the
// renames away from the (differently named) temporary files are watched too: they keep two
// renames onto the same name apart.
class RenameWatch {
  public:
    explicit RenameWatch(const std::filesystem::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify on " + folder.string());
    }
    ~RenameWatch() { close(fd_); }
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;

    // The renames onto `name` since the last call.
    size_t renamesOnto(const std::string& name) {
        size_t renames = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_MOVED_TO) && event->len && name == event->name) ++renames;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return renames;
    }

  private:
    int fd_;
};

// Waits, in small steps up to a bound, until `condition` holds; the bound only keeps a broken test
// from hanging and is never what the test checks.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The reply of the fake engine: the payload inside an approval.
inline std::string approvalFor(const std::string& payload) {
    return "<PAYMENTRESPONSE><RESULT>APPROVED</RESULT><ECHO>" + payload + "</ECHO></PAYMENTRESPONSE>";
}

// A payment engine that answers at once (or when released), records every call and the peak number
// of calls running at the same time.
class FakeEngineFactory : public PaymentEngineFactory {
  public:
    using Behaviour = std::function<std::optional<std::string>(const std::string& payload)>;

    explicit FakeEngineFactory(Behaviour behaviour =
                                   [](const std::string& payload) { return approvalFor(payload); })
        : behaviour_(std::move(behaviour)) {}
    ~FakeEngineFactory() override { release(); }

    std::shared_ptr<PaymentEngine> makeEngine() override { return std::make_shared<Engine>(*this); }
    std::shared_ptr<PaymentEngine> sdkEngine() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hasSdkEngine_) return nullptr;
        return std::make_shared<Engine>(*this);
    }

    void setBehaviour(Behaviour behaviour) {
        std::lock_guard<std::mutex> lock(mutex_);
        behaviour_ = std::move(behaviour);
    }
    void setHasSdkEngine(bool has) {
        std::lock_guard<std::mutex> lock(mutex_);
        hasSdkEngine_ = has;
    }
    // From now on every ProcessOnDemand waits until release().
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` ProcessOnDemand calls have started.
    bool waitStarted(size_t count, std::chrono::milliseconds bound = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return started_ >= count; });
    }

    // The running request's stop, as the payment engine reads it: a behaviour calls post() where
    // the engine would post a sale (false: stopped before its post).
    bool post() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !runningStop_ || runningStop_->enterPost();
    }
    // Waits until the receiver has asked to stop a running request.
    bool waitStopAsked(std::chrono::milliseconds bound = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return stoppedRequests_ > 0; });
    }
    // The requests the receiver asked to stop while they ran.
    size_t stoppedRequests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stoppedRequests_;
    }
    // How long a request that has posted may still run (postedRequestWait); the engine's default
    // until set.
    void setPostedWait(std::chrono::milliseconds wait) {
        std::lock_guard<std::mutex> lock(mutex_);
        postedWait_ = wait;
    }
    std::chrono::milliseconds postedRequestWait(const std::string&) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return postedWait_;
    }

    // Every call in order: the payloads of ProcessOnDemand, "Disconnect" and "ShutdownSDK".
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> payloads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }
    size_t peakConcurrency() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return peak_;
    }

  private:
    class Engine : public PaymentEngine {
      public:
        explicit Engine(FakeEngineFactory& owner) : owner_(owner) {}
        std::optional<std::string> ProcessOnDemand(const std::string& payload, RequestStop& stop) override {
            return owner_.process(payload, stop);
        }
        std::string Delterix_Disconnect() override {
            owner_.record("Disconnect");
            return "[Disconnect][SUCCESS]";
        }
        std::string Delterix_ShutdownSDK() override {
            owner_.record("ShutdownSDK");
            return "[ShutdownSDK][SUCCESS]";
        }

      private:
        FakeEngineFactory& owner_;
    };

    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }

    std::optional<std::string> process(const std::string& payload, RequestStop& stop) {
        // Counts the stop once, on the thread that asks it.
        const std::stop_callback counted(stop.token(), [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stoppedRequests_;
            changed_.notify_all();
        });
        Behaviour behaviour;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            calls_.push_back(payload);
            payloads_.push_back(payload);
            ++started_;
            peak_ = std::max(peak_, ++running_);
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            behaviour = behaviour_;
            runningStop_ = &stop;
        }
        struct Leave {
            FakeEngineFactory& owner;
            ~Leave() {
                std::lock_guard<std::mutex> lock(owner.mutex_);
                --owner.running_;
                owner.runningStop_ = nullptr;
            }
        } leave{*this};
        return behaviour(payload);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Behaviour behaviour_;
    RequestStop* runningStop_ = nullptr;
    size_t stoppedRequests_ = 0;
    std::chrono::milliseconds postedWait_ = postedWaitFor(kDefaultPostTimeout);
    bool held_ = false;
    bool hasSdkEngine_ = false;
    size_t started_ = 0;
    size_t running_ = 0;
    size_t peak_ = 0;
    std::vector<std::string> calls_;
    std::vector<std::string> payloads_;
};

// The lines a service writes for its text messages.
class EchoLines {
  public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A service for tests: bound to 127.0.0.1, the secure port 0 (so start(0) decides on TLS), the TLS
// pair in `folder`/tls, the message lines into `echo`.
inline WebSocketService::Options loopbackServiceOptions(const std::filesystem::path& folder,
                                                        EchoLines& echo) {
    WebSocketService::Options o;
    o.bindAddress = "127.0.0.1";
    o.securePort = 0;
    o.certificateFolder = folder / "tls";
    o.settingsFile = folder / "VarnelReceiver.plist";
    o.echoLine = echo.sink();
    return o;
}

// The receiver over a fake engine and settings in a temporary folder: settings, engine worker,
// request handling and the WebSocket service (bound to 127.0.0.1; the secure port is 0 unless
// the options say otherwise, so start(0) decides on TLS).
struct ReceiverStack {
    explicit ReceiverStack(size_t queueLimit = EngineExecutor::kDefaultQueueLimit,
                           std::function<void(WebSocketService::Options&)> adjust = {})
        : executor(engines, queueLimit), request(config, executor), service(request, options(adjust)) {}
    ~ReceiverStack() {
        // A request still held would keep stop waiting for it.
        engines.release();
        service.stop();
    }

    WebSocketService::Options options(const std::function<void(WebSocketService::Options&)>& adjust) {
        WebSocketService::Options o = loopbackServiceOptions(folder.path(), echo);
        if (adjust) adjust(o);
        return o;
    }

    TempFolder folder;
    UserDefaults defaults{folder / "VarnelReceiver.plist"};
    AppConfig config{defaults};
    FakeEngineFactory engines;
    EngineExecutor executor;
    VarnelRequest request;
    EchoLines echo;
    WebSocketService service;
};

// Certificates that browsers refuse for their dates, or soon will: one that expired (valid from
// 2020-01-01 00:00:00 UTC to 2022-04-05 12:00:00 UTC), one not valid yet (from 2090-01-01
// 00:00:00 UTC to 2092-04-05 12:00:00 UTC), and one that ends a minute short of 20 days from now.
inline const zem_test_support::CertificateValidity kExpiredCertificate{1577836800, 1649160000};
inline const zem_test_support::CertificateValidity kFutureCertificate{3786912000, 3858235200};
inline zem_test_support::CertificateValidity twentyDaysLeft() {
    return zem_test_support::CertificateValidity::fromNow(-3600, 20L * 24 * 3600 - 60);
}

// A time as the receiver names a certificate's dates.
inline std::string utcText(std::time_t time) {
    tm fields{};
    gmtime_r(&time, &fields);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
    return text;
}

// Writes a TLS pair for 127.0.0.1 and localhost, valid as given, into `folder` (its certificate
// signed by `authority`).
inline void writeTlsPair(const std::filesystem::path& folder,
                         const zem_test_support::CertificateValidity& validity,
                         const zem_test_support::TestCertificateAuthority& authority =
                             zem_test_support::TestCertificateAuthority()) {
    const auto pair = authority.issueServerPair({"127.0.0.1", "localhost"}, validity);
    zem_test_support::writeTextFile(folder / kCertificateFileName, pair.certificatePem, 0644);
    zem_test_support::writeTextFile(folder / kPrivateKeyFileName, pair.keyPem, 0600);
}

// "processOnDemand|" and a payload.
inline std::string requestText(const std::string& payload) {
    return std::string("processOnDemand|") + payload;
}

}  // namespace receiver_test
