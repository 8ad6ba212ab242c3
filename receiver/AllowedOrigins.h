// Which web pages may open a WebSocket: a list of origins (scheme://host[:port]). An empty list
// accepts every upgrade; otherwise an upgrade whose Origin header is missing or not listed is
// refused. Origins compare exactly, ASCII letters in any case. Safe for use from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AllowedOrigins {
  public:
    void set(std::vector<std::string> origins);
    bool empty() const;
    // `origin` is the header's value; nothing when the request has no Origin header.
    bool allows(std::optional<std::string_view> origin) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> origins_;
};
