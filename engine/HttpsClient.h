// The engine's HTTPS POST to the payment gateway.
//
// makeCurlHttpsClient: libcurl over HTTPS with peer and host verification always on (the CA file
// and resolve entries of the engine configuration; no switch turns verification off), POST only,
// no redirect followed, "https" the only protocol, a total time-out, signals off, the reply capped
// at kMaxReplyBytes, each post sent once (never again on a new connection when a kept-alive one
// closes before the reply: the gateway may have taken it). One client keeps one connection handle,
// so the posts of one request (fee, sale, reversal, EMV update) reuse its connection. A client
// serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct EngineConfig;

class HttpsClient {
  public:
    virtual ~HttpsClient() = default;
    // Posts the body with "Content-Type: text/xml; charset=utf-8" and returns the reply body, or
    // nothing when no reply came (no connection, refused certificate, time-out, a reply over the
    // cap, any transport failure) or the reply's HTTP status is outside 2xx (an error page or a
    // redirect is no answer of the gateway, whatever its body says).
    virtual std::optional<std::string> post(const std::string& url, const std::string& body,
                                            std::int64_t timeoutSeconds) = 0;
};

inline constexpr size_t kMaxReplyBytes = 1 << 20;

std::unique_ptr<HttpsClient> makeCurlHttpsClient(const EngineConfig& config);
