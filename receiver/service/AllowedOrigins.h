// Which web pages may open a WebSocket: a list of origins (scheme://host[:port]). No list, or an
// empty one, accepts every upgrade; otherwise an upgrade whose Origin header is missing or not
// listed is refused. A setting that is there but cannot be read, or a list none of whose entries is
// an origin, refuses every upgrade: a broken setting never opens the service to every page.
// Origins compare exactly, ASCII letters in any case. Safe for use from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AllowedOrigins {
  public:
    // `origins` is the setting: nothing when it is there but not a list of texts. Blanks around an
    // entry are ignored; an entry that is not of the form scheme://host[:port] matches no page.
    // Returns why the setting refuses more than it lists (one text per problem, for an error line).
    std::vector<std::string> set(std::optional<std::vector<std::string>> origins);
    // True when every upgrade is accepted: no list, or an empty one.
    bool acceptsEveryOrigin() const;
    // `origin` is the header's value; nothing when the request has no Origin header.
    bool allows(std::optional<std::string_view> origin) const;

    // scheme "://" host, then ":" and a port of 1...65535 or nothing: what a browser sends for a
    // page (the host a name of letters, digits, "-", "_" and ".", or an address in brackets).
    static bool isOrigin(std::string_view text);

  private:
    mutable std::mutex mutex_;
    bool acceptsEvery_ = true;
    std::vector<std::string> origins_;
};
