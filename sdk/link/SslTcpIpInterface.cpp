#include "link/SslTcpIpInterface.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "CorelinkFactory.h"
#include "link/TcpTarget.h"
#include "ZEM_SDK_Results.h"

bool SetTcpNoDelay(int descriptor) {
    const int on = 1;
    return setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool SetNonBlockingSocket(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags != -1 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != -1;
}

namespace {

// Where each path of the settings goes in the record of each mode, and the line that shows it.
struct PathUse {
    std::string LinkSettings::*path;
    const char* line;
    std::string ServerConfig::*serverField;
    std::string Device::SSL_Config::*clientField;
};

// clang-format off
const PathUse kPaths[] = {
    {&LinkSettings::rootCertificateFile,  "Root certificate file '%s'",
     &ServerConfig::caFile,               &Device::SSL_Config::caFile},
    {&LinkSettings::localCertificateFile, "Local certificate '%s'.",
     &ServerConfig::certificateFile,      &Device::SSL_Config::certificateFile},
    {&LinkSettings::privateKeyFile,       "Private key '%s'.",
     &ServerConfig::privateKeyFile,       &Device::SSL_Config::privateKeyFile},
};
// clang-format on

}  // namespace

SslTcpIpInterface::SslTcpIpInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events)
    : CommInterfaceBase(instanceId, settings, events),
      m_serverMode(settings.tlsServerMode),
      m_sslLog("SslTcpIpInterface", instanceId) {
    Device::SSL_Config client;  // its CA directory stays empty: only the CA file is trusted
    ServerConfig server;
    const bool hasDescriptor = TcpTarget::HasSocketDescriptor(m_settings);
    if (m_serverMode) {
        server.socketFd = m_settings.Socket_Descriptor;
    } else {
        // The connect target; over a descriptor only the name the server's certificate must carry
        // (none when the settings name no peer: the chain alone is then verified).
        client.hostName = TcpTarget::Host(GetHostName(), m_settings);
        if (hasDescriptor) client.socketFd = m_settings.Socket_Descriptor;
    }
    for (const PathUse& use : kPaths) {
        const std::string& path = settings.*use.path;
        if (path.empty()) continue;
        m_sslLog.Info(use.line, path.c_str());
        if (m_serverMode) {
            server.*use.serverField = path;
        } else {
            client.*use.clientField = path;
        }
    }
    if (!m_serverMode) client.port = TcpTarget::Port(m_settings);
    if (hasDescriptor) {
        if (!SetTcpNoDelay(m_settings.Socket_Descriptor)) m_sslLog.Warning("Set the TCP_NODELAY failed");
        if (!SetNonBlockingSocket(m_settings.Socket_Descriptor))
            m_sslLog.Warning("Set NonBlocking mode for socket failed");
    }

    if (!m_serverMode) {
        if (client.caFile.empty())
            m_sslLog.Error("No root certificate file set: the server's certificate cannot be verified");
        m_device.reset(CorelinkFactory::GetDevice("SSL", client, m_constructionError));
    } else if (server.certificateFile.empty() || server.privateKeyFile.empty()) {
        // Without them the server would hand the connection over as plain TCP.
        static const char kNoPair[] = "TLS server mode needs a local certificate and a private key";
        m_sslLog.Error("%s", kNoPair);
        ErrorCodeConstruct(m_constructionError, ErrorCode::Fail);
        m_constructionError.setMessage(kNoPair);
    } else {
        m_server.reset(CorelinkFactory::GetServer("SSL_Server", server, m_constructionError));
    }
    if (!m_constructionError.isSucceeded())
        m_sslLog.Error("Failed to create SSL layer:%s", m_constructionError.toString());
}

SslTcpIpInterface::~SslTcpIpInterface() {
    Shutdown();
}

int SslTcpIpInterface::Connect(int timeoutMs) {
    return ConnectWith(timeoutMs, {m_sslLog, RESULT_ERROR_ALREADY_CONNECTED, RESULT_ERROR_ALREADY_CONNECTED});
}

bool SslTcpIpInterface::ConnectDevice(int timeoutMs) {
    ErrorCode error;
    if (!m_serverMode) {
        m_sslLog.Info("Connecting as client ...");
        if (m_device) {
            m_device->connect(timeoutMs, error);
        } else {
            error.assign(CorelinkErrorCode::NotConnected);
        }
        if (error.isSucceeded()) return true;
        m_sslLog.Error("Connection failed: Corelink error:%s ZEM_SDK error:RESULT_ERROR", error.toString());
        return false;
    }
    m_sslLog.Info("Connection as server ...");
    std::unique_ptr<Corelink> accepted(m_server ? m_server->Accept(timeoutMs, error) : nullptr);
    if (!accepted) {
        if (error.isSucceeded()) {
            // The server has no connection to take over: none was handed in (-1), or its
            // descriptor served an earlier connect and may since name another file.
            m_sslLog.Error("No accepted connection to take over");
            error.assign(CorelinkErrorCode::Fail);
        }
        m_sslLog.Error("Accept failed: Corelink error:%s ZEM_SDK error:RESULT_ERROR", error.toString());
        return false;
    }
    // The connection of an earlier accept, disconnected by now, goes.
    ReplaceDevice(std::move(accepted));
    return true;
}

std::string SslTcpIpInterface::GetHostName() {
    return m_linkSettings.hostName;
}

void SslTcpIpInterface::ShowConnectParameters(int timeoutMs) {
    if (TcpTarget::HasSocketDescriptor(m_settings)) {
        m_sslLog.Info("Connecting to SSL Socket Descriptor %d", m_settings.Socket_Descriptor);
    } else {
        m_sslLog.Info("Connecting (SSL) to host=%s:%s with timeout %d msec",
                      TcpTarget::Host(GetHostName(), m_settings).c_str(),
                      SettingsText(m_settings.Port_Num).c_str(), timeoutMs);
    }
    m_sslLog.Info("Wait response (receive) timeout is %d msec.", m_linkSettings.receiveTimeoutMs);
}
