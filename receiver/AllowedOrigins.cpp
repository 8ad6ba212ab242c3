/*
 * Holds the list of origins behind a mutex: set replaces it whole, and allows compares a request's
 * header with it, blanks trimmed on both sides.
 */
#include "AllowedOrigins.h"

#include "AsciiText.h"

namespace {

// The result is a view into the caller's text, so set stores a copy of it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

void AllowedOrigins::set(std::vector<std::string> origins) {
    std::lock_guard<std::mutex> lock(mutex_);
    origins_.clear();
    for (const std::string& origin : origins)
        if (std::string_view entry = trimmed(origin); !entry.empty()) origins_.emplace_back(entry);
}

bool AllowedOrigins::empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return origins_.empty();
}

bool AllowedOrigins::allows(std::optional<std::string_view> origin) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the missing header, so an empty list also accepts a request without one.
    if (origins_.empty()) return true;
    if (!origin) return false;
    for (const std::string& entry : origins_)
        if (asciiEqualsIgnoringCase(entry, trimmed(*origin))) return true;
    return false;
}
