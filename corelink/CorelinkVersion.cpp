#include "CorelinkVersion.h"

#include <string>

namespace {
constexpr int kMajor = 1, kMinor = 2, kPatch = 15, kBuild = 0;
}

extern "C" const char* CorelinkVersion() {
    static const std::string* text = new std::string(std::to_string(kMajor) + "." + std::to_string(kMinor) + "." +
                                                     std::to_string(kPatch) + "-" + std::to_string(kBuild));
    return text->c_str();
}
