// The shared library exports exactly the C interface: 86 functions (three of them with C++ names),
// the two name tables and the link library's version function; and the Java binding's entry point
// with the 75 natives of zemsdk.ZEM_API. Taking the address of every declared export makes a missing definition
// fail to link; reading the library's dynamic symbol table catches a missing mark or anything extra.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CorelinkVersion.h"
#include "ZEM_SDK.h"

namespace {

// Checks a shared library's exports against hand-written lists, each entry pairing a symbol name
// with an address. Exports(), Tables() and JavaExports() supply the expected names, and
// DefinedDynamicSymbols() reads the real ones from the library on disk. The first test checks
// addresses and counts, the second compares the two sets of names in both directions, and the
// third loads the library and calls a few functions found by name. A new export therefore needs a
// list entry and new totals in the first two tests.
struct Export {
    // For a function with C++ linkage this is the mangled name, so changing its parameter types
    // changes the text needed here.
    const char* symbol;  // as in the dynamic symbol table
    // Null for the one overload whose address cannot be taken here; its presence is checked by
    // name instead.
    const void* address;
};

// Builds the symbol text from the spelling of the argument, so it fits functions with C linkage,
// whose symbol equals their name. Overloaded or C++-named functions are written out as Export
// entries with a static_cast that picks the overload, because a bare & on an overloaded name is
// ambiguous.
#define C_EXPORT(f)                             \
    Export {                                    \
#f, reinterpret_cast < const void*>(&f) \
    }

// clang-format off
const std::vector<Export>& Exports() {
    // Built on the first call and then shared by the three tests. The group sizes in the comments
    // add up to the total the first test expects: 9 + 19 + 17 + 14 + 6 + 14 + 7 + 1 = 87.
    static const std::vector<Export> exports = {
        // instances, version, result texts (9)
        C_EXPORT(ZEM_SDK_Initialize), C_EXPORT(ZEM_SDK_InitializeInstance), C_EXPORT(ZEM_SDK_Shutdown),
        C_EXPORT(ZEM_SDK_ShutdownInstance), C_EXPORT(ZEM_SDK_SetInstanceName),
        Export{"_Z23ZEM_SDK_GetInstanceNameB5cxx11j",
               reinterpret_cast<const void*>(static_cast<std::string (*)(unsigned)>(&ZEM_SDK_GetInstanceName))},
        C_EXPORT(ZEM_SDK_GetVersion), C_EXPORT(ZEM_SDK_ErrorToString), C_EXPORT(ZEM_SDK_JNI_OnLoad),
        // connection (19); the C++ overload DisconnectInternal(int) cannot be named beside the C one
        C_EXPORT(ZEM_SDK_Connect), C_EXPORT(ZEM_SDK_ConnectFor), C_EXPORT(ZEM_SDK_Reconnect),
        C_EXPORT(ZEM_SDK_ReconnectFor), C_EXPORT(ZEM_SDK_Disconnect), C_EXPORT(ZEM_SDK_DisconnectFor),
        Export{"_Z26ZEM_SDK_DisconnectInternalv",
               reinterpret_cast<const void*>(static_cast<int (*)()>(&ZEM_SDK_DisconnectInternal))},
        Export{"_Z26ZEM_SDK_DisconnectInternali", nullptr},
        Export{"ZEM_SDK_DisconnectInternal",
               reinterpret_cast<const void*>(static_cast<int (*)(int)>(&ZEM_SDK_DisconnectInternal))},
        C_EXPORT(ZEM_SDK_GetConnectionStatus), C_EXPORT(ZEM_SDK_GetConnectionStatusFor),
        C_EXPORT(ZEM_SDK_DoPing), C_EXPORT(ZEM_SDK_DoPingFor),
        C_EXPORT(ZEM_SDK_SetNotifyZemConnected), C_EXPORT(ZEM_SDK_SetNotifyZemConnectedFor),
        C_EXPORT(ZEM_SDK_SetNotifyZemDisconnected), C_EXPORT(ZEM_SDK_SetNotifyZemDisconnectedFor),
        C_EXPORT(EnvokeZemConnectedHandler), C_EXPORT(EnvokeZemDisconnectedHandler),
        // messages (17)
        C_EXPORT(ZEM_SDK_ProcessMessage), C_EXPORT(ZEM_SDK_ProcessMessageFor),
        C_EXPORT(ZEM_SDK_SendCustomMessage), C_EXPORT(ZEM_SDK_SendCustomMessageFor),
        C_EXPORT(ZEM_SDK_SetProcessMessageAsyncMode), C_EXPORT(ZEM_SDK_SetProcessMessageAsyncModeFor),
        C_EXPORT(ZEM_SDK_SetProcessMessageSyncMode), C_EXPORT(ZEM_SDK_SetProcessMessageSyncModeFor),
        C_EXPORT(ZEM_SDK_SetMessageCallBack), C_EXPORT(ZEM_SDK_SetMessageCallBackWithInstanceId),
        C_EXPORT(ZEM_SDK_SetBatteryNotifyThreshold), C_EXPORT(ZEM_SDK_SetBatteryNotifyThresholdFor),
        C_EXPORT(ZEM_SDK_SetCommTimeouts), C_EXPORT(ZEM_SDK_SetCommTimeoutsFor),
        C_EXPORT(ZEM_SDK_GetCommTimeouts), C_EXPORT(ZEM_SDK_GetCommTimeoutsFor),
        C_EXPORT(BytesAreAvailableForRead),
        // parameters (14)
        C_EXPORT(ZEM_SDK_SetParam), C_EXPORT(ZEM_SDK_SetParamFor), C_EXPORT(ZEM_SDK_AddParam),
        C_EXPORT(ZEM_SDK_AddParamFor), C_EXPORT(ZEM_SDK_GetParam), C_EXPORT(ZEM_SDK_GetParamFor),
        C_EXPORT(ZEM_SDK_ResetParam), C_EXPORT(ZEM_SDK_ResetParamFor), C_EXPORT(ZEM_SDK_GetParamLen),
        C_EXPORT(ZEM_SDK_GetParamLenFor), C_EXPORT(ZEM_SDK_LockParam), C_EXPORT(ZEM_SDK_LockParamFor),
        C_EXPORT(ZEM_SDK_UnlockParam), C_EXPORT(ZEM_SDK_UnlockParamFor),
        // attributes (6)
        C_EXPORT(ZEM_SDK_SetAttribute), C_EXPORT(ZEM_SDK_SetAttributeFor), C_EXPORT(ZEM_SDK_GetAttribute),
        C_EXPORT(ZEM_SDK_GetAttributeFor), C_EXPORT(ZEM_SDK_GetAttributeLen), C_EXPORT(ZEM_SDK_GetAttributeLenFor),
        // tags (14)
        C_EXPORT(ZEM_SDK_AddTagParam), C_EXPORT(ZEM_SDK_AddTagParamFor), C_EXPORT(ZEM_SDK_AddTagParamWithFlag),
        C_EXPORT(ZEM_SDK_AddTagParamWithFlagFor), C_EXPORT(ZEM_SDK_GetTagParam), C_EXPORT(ZEM_SDK_GetTagParamFor),
        C_EXPORT(ZEM_SDK_GetTagParamAndFlag), C_EXPORT(ZEM_SDK_GetTagParamAndFlagFor),
        C_EXPORT(ZEM_SDK_GetTagParamAndFlags), C_EXPORT(ZEM_SDK_GetTagParamAndFlagsFor),
        C_EXPORT(ZEM_SDK_GetTagParamLen), C_EXPORT(ZEM_SDK_GetTagParamLenFor),
        C_EXPORT(ZEM_SDK_ResetTagParam), C_EXPORT(ZEM_SDK_ResetTagParamFor),
        // logging (7)
        C_EXPORT(ZEM_SDK_SetLogCallBack), C_EXPORT(ZEM_SDK_SetDefaultLogCallback),
        C_EXPORT(ZEM_SDK_SetDefaultLogLevel), C_EXPORT(ZEM_SDK_SetModuleLogLevel),
        C_EXPORT(ZEM_SDK_SetTraceOutputFormatOption), C_EXPORT(ZEM_SDK_LogOut), C_EXPORT(ZEM_SDK_LogOutFor),
        // the link library's version (1)
        C_EXPORT(CorelinkVersion),
    };
    return exports;
}
// clang-format on

const std::vector<Export>& Tables() {
    // Kept apart from the functions because these are data objects: a static_cast is enough for
    // their address, and the 87 functions can be counted without them.
    static const std::vector<Export> tables = {
        Export{"MESSAGE_NAME", static_cast<const void*>(&MESSAGE_NAME)},
        Export{"PARAMETER_NAME", static_cast<const void*>(&PARAMETER_NAME)},
    };
    return tables;
}

// JNI_OnLoad and the JNI names of the natives of zemsdk.ZEM_API ("_" in a name is written "_1").
std::vector<std::string> JavaExports() {
    // Java method names as declared, without package or class. Several differ from the C names,
    // such as ZEM_SDK_Get_Param beside ZEM_SDK_GetParam, so the list cannot be derived from
    // Exports().
    static const char* const natives[] = {
        "ZEM_SDK_Initialize", "ZEM_SDK_InitializeInstance", "ZEM_SDK_SetInstanceName", "ZEM_SDK_Shutdown",
        "ZEM_SDK_ShutdownInstance", "GetVersion", "ZEM_SDK_Get_Param", "ZEM_SDK_Get_ParamFor", "ZEM_SDK_SetParam",
        "ZEM_SDK_SetParamFor", "ZEM_SDK_AddParam", "ZEM_SDK_AddParamFor", "ZEM_SDK_GetParamLen",
        "ZEM_SDK_GetParamLenFor", "ZEM_SDK_LockParam", "ZEM_SDK_LockParamFor", "ZEM_SDK_UnlockParam",
        "ZEM_SDK_UnlockParamFor", "ZEM_SDK_ResetParam", "ZEM_SDK_ResetParamFor", "ZEM_SDK_SetAttribute",
        "ZEM_SDK_SetAttributeFor", "ZEM_SDK_Get_Attribute", "ZEM_SDK_Get_Attribute_String", "ZEM_SDK_AddTagParam",
        "ZEM_SDK_AddTagParamWithFlag", "ZEM_SDK_AddTagParamFor", "ZEM_SDK_AddTagParamWithFlagFor",
        "ZEM_SDK_Get_Tag_Param", "ZEM_SDK_Get_Tag_ParamFor", "ZEM_SDK_Get_Tag_Param_Bytes",
        "ZEM_SDK_Get_Tag_Param_BytesFor", "ZEM_SDK_Get_Tag_Param_TagFlag", "ZEM_SDK_Get_Tag_Param_TagFlagFor",
        "ZEM_SDK_Get_Tag_Param_TagFormatFlag", "ZEM_SDK_Get_Tag_Param_TagFormatFlagFor", "ZEM_SDK_ResetTagParam",
        "ZEM_SDK_ResetTagParamFor", "ZEM_SDK_ProcessMessage", "ZEM_SDK_ProcessMessageFor", "ZEM_SDK_Connect",
        "ZEM_SDK_ConnectFor", "ZEM_SDK_Reconnect", "ZEM_SDK_ReconnectFor", "ZEM_SDK_Disconnect",
        "ZEM_SDK_DisconnectFor", "ZEM_SDK_Get_Connection_Status", "ZEM_SDK_Get_Connection_StatusFor",
        "ZEM_SDK_SetCommTimeouts", "ZEM_SDK_SetCommTimeoutsFor", "ZEM_SDK_GetCommTimeoutConnect",
        "ZEM_SDK_GetCommTimeoutSend", "ZEM_SDK_GetCommTimeoutReceive", "ZEM_SDK_GetCommTimeoutConnectFor",
        "ZEM_SDK_GetCommTimeoutSendFor", "ZEM_SDK_GetCommTimeoutReceiveFor", "ZEM_SDK_SetMessageCallBack",
        "ZEM_SDK_SetMessageCallBackFor", "ZEM_SDK_SetBatteryNotifyThreshold", "ZEM_SDK_SetNotifyZemConnected",
        "ZEM_SDK_SetNotifyZemConnectedFor", "ZEM_SDK_SetNotifyZemDisconnected", "ZEM_SDK_SetNotifyZemDisconnectedFor",
        "ZEM_SDK_SetProcessMessageAsyncMode", "ZEM_SDK_SetProcessMessageAsyncModeFor",
        "ZEM_SDK_SetProcessMessageSyncMode", "ZEM_SDK_SetProcessMessageSyncModeFor", "ZEM_SDK_SendCustomMessage",
        "ZEM_SDK_SendCustomMessageFor", "ZEM_SDK_SetLogCallBack", "ZEM_SDK_SetDefaultLogLevel",
        "ZEM_SDK_SetModuleLogLevel", "ZEM_SDK_LogOut", "ZEM_SDK_LogOutFor", "ZEM_SDK_SetTraceOutputFormatOption",
    };
    // JNI_OnLoad is looked up by the Java machine under this fixed name, so it skips the prefix
    // and the escaping below.
    std::vector<std::string> names{"JNI_OnLoad"};
    for (const char* native : natives) {
        // The prefix is already escaped: package zemsdk, then class ZEM_API with its underscore as
        // _1. The underscores between the parts are separators and stay plain.
        std::string name = "Java_zemsdk_ZEM_1API_";
        // Escapes one character at a time, so ZEM_SDK_LogOut ends up as
        // Java_zemsdk_ZEM_1API_ZEM_1SDK_1LogOut, while GetVersion is appended unchanged.
        for (const char* c = native; *c != '\0'; ++c) name += *c == '_' ? std::string("_1") : std::string(1, *c);
        names.push_back(name);
    }
    return names;
}

// Names of the symbols that the library defines and exports (the .dynsym table of a 64-bit ELF
// file): global, weak and unique symbols with a section.
std::set<std::string> DefinedDynamicSymbols(const char* path) {
    // Read in one piece: the sanitizer build's library is tens of megabytes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg() gives the file size. A file that did not open
    // gives an empty image, which the header check below reports.
    std::vector<char> image(file ? static_cast<size_t>(file.tellg()) : 0);
    // Back to the start before reading, since opening with ate left the position at the end.
    file.seekg(0);
    file.read(image.data(), static_cast<std::streamsize>(image.size()));
    // A failed or short read drops the whole image, so that a partly filled buffer is never
    // parsed.
    if (!file) image.clear();
    std::set<std::string> names;
    // The size is tested first, so the magic bytes and the class byte are read only from an image
    // that can hold a full header.
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64) {
        // Reports the failure without stopping the test and returns an empty set, so the caller
        // goes on to list each expected name as not exported.
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return names;
    }
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    // The section table must lie wholly inside the image before the loop below indexes it: its
    // offset plus the number of headers times 64 bytes may not pass the file size.
    if (header->e_shoff + size_t{header->e_shnum} * sizeof(Elf64_Shdr) > image.size()) {
        ADD_FAILURE() << path << ": section headers past the end of the file";
        return names;
    }
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int s = 0; s < header->e_shnum; ++s) {
        if (sections[s].sh_type != SHT_DYNSYM) continue;
        // In a symbol table section, sh_link holds the index of the string table that its names
        // refer to.
        const Elf64_Shdr& strings = sections[sections[s].sh_link];
        const char* text = image.data() + strings.sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[s].sh_offset);
        const size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
        // Starts at 1 because entry 0 of an ELF symbol table is a reserved null symbol.
        for (size_t i = 1; i < count; ++i) {
            const Elf64_Sym& symbol = symbols[i];
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            // An undefined section index marks a symbol that the library imports from elsewhere,
            // such as a C library function.
            if (symbol.st_shndx == SHN_UNDEF) continue;
            // Local symbols are not visible to other modules. Unique binding is a GNU extension
            // for objects that must exist once per process, and such a symbol counts as an export
            // too.
            if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
            // st_name is a byte offset into the string table, where each name ends with a zero
            // byte.
            names.insert(text + symbol.st_name);
        }
    }
    return names;
}

