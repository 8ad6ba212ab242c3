// The receiver's WebSocket service against a plain Beast echo server, in the same run:
//
// - RoundTrip: every client sends one request and waits for its reply; an iteration ends when all
//   replies are in. The receiver runs the whole path (echo line, masking, parse, setting
//   injection, engine worker, write queue) with an engine that answers at once; the echo server
//   sends each message straight back. 1 and 100 clients; the ratio of the times is printed. A third
//   server, the echo server with the receiver's hops to the engine worker and back, shows what
//   those hops cost apart from the rest of the receiver's path.
// - IdleConnections: 1000 upgraded connections held open by a helper process (this program
//   started with --idle-clients), and the server's heap in use per connection.
//
// The servers bind 127.0.0.1 on a port the system picks, run one event-loop thread, set TCP_NODELAY on
// accepted sockets and use the same WebSocket options (no TLS, no compression).
// Figures come from a Release build.
// Boost 1.74's coroutine header uses std::exchange without including <utility>: it comes first.
// clang-format off
#include <utility>
// clang-format on
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "WebSocketTestClient.h"
#include "common/Logger.h"
#include "receiver/requests/EngineExecutor.h"
#include "receiver/requests/PaymentEngine.h"
#include "receiver/requests/VarnelRequest.h"
#include "receiver/service/WebSocketService.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/settings/UserDefaults.h"

extern char** environ;

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int kIdleConnections = 1000;
const std::string kRequest =
    "processOnDemand|<REQUEST><VNTYPE>XML</VNTYPE><TRANSTYPE>SALE</TRANSTYPE><VNCLIENTID>1</VNCLIENTID>"
    "<VNKEY>k</VNKEY><VNUSER>u</VNUSER><VNPASS>p</VNPASS><AMOUNT>2.00</AMOUNT><URL>staging</URL></REQUEST>";
const std::string kReply =
    "<PAYMENTRESPONSE><RESULT>APPROVED</RESULT><RESTEXT>APPROVED</RESTEXT><AUTHCODE>123456</AUTHCODE>"
    "<VNUNIQUEID>1234567890</VNUNIQUEID></PAYMENTRESPONSE>";

void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Heap in use, all arenas: what the connections allocate, whether or not freed memory is reused.
double heapKiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

class DiscardSink : public LogSink {
  public:
    void write(const LogRecord&) override {}
};

class InstantEngineFactory : public PaymentEngineFactory {
    class Engine : public PaymentEngine {
      public:
        std::optional<std::string> ProcessOnDemand(const std::string&, RequestStop&) override { return kReply; }
        std::string Delterix_Disconnect() override { return ""; }
        std::string Delterix_ShutdownSDK() override { return ""; }
    };

  public:
    std::shared_ptr<PaymentEngine> makeEngine() override { return std::make_shared<Engine>(); }
    std::shared_ptr<PaymentEngine> sdkEngine() override { return nullptr; }
};

// The receiver with settings in a temporary folder; its echo lines go to /dev/null, written and
// flushed as they would be to standard output.
class Receiver {
  public:
    Receiver() : folder_(makeFolder()), defaults_(folder_ / "VarnelReceiver.plist"), config_(defaults_) {
        Logger::setSink(std::make_shared<DiscardSink>());
        null_ = std::fopen("/dev/null", "w");
        executor_ = std::make_unique<EngineExecutor>(engines_, 1000);
        request_ = std::make_unique<VarnelRequest>(config_, *executor_);
        WebSocketService::Options options;
        options.bindAddress = "127.0.0.1";
        options.securePort = -1;
        options.echoLine = [this](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), null_);
            std::fputc('\n', null_);
            std::fflush(null_);
        };
        service_ = std::make_unique<WebSocketService>(*request_, options);
        service_->start(0);
    }
    ~Receiver() {
        service_.reset();
        request_.reset();
        executor_.reset();
        std::fclose(null_);
        std::filesystem::remove_all(folder_);
    }
    unsigned short port() const { return service_->boundPort(); }
    size_t connections() const { return service_->connectionCount(); }

  private:
    static std::filesystem::path makeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "websocket-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        return pattern;
    }

    std::filesystem::path folder_;
    UserDefaults defaults_;
    AppConfig config_;
    InstantEngineFactory engines_;
    std::FILE* null_ = nullptr;
    std::unique_ptr<EngineExecutor> executor_;
    std::unique_ptr<VarnelRequest> request_;
    std::unique_ptr<WebSocketService> service_;
};

