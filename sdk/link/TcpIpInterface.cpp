#include "TcpIpInterface.h"

#include <climits>
#include <cstdlib>

#include "CorelinkFactory.h"
#include "tcp/TCP_IP.h"

namespace {

// The leading decimal number of the text as the standard conversion reads it: leading blanks and
// a sign allowed, reading stops at the first other character, 0 without a digit.
int LeadingNumber(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

TcpIpInterface::TcpIpInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events)
    : CommInterfaceBase(instanceId, settings, events), m_tcpLog("TcpIpInterface", instanceId) {
    if (HasSocketDescriptor()) {
        // The device works over the socket the application opened, and closes it in the end.
        m_device = std::make_unique<Device::TCP_IP>(Device::TCP_IP_HandleConfig(m_settings.Socket_Descriptor),
                                                    m_constructionError);
    } else {
        std::string host = GetHostName();
        if (host.empty()) host = SettingsText(m_settings.IP_Address);
        // The record points into `host`, which outlives the call.
        const Device::TCP_IP_Config config(host.c_str(), LeadingNumber(SettingsText(m_settings.Port_Num)));
        m_device.reset(CorelinkFactory::GetDevice("TCP_IP", config, m_constructionError));
    }
    if (!m_constructionError.isSucceeded())
        m_tcpLog.Error("Failed to create TCP_IP layer:%s", m_constructionError.toString());
}

TcpIpInterface::~TcpIpInterface() {
    Shutdown();
}

bool TcpIpInterface::HasSocketDescriptor() const {
    return m_settings.Socket_Descriptor != 0 && m_settings.Socket_Descriptor != -1;
}

std::string TcpIpInterface::GetHostName() {
    return m_linkSettings.hostName;
}

void TcpIpInterface::ShowConnectParameters(int timeoutMs) {
    if (HasSocketDescriptor()) {
        m_tcpLog.Info("Connecting to Socket Descriptor %d", m_settings.Socket_Descriptor);
    } else {
        std::string host = GetHostName();
        if (host.empty()) host = SettingsText(m_settings.IP_Address);
        m_tcpLog.Info("Connecting to host=%s:%s with timeout %d msec", host.c_str(),
                      SettingsText(m_settings.Port_Num).c_str(), timeoutMs);
    }
    m_tcpLog.Info("Wait response (receive) timeout is %d msec.", m_linkSettings.receiveTimeoutMs);
}
