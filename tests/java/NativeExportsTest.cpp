// Every native that ZEM_API.java declares (the JNI header javac -h generates from it) is exported by
// the shared library, and so is the library's JNI entry point.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

std::set<std::string> DeclaredNatives() {
    std::ifstream header(ZEM_API_JNI_HEADER);
    std::set<std::string> names;
    const std::regex declaration(R"(JNICALL\s+(Java_zemsdk_ZEM_1API_\w+))");
    std::string line;
    while (std::getline(header, line)) {
        std::smatch match;
        if (std::regex_search(line, match, declaration)) names.insert(match[1]);
    }
    return names;
}

TEST(NativeExportsTest, EveryDeclaredNativeIsExported) {
    const std::set<std::string> natives = DeclaredNatives();
    EXPECT_EQ(natives.size(), 75u) << ZEM_API_JNI_HEADER;
    void* library = dlopen(ZEM_SDK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : natives) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    EXPECT_NE(dlsym(library, "JNI_OnLoad"), nullptr);
    // The library stays loaded: its process-wide objects are never freed, by design.
}

}  // namespace