// Plain Beast servers with the receiver's stream options (its message limit and Beast's server
// timeouts, whose idle timer is rearmed on every read), one thread each. EchoServer sends each text
// message straight back. HopEchoServer adds the receiver's two thread hops and nothing else: each
// message goes to an engine worker (the receiver's EngineExecutor, with the engine that answers at
// once) and the reply is posted back to the loop and written. HopEchoServer only measures what the
// hops cost; the receiver never answers on its loop thread.
class BeastEchoServer {
  public:
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    size_t connections() const { return connections_.load(); }

  protected:
    explicit BeastEchoServer(bool throughWorker)
        : acceptor_(context_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
          executor_(throughWorker ? std::make_unique<EngineExecutor>(engines_, 1000) : nullptr) {
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~BeastEchoServer() {
        context_.stop();
        thread_.join();
        executor_.reset();  // before the loop goes: no reply is posted to a loop that is gone
    }

  private:
    struct Session : std::enable_shared_from_this<Session> {
        Session(tcp::socket socket, std::atomic<size_t>& count, EngineExecutor* executor)
            : ws(std::move(socket)), count(count), executor(executor) {}
        void run() {
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            ws.read_message_max(16384);
            ws.async_accept([self = shared_from_this()](beast::error_code error) {
                if (error) return;
                ++self->count;
                self->read();
            });
        }
        void read() {
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code error, size_t) {
                if (error) {
                    --self->count;
                    return;
                }
                if (!self->executor) {
                    self->ws.text(self->ws.got_text());
                    self->write(self->buffer.data());
                    return;
                }
                std::string text = beast::buffers_to_string(self->buffer.data());
                self->buffer.consume(self->buffer.size());
                self->executor->submitRequest(std::move(text), nullptr, [self](std::optional<std::string> reply) {
                    net::post(self->ws.get_executor(), [self, reply = reply.value_or("")]() mutable {
                        self->reply = std::move(reply);
                        self->ws.text(true);
                        self->write(net::buffer(self->reply));
                    });
                });
            });
        }
        template <class Buffers>
        void write(const Buffers& buffers) {
            ws.async_write(buffers, [self = shared_from_this()](beast::error_code error, size_t) {
                if (error) return;
                self->buffer.consume(self->buffer.size());
                self->read();
            });
        }
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
        std::string reply;
        std::atomic<size_t>& count;
        EngineExecutor* executor;  // null: straight back
    };

    void accept() {
        acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) return;
            socket.set_option(tcp::no_delay(true));
            std::make_shared<Session>(std::move(socket), connections_, executor_.get())->run();
            accept();
        });
    }

    InstantEngineFactory engines_;
    net::io_context context_{1};
    tcp::acceptor acceptor_;
    std::atomic<size_t> connections_{0};
    std::unique_ptr<EngineExecutor> executor_;
    std::thread thread_;
};

struct EchoServer : BeastEchoServer {
    EchoServer() : BeastEchoServer(false) {}
};
struct HopEchoServer : BeastEchoServer {
    HopEchoServer() : BeastEchoServer(true) {}
};

