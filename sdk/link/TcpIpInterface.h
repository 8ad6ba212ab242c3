// Link adapter for interface id 0: plain TCP/IP to a host and port, or over a socket that the
// application already opened (Socket_Descriptor neither 0 nor -1). Logs under "TcpIpInterface".
#pragma once

#include <string>

#include "base/CLogTrace.h"
#include "link/CommInterfaceBase.h"

class TcpIpInterface : public CommInterfaceBase {
  public:
    // Builds the factory's "TCP_IP" device: over the open descriptor when one is given (the device
    // takes it over and closes it at disconnect); otherwise with the settings' host name (the
    // instance's ATTR_HOST_NAME) or IP_Address as host and the leading number of Port_Num as port.
    // A failure stays in the construction error and surfaces at Connect.
    TcpIpInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events);
    ~TcpIpInterface() override;

    // The host name as last handed over (construction, RefreshLinkSettings), or the empty text.
    std::string GetHostName();

    void ShowConnectParameters(int timeoutMs) override;

  private:
    CLogTrace m_tcpLog;
};
