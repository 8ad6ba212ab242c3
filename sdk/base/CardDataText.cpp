#include "base/CardDataText.h"

#include <atomic>

namespace CardDataText {

namespace {

// Constant-initialised, so it is in place before any dynamic initialisation installs the check.
std::atomic<Check> g_check{nullptr};

// Characters naming the message of a text that carries card data (>= 1), 0 when it carries none,
// -1 when no check is installed (the text counts as carrying card data, and none of it is shown).
int NamingCharacters(const char* text, int length) {
    const Check check = g_check.load();
    if (check == nullptr) return -1;
    return check(text, length);
}

}  // namespace

void Install(Check check) {
    g_check.store(check);
}

bool Carries(const char* text, int length) {
    return NamingCharacters(text, length) != 0;
}

std::string Shown(const char* text, int length) {
    if (text == nullptr || length <= 0) return std::string();
    const int naming = NamingCharacters(text, length);
    if (naming == 0) return std::string(text, static_cast<std::size_t>(length));
    int kept = naming < 0 ? 0 : (naming < length ? naming : length);
    if (kept > 0 && kept < length && text[kept] == '.') ++kept;
    std::string shown(text, static_cast<std::size_t>(kept));
    shown.append(static_cast<std::size_t>(length - kept), '*');
    return shown;
}

}  // namespace CardDataText
