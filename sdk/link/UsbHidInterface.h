// Link adapter for interface id 2: a terminal on USB HID, named by vendor and product id
// (USBVendorID, USBDeviceID), or searched for among the ids of the link library's auto-detection
// table when UsbAutoDetect is 1. Logs under "UsbHidInterface".
#pragma once

#include "base/CLogTrace.h"
#include "link/CommInterfaceBase.h"

class UsbHidInterface : public CommInterfaceBase {
  public:
    // Makes the factory's "USB_HID" device over the settings' hidapi: with the two ids, or with 0
    // and 0 (search) when UsbAutoDetect is 1. Opens nothing; a failure stays in the construction
    // error ("Failed to create USB_HID layer:%s") and surfaces at Connect.
    UsbHidInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events);
    ~UsbHidInterface() override;

    void ShowConnectParameters(int timeoutMs) override;

  private:
    bool AutoDetects() const { return m_settings.UsbAutoDetect == 1; }

    CLogTrace m_usbLog;
};