TEST(Exports, EveryDeclaredExportIsDefined) {
    // 83 "ZEM_SDK_" names (three with C++ names) and 4 without the prefix.
    EXPECT_EQ(Exports().size(), 87u);
    int prefixed = 0;
    for (const Export& e : Exports()) {
        // This entry has a null address by construction, so it is left out of the address check;
        // it still counts in both totals.
        const bool unnamed = std::strcmp(e.symbol, "_Z26ZEM_SDK_DisconnectInternali") == 0;
        if (!unnamed) {
            EXPECT_NE(e.address, nullptr) << e.symbol;
        }
        // Searches anywhere in the text, because the mangled names carry the prefix after _Z and a
        // length, as in _Z26ZEM_SDK_DisconnectInternalv.
        if (std::strstr(e.symbol, "ZEM_SDK_") != nullptr) ++prefixed;
    }
    EXPECT_EQ(prefixed, 83);
    for (const Export& t : Tables()) EXPECT_NE(t.address, nullptr) << t.symbol;
}

TEST(Exports, LibraryExportsExactlyTheInterface) {
    std::set<std::string> expected;
    for (const Export& e : Exports()) expected.insert(e.symbol);
    for (const Export& t : Tables()) expected.insert(t.symbol);
    for (const std::string& name : JavaExports()) expected.insert(name);
    // The set drops duplicates, so a repeated name makes the size fall short of 165: 87 functions
    // and 2 tables, plus JNI_OnLoad and 75 natives. It stops here because a comparison with a
    // faulty list would mislead.
    ASSERT_EQ(expected.size(), 89u + 76u) << "a name is listed twice";

    const std::set<std::string> exported = DefinedDynamicSymbols(ZEM_SDK_LIBRARY_PATH);
    // Missing names and surplus names are looked for separately, so a renamed export shows up once
    // in each loop under its old and its new name.
    for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
    for (const std::string& name : exported)
        EXPECT_TRUE(expected.count(name)) << "exported, not listed: " << name;
}

