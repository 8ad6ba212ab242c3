/*
 * Turns the interface id in an instance's settings into a newly built link adapter, and supplies
 * the defaults that adapters inherit. The factory searches a constant table pairing ids with maker
 * functions and calls the one that matches, so a further kind of link needs its own entry there.
 * Nothing is remembered between calls, so asking twice with the same settings builds two separate
 * adapters.
 */
#include "link/CommInterface.h"

#include "link/MockCommunicationInterface.h"
#include "link/SerialInterface.h"
#include "link/SslTcpIpInterface.h"
#include "link/TcpIpInterface.h"
#include "link/UsbHidInterface.h"
#include "ZEM_SDK_Log.h"
#include "ZEM_SDK_Results.h"

namespace {

using Maker = CommInterface* (*)(unsigned, const LinkSettings&, LinkEvents*, DataManager*);

// Drops the store, so that adapters with three-argument constructors still fit the one Maker
// signature. The specialization below must stay ahead of the table, which instantiates these
// templates by taking their addresses.
template <class Adapter>
CommInterface* Make(unsigned instanceId, const LinkSettings& settings, LinkEvents* events, DataManager*) {
    return new Adapter(instanceId, settings, events);
}

// The mock link plays its script from the store.
template <>
CommInterface* Make<MockCommunicationInterface>(unsigned instanceId, const LinkSettings& settings,
                                                LinkEvents* events, DataManager* store) {
    return new MockCommunicationInterface(instanceId, settings, events, store);
}

struct Entry {
    unsigned interfaceId;
    Maker make;
};

// The interface ids that make a link, and the adapter each makes; 3, 4 and 6 make none.
// clang-format off
const Entry kAdapters[] = {
    {TCP_IP_INTERFACE,     &Make<TcpIpInterface>},
    {SERIAL_INTERFACE,     &Make<SerialInterface>},
    {USB_HID_INTERFACE,    &Make<UsbHidInterface>},
    {SSL_TCP_IP_INTERFACE, &Make<SslTcpIpInterface>},
    {MOCK_INTERFACE,       &Make<MockCommunicationInterface>},
};
// clang-format on

}  // namespace

CommInterface::CommInterface(unsigned, TAG_SETTINGS_COMMUNICATION) {}

CommInterface::~CommInterface() = default;

void CommInterface::SetEnigma(const AESEncrDecr*) {}

int CommInterface::Receive(char* buffer, int room, int timeoutMs) {
    if (buffer == nullptr || room <= 0) return RESULT_ERROR_PARAMETER;
    // With room for 100 this still fills only buffer[0] and answers 1; negative codes pass through
    // unchanged.
    return ReceiveOneByte(buffer[0], timeoutMs);
}

void CommInterface::RefreshLinkSettings(const LinkSettings&) {}

CommInterface* CommInterface::GetCommInterface(unsigned instanceId, const LinkSettings& settings,
                                               LinkEvents* events, DataManager* store) {
    // Read as unsigned, so every negative id falls outside the table.
    const unsigned id = static_cast<unsigned>(settings.communication.Interface_id);
    // The first match wins, so ids must stay unique: 5 reaches the fourth entry, while -1 has
    // become 4294967295 and matches none.
    for (const Entry& entry : kAdapters) {
        if (entry.interfaceId == id) return entry.make(instanceId, settings, events, store);
    }
    ZEM_SDK_LogOutFor(static_cast<int>(instanceId), "CommInterface", LOG_LEVEL_ERROR, "%s",
                      "Communication Interface is NOT instantiated!");
    return nullptr;
}
