// Link adapter for interface id 1: a serial line by device path (Com_Port). Logs under
// "SerialInterface".
#pragma once

#include "base/CLogTrace.h"
#include "link/CommInterfaceBase.h"

class SerialInterface : public CommInterfaceBase {
  public:
    // Builds the device through the factory's "Serial". Line settings outside their valid values
    // are replaced by the defaults (115200 baud, 8 data bits, parity 0, 1 stop bit, flow control
    // 0), in the device record and in the adapter's settings copy alike, without a message.
    SerialInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events);
    ~SerialInterface() override;

    void ShowConnectParameters(int timeoutMs) override;

  private:
    CLogTrace m_serialLog;
};