TEST(Exports, ExportsResolveInTheLoadedLibrary) {
    // RTLD_NOW resolves the library's function references at load time, so an unresolved one fails
    // here and not at a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries
    // loaded afterwards.
    void* library = dlopen(ZEM_SDK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Covers the DisconnectInternal(int) overload as well, since the lookup needs only its name.
    for (const Export& e : Exports()) EXPECT_NE(dlsym(library, e.symbol), nullptr) << e.symbol;
    for (const Export& t : Tables()) EXPECT_NE(dlsym(library, t.symbol), nullptr) << t.symbol;
    for (const std::string& name : JavaExports()) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;

    // The C++-named exports work across the library boundary.
    auto getName =
        reinterpret_cast<std::string (*)(unsigned)>(dlsym(library, "_Z23ZEM_SDK_GetInstanceNameB5cxx11j"));
    // Each looked-up pointer is asserted before use, since calling a null one would crash the run
    // instead of failing the test.
    ASSERT_NE(getName, nullptr);
    EXPECT_EQ(getName(12345), "");
    auto disconnect = reinterpret_cast<int (*)(int)>(dlsym(library, "_Z26ZEM_SDK_DisconnectInternali"));
    ASSERT_NE(disconnect, nullptr);
    // The int overload is reached by its mangled name, in which the final i stands for the int
    // parameter. Id 12345 belongs to no instance, so the call must answer with the error code.
    EXPECT_EQ(disconnect(12345), RESULT_ERROR_NOT_INITIALIZED);
    auto version = reinterpret_cast<const char* (*)()>(dlsym(library, "ZEM_SDK_GetVersion"));
    ASSERT_NE(version, nullptr);
    // The text after Corelink must agree with what CorelinkVersion returns below, so a new link
    // library version changes both expectations.
    EXPECT_STREQ(version(), "5.32.1 with Corelink 1.2.15-0");
    auto corelinkVersion = reinterpret_cast<const char* (*)()>(dlsym(library, "CorelinkVersion"));
    ASSERT_NE(corelinkVersion, nullptr);
    EXPECT_STREQ(corelinkVersion(), "1.2.15-0");
    // The library stays loaded: its process-wide objects are never freed, by design.
}

}  // namespace
