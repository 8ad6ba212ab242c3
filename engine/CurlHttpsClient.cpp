#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/Logger.h"
#include "common/RegularFile.h"
#include "engine/EngineConfig.h"
#include "engine/HttpsClient.h"
#include "engine/StringQX.h"

namespace {

const Logger& httpsLogger() {
    static const Logger logger(kApplicationIdentifier, "HttpsClient");
    return logger;
}

// A bundle of every public authority is about 200 KiB.
constexpr size_t kMaxCaFileBytes = 4 << 20;

// curl_global_init is not safe against a concurrent first use: done once, on the first client.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Reply bytes, refused past the cap.
struct ReplyBuffer {
    std::string bytes;
    bool overflow = false;
};

// Called by libcurl: nothing may escape (a failed allocation aborts the transfer).
size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
    auto* reply = static_cast<ReplyBuffer*>(user);
    const size_t length = size * count;
    if (reply->bytes.size() + length > kMaxReplyBytes) {
        reply->overflow = true;
        return 0;  // aborts the transfer
    }
    try {
        reply->bytes.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

// The request body, handed to libcurl as it reads it.
struct BodyReader {
    const std::string& body;
    size_t offset = 0;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user) noexcept {
    auto* reader = static_cast<BodyReader*>(user);
    const size_t length = std::min(size * count, reader->body.size() - reader->offset);
    std::memcpy(buffer, reader->body.data() + reader->offset, length);
    reader->offset += length;
    return length;
}

// The body is never read a second time. libcurl sends a request again on a new connection when a
// kept-alive one closes before any reply byte, for which it must rewind the body; but the gateway
// may have taken (and charged) the first post, so that post fails instead (and a sale is reversed).
int refuseRewind(void*, curl_off_t, int) noexcept {
    return CURL_SEEKFUNC_FAIL;
}

using SList = std::unique_ptr<curl_slist, ListDeleter>;

void append(SList& list, const char* text) {
    if (curl_slist* grown = curl_slist_append(list.get(), text)) {
        (void)list.release();
        list.reset(grown);
    }
}

class CurlHttpsClient final : public HttpsClient {
  public:
    explicit CurlHttpsClient(const EngineConfig& config) {
        globalInit();
        // The authorities go to libcurl as bytes read through the file guard, never as a path that
        // libcurl would open itself: a FIFO there would block the post for ever.
        if (!config.caFile.empty()) {
            RegularFileRead file = readRegularFile(config.caFile, kMaxCaFileBytes);
            if (file) {
                caBundle_ = std::move(file.bytes);
            } else {
                httpsLogger().error("CA file %s is unreadable (%s); the system's authorities verify the gateway",
                                    config.caFile.c_str(), file.reason().c_str());
            }
        }
        handle_.reset(curl_easy_init());
        for (const std::string& entry : config.resolve) append(resolve_, entry.c_str());
        append(headers_, "Content-Type: text/xml; charset=utf-8");
        // No "Expect: 100-continue" wait before the body.
        append(headers_, "Expect:");
    }

    std::optional<std::string> post(const std::string& url, const std::string& body,
                                    std::int64_t timeoutSeconds) override {
        if (!handle_ || !headers_) return std::nullopt;
        CURL* curl = handle_.get();
        // A reset keeps the live connections and the session cache of the handle.
        curl_easy_reset(curl);
        ReplyBuffer reply;
        BodyReader reader{body};
        const long timeout = timeoutSeconds < 1 ? 1 : timeoutSeconds > 86400 ? 86400 : static_cast<long>(timeoutSeconds);
        bool configured = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_READDATA, &reader) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, refuseRewind) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
                              CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
                          curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply) == CURLE_OK;
        if (configured && caBundle_) {
            curl_blob authorities{caBundle_->data(), caBundle_->size(), CURL_BLOB_NOCOPY};
            configured = curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &authorities) == CURLE_OK;
        }
        if (configured && resolve_) configured = curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_.get()) == CURLE_OK;
        if (!configured) {
            httpsLogger().error("HTTPS POST could not be set up");
            return std::nullopt;
        }
        const CURLcode result = curl_easy_perform(curl);
        if (result != CURLE_OK) {
            // The error text names the failure (host, certificate, time-out) and carries no body.
            httpsLogger().warning("HTTPS POST failed: %s%s", curl_easy_strerror(result),
                                  reply.overflow ? " (reply over the size limit)" : "");
            wipe(reply.bytes);
            return std::nullopt;
        }
        long status = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299) {
            httpsLogger().warning("HTTPS POST answered with HTTP status %ld; taken as no reply", status);
            wipe(reply.bytes);
            return std::nullopt;
        }
        return std::move(reply.bytes);
    }

  private:
    // Before the handle, so it outlives it: libcurl holds on to these bytes without a copy.
    std::optional<std::string> caBundle_;
    std::unique_ptr<CURL, CurlDeleter> handle_;
    SList resolve_;
    SList headers_;
};

}  // namespace

std::unique_ptr<HttpsClient> makeCurlHttpsClient(const EngineConfig& config) {
    return std::make_unique<CurlHttpsClient>(config);
}
