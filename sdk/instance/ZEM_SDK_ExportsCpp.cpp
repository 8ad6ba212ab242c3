// The three exports with C++ (mangled) names. They sit apart from the C exports because a C-linkage
// ZEM_SDK_DisconnectInternal(int) and a C++ overload with the same parameters cannot be declared in
// one translation unit; so this file does not include the public interface header.
#include <string>

#include "ZEM_SDK_Defs.h"
#include "instance/ZEM_SDK_Interface.h"

ZEM_SDK_API std::string ZEM_SDK_GetInstanceName(unsigned instanceId);
ZEM_SDK_API int ZEM_SDK_DisconnectInternal();
ZEM_SDK_API int ZEM_SDK_DisconnectInternal(int instanceId);

ZEM_SDK_API std::string ZEM_SDK_GetInstanceName(unsigned instanceId) {
    try {
        return ZEMSDK::ZEM_SDK::GetInstanceName(instanceId);
    } catch (...) {
        return std::string();
    }
}

ZEM_SDK_API int ZEM_SDK_DisconnectInternal() {
    return ZEMSDK::ZEM_SDK::Dispatch(0, [](ZEMSDK::ZEM_SDK& sdk) { return sdk.DisconnectInternal(); });
}

ZEM_SDK_API int ZEM_SDK_DisconnectInternal(int instanceId) {
    return ZEMSDK::ZEM_SDK::Dispatch(static_cast<unsigned>(instanceId),
                                     [](ZEMSDK::ZEM_SDK& sdk) { return sdk.DisconnectInternal(); });
}
