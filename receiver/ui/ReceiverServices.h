// What the receiver's windows reach of the application: the settings, launch at login, the
// WebSocket service, the engine worker, the request handling and the source of serial ports. The
// application owns every one of them for its whole run; the windows only hold references.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "receiver/devices/SerialDeviceMonitor.h"

class AppConfig;
class EngineExecutor;
class LaunchAtLogin;
class VarnelRequest;
class WebSocketService;

struct ReceiverServices {
    AppConfig& config;
    LaunchAtLogin& launchAtLogin;
    WebSocketService& wsService;
    EngineExecutor& engineExecutor;
    VarnelRequest& request;
    // Makes the device source of each preferences window's monitor.
    std::function<std::shared_ptr<SerialDeviceSource>()> serialDeviceSource;
    std::chrono::milliseconds serialScanInterval = SerialDeviceMonitor::kScanInterval;
};