// Clients on one io_context run by the benchmark's thread.
class Clients {
  public:
    Clients(unsigned short port, int count) {
        for (int i = 0; i < count; ++i) {
            auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(context_);
            beast::get_lowest_layer(*ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
            beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
            ws->handshake("127.0.0.1", "/");
            ws->text(true);
            clients_.push_back(std::move(ws));
            buffers_.emplace_back();
        }
    }
    // Each client sends one message and reads one reply; false when any failed.
    bool roundTrip(const std::string& message) {
        size_t pending = clients_.size();
        bool ok = true;
        for (size_t i = 0; i < clients_.size(); ++i) {
            auto& ws = *clients_[i];
            auto& buffer = buffers_[i];
            ws.async_write(net::buffer(message), [&](beast::error_code error, size_t) {
                if (error) {
                    ok = false;
                    --pending;
                    return;
                }
                ws.async_read(buffer, [&](beast::error_code readError, size_t) {
                    ok = ok && !readError;
                    buffer.consume(buffer.size());
                    --pending;
                });
            });
        }
        context_.restart();
        while (pending > 0 && context_.run_one() > 0) {
        }
        return ok && pending == 0;
    }

  private:
    net::io_context context_{1};
    std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> clients_;
    std::vector<beast::flat_buffer> buffers_;
};

// CPU time of the whole process (clients, server loop, engine worker), microseconds.
double processCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

template <class Server>
void RoundTrip(benchmark::State& state) {
    raiseDescriptorLimit();
    Server server;
    Clients clients(server.port(), static_cast<int>(state.range(0)));
    const double cpuBefore = processCpuMicroseconds();
    for (auto _ : state)
        if (!clients.roundTrip(kRequest)) return state.SkipWithError("a round trip failed");
    const double requests = double(state.iterations()) * double(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(requests));
    // What a request costs in CPU, whatever else the machine is doing.
    state.counters["process_cpu_us_per_request"] = (processCpuMicroseconds() - cpuBefore) / requests;
}

// ---- Idle connections ----------------------------------------------------------------------------

// Heap in use per idle connection, KiB, of the last run of each server.
double idleKiB[2] = {0, 0};

// The helper process: opens `count` WebSocket connections to `port` by hand, says "ready" on
// standard output and holds them until standard input closes.
int idleClients(int count, unsigned short port) {
    raiseDescriptorLimit();
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        const int fd = zem_test_support::openRawWebSocket("127.0.0.1", port);
        if (fd < 0) return 1;
        sockets.push_back(fd);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    for (int fd : sockets) close(fd);
    return 0;
}

template <class Server>
void IdleConnections(benchmark::State& state, int slot) {
    raiseDescriptorLimit();
    for (auto _ : state) {
        Server server;
        const long before = residentKiB();
        const double heapBefore = heapKiB();
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        const std::string count = std::to_string(kIdleConnections), port = std::to_string(server.port());
        char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--idle-clients"),
                        const_cast<char*>(count.c_str()), const_cast<char*>(port.c_str()), nullptr};
        pid_t child = -1;
        const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        char ready[8] = {};
        const bool up = spawned == 0 && read(fromChild[0], ready, 6) == 6;
        // Every connection upgraded on the server's side too.
        for (int i = 0; up && server.connections() < size_t{kIdleConnections} && i < 5000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const long after = residentKiB();
        const double heapAfter = heapKiB();
        const size_t held = server.connections();
        close(toChild[1]);
        close(fromChild[0]);
        if (spawned == 0) waitpid(child, nullptr, 0);
        if (!up || held < size_t{kIdleConnections})
            return state.SkipWithError("the idle connections did not all open");
        idleKiB[slot] = (heapAfter - heapBefore) / kIdleConnections;
        state.counters["heap_KiB_per_connection"] = idleKiB[slot];
        // Resident growth is only indicative: freed memory of an earlier run is reused.
        state.counters["rss_KiB_per_connection"] = double(after - before) / kIdleConnections;
        state.counters["connections"] = kIdleConnections;
    }
}

void ReceiverIdle(benchmark::State& state) {
    IdleConnections<Receiver>(state, 0);
}
void EchoIdle(benchmark::State& state) {
    IdleConnections<EchoServer>(state, 1);
}

}  // namespace

// Each pair runs back to back, so both see the same machine.
BENCHMARK_TEMPLATE(RoundTrip, Receiver)->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(RoundTrip, EchoServer)->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(RoundTrip, HopEchoServer)->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(RoundTrip, Receiver)->Arg(100)->UseRealTime();
BENCHMARK_TEMPLATE(RoundTrip, EchoServer)->Arg(100)->UseRealTime();
BENCHMARK_TEMPLATE(RoundTrip, HopEchoServer)->Arg(100)->UseRealTime();
BENCHMARK(ReceiverIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EchoIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--idle-clients") == 0)
        return idleClients(std::atoi(argv[2]), static_cast<unsigned short>(std::atoi(argv[3])));
    const int result = zem_bench::RunWithRatios(
        argc, argv,
        {{"receiver / echo round trip, 1 client", "RoundTrip<Receiver>/1/real_time",
          "RoundTrip<EchoServer>/1/real_time"},
         {"receiver / echo round trip, 100 clients", "RoundTrip<Receiver>/100/real_time",
          "RoundTrip<EchoServer>/100/real_time"},
         // What the two hops to the engine worker and back cost by themselves, and what the
         // receiver's own work costs on top of them.
         {"echo with the worker hops / echo, 1 client", "RoundTrip<HopEchoServer>/1/real_time",
          "RoundTrip<EchoServer>/1/real_time"},
         {"echo with the worker hops / echo, 100 clients", "RoundTrip<HopEchoServer>/100/real_time",
          "RoundTrip<EchoServer>/100/real_time"},
         {"receiver / echo with the worker hops, 1 client", "RoundTrip<Receiver>/1/real_time",
          "RoundTrip<HopEchoServer>/1/real_time"},
         {"receiver / echo with the worker hops, 100 clients", "RoundTrip<Receiver>/100/real_time",
          "RoundTrip<HopEchoServer>/100/real_time"}});
    if (idleKiB[0] > 0 && idleKiB[1] > 0)
        std::printf(
            "idle connections (%d): heap receiver %.1f KiB, echo %.1f KiB each; receiver / echo = %.2f\n",
            kIdleConnections, idleKiB[0], idleKiB[1], idleKiB[0] / idleKiB[1]);
    return result;
}
