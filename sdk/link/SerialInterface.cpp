/*
 * Checks a serial line's settings, builds the device from them and logs them at connect. The
 * constructor walks a table whose rows tie a settings field to its field in the device record, so
 * one loop both corrects and copies. Corrected values go back into m_settings, which
 * ShowConnectParameters prints.
 */
#include "link/SerialInterface.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "CorelinkFactory.h"

namespace {

// One line setting: where it sits in the settings and in the device record, the values the
// adapter accepts, and what replaces any other value.
struct LineSetting {
    int TAG_SETTINGS_COMMUNICATION::*setting;
    int Device::SerialConfig::*record;
    // A view of an array that lives as long as the static table; assigning a new braced list later
    // would leave it dangling.
    std::initializer_list<int> valid;
    // Must itself be listed in `valid`, because it is copied to the device without another check.
    int fallback;
};

// clang-format off
const LineSetting kLineSettings[] = {
    {&TAG_SETTINGS_COMMUNICATION::BaudRate,    &Device::SerialConfig::baudRate,
     {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}, 115200},
    {&TAG_SETTINGS_COMMUNICATION::DataBits,    &Device::SerialConfig::dataBits,    {7, 8},    8},
    {&TAG_SETTINGS_COMMUNICATION::Parity,      &Device::SerialConfig::parity,      {0, 1, 2}, 0},
    {&TAG_SETTINGS_COMMUNICATION::StopBits,    &Device::SerialConfig::stopBits,    {1, 2},    1},
    {&TAG_SETTINGS_COMMUNICATION::FlowControl, &Device::SerialConfig::flowControl, {0, 1, 2}, 0},
};
// clang-format on

}  // namespace

SerialInterface::SerialInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events)
    : CommInterfaceBase(instanceId, settings, events), m_serialLog("SerialInterface", instanceId) {
    // The record points into `port`, which outlives the call.
    const std::string port = SettingsText(m_settings.Com_Port);
    Device::SerialConfig config(port.c_str());
    for (const LineSetting& line : kLineSettings) {
        // A reference, so a replacement reaches m_settings too: BaudRate 14400 is not listed,
        // becomes 115200, and both record and log get 115200.
        int& value = m_settings.*line.setting;
        if (std::find(line.valid.begin(), line.valid.end(), value) == line.valid.end()) value = line.fallback;
        config.*line.record = value;
    }
    m_device.reset(CorelinkFactory::GetDevice("Serial", config, m_constructionError));
    if (!m_constructionError.isSucceeded())
        m_serialLog.Error("Failed to create Serial layer:%s", m_constructionError.toString());
}

SerialInterface::~SerialInterface() {
    // Called here because m_serialLog and this class's overrides are gone once the base's
    // destructor runs.
    Shutdown();
}

void SerialInterface::ShowConnectParameters(int) {
    m_serialLog.Info("Connecting to %s with:\n  BaudRate=%d DataBits=%d Parity=%d StopBits=%d FlowControl=%d",
                     SettingsText(m_settings.Com_Port).c_str(), m_settings.BaudRate, m_settings.DataBits,
                     m_settings.Parity, m_settings.StopBits, m_settings.FlowControl);
    m_serialLog.Info("Wait response (receive) timeout is %d msec.", m_linkSettings.receiveTimeoutMs);
}
