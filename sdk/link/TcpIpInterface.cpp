/*
 * Makes a plain TCP device over an open descriptor or for a host and port, and logs the target by
 * the same test. Both branches leave their outcome in m_constructionError, which is checked once
 * after them.
 */
#include "link/TcpIpInterface.h"

#include "CorelinkFactory.h"
#include "link/TcpTarget.h"

TcpIpInterface::TcpIpInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events)
    : CommInterfaceBase(instanceId, settings, events), m_tcpLog("TcpIpInterface", instanceId) {
    if (TcpTarget::HasSocketDescriptor(m_settings)) {
        // The device works over the socket the application opened, and closes it in the end.
        const Device::TCP_IP_HandleConfig config(m_settings.Socket_Descriptor);
        m_device.reset(CorelinkFactory::GetDevice("TCP_IP", config, m_constructionError));
    } else {
        // The record points into `host`, which outlives the call.
        const std::string host = TcpTarget::Host(GetHostName(), m_settings);
        const Device::TCP_IP_Config config(host.c_str(), TcpTarget::Port(m_settings));
        m_device.reset(CorelinkFactory::GetDevice("TCP_IP", config, m_constructionError));
    }
    if (!m_constructionError.isSucceeded())
        m_tcpLog.Error("Failed to create TCP_IP layer:%s", m_constructionError.toString());
}

TcpIpInterface::~TcpIpInterface() {
    // Has to run in this body, while m_tcpLog and this class's overrides still exist.
    Shutdown();
}

std::string TcpIpInterface::GetHostName() {
    // Usable from the constructor, since the base that holds m_linkSettings is complete by then.
    return m_linkSettings.hostName;
}

void TcpIpInterface::ShowConnectParameters(int timeoutMs) {
    if (TcpTarget::HasSocketDescriptor(m_settings)) {
        m_tcpLog.Info("Connecting to Socket Descriptor %d", m_settings.Socket_Descriptor);
    } else {
        // Shows Port_Num as text, not the parsed number: "9100abc" is logged whole, while the
        // device was given 9100.
        m_tcpLog.Info("Connecting to host=%s:%s with timeout %d msec",
                      TcpTarget::Host(GetHostName(), m_settings).c_str(),
                      SettingsText(m_settings.Port_Num).c_str(), timeoutMs);
    }
    m_tcpLog.Info("Wait response (receive) timeout is %d msec.", m_linkSettings.receiveTimeoutMs);
}
