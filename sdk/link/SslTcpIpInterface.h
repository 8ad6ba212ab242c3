// Link adapter for interface id 5: TLS over TCP. As a client it connects to a host and port, or runs
// TLS over a socket that the application already opened (Socket_Descriptor neither 0 nor -1). In
// server mode (ATTR_SSL_SERVER_MODE "Y" or "y" when the adapter is made) it is the TLS server side
// of a connection that the application accepted itself and hands over as Socket_Descriptor: it
// never listens, and its connect only has the link library's server take that connection over and
// run the TLS handshake. Logs under "SslTcpIpInterface".
//
// What the adapter trusts is only what the instance configured: the root certificate file (no CA
// directory, no default locations); over a handed-in descriptor the peer must also prove the host
// name or IP_Address when the settings name one. A server needs its certificate and key: it never
// hands a connection over in the clear.
#pragma once

#include <string>

#include "base/CLogTrace.h"
#include "link/CommInterfaceBase.h"

// Switches TCP_NODELAY on for the socket: true when the system accepts it.
bool SetTcpNoDelay(int descriptor);
// Adds O_NONBLOCK to the descriptor's status flags: true when reading and writing them succeed.
bool SetNonBlockingSocket(int descriptor);

class SslTcpIpInterface : public CommInterfaceBase {
  public:
    // Takes server mode and the certificate, key and CA paths from the settings (logging each
    // path that is set). Client mode: makes the factory's "SSL" device for the host and port, or
    // over the descriptor with the host as the name the server must prove. Server mode: makes the
    // factory's "SSL_Server" server over the descriptor (0 and -1 included); the device comes with
    // the first connect. With a descriptor, both modes first set TCP_NODELAY and non-blocking mode
    // on it (a failure is a warning). A failure, or server mode without a certificate or a key,
    // stays in the construction error ("Failed to create SSL layer:%s") and surfaces at Connect.
    SslTcpIpInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events);
    // The device goes before the server.
    ~SslTcpIpInterface() override;

    // As the base's connect, but logged under "SslTcpIpInterface" without "Connect" and
    // "Connecting ...", and with -104 where the base answers -4 (a connect runs, or another
    // instance holds the link). Client: the TLS handshake; any failure of the device's connect,
    // AlreadyConnected included, gives -1. Server: the server's accept within timeoutMs, whose
    // device replaces the adapter's; no device, whatever the accept answered, gives -1.
    int Connect(int timeoutMs) override;

    // The host name as last handed over (construction, RefreshLinkSettings), or the empty text.
    std::string GetHostName();

    void ShowConnectParameters(int timeoutMs) override;

  protected:
    bool ConnectDevice(int timeoutMs) override;

  private:
    // Fixed at construction.
    const bool m_serverMode;
    CLogTrace m_sslLog;
};
