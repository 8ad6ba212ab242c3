// Which web pages may open a WebSocket: a list of origins (scheme://host[:port]). No list accepts
// every upgrade; a list refuses every upgrade whose Origin header is missing or not listed, so an
// empty list refuses every one. A setting that is there but is no list of texts, a list none of
// whose entries is an origin, and settings that could not be read at all refuse every upgrade: a
// broken setting never opens the service to every page.
// Origins compare with ASCII letters in any case and with the scheme's default port (80 for http
// and ws, 443 for https and wss) left out on both sides, as a browser leaves it out. Safe for use
// from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/settings/OriginsSetting.h"

class AllowedOrigins {
  public:
    // Blanks around an entry are ignored; an entry that is not of the form scheme://host[:port]
    // matches no page. Returns why the setting refuses more than it lists (one text per problem,
    // for an error line).
    std::vector<std::string> set(const OriginsSetting& setting);
    // True when every upgrade is accepted: no list.
    bool acceptsEveryOrigin() const;
    // `origin` is the header's value; nothing when the request has no Origin header.
    bool allows(std::optional<std::string_view> origin) const;

    // scheme "://" host, then ":" and a port of 1...65535 or nothing: what a browser sends for a
    // page (the host a name of letters, digits, "-", "_" and ".", or an address in brackets).
    static bool isOrigin(std::string_view text);
    // True when `setting` lets no page in at all: set, and no list with an entry of that form (a
    // value of another kind, a key spelled another way, settings that could not be read, a list
    // that is empty or names no origin).
    static bool refusesEveryOrigin(const OriginsSetting& setting);

  private:
    mutable std::mutex mutex_;
    bool acceptsEvery_ = true;
    // The listed origins in the form they are compared in (see canonical in the source).
    std::vector<std::string> origins_;
};
