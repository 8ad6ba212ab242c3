/*
 * Makes a USB HID device for two given ids or for a search, and logs which of the two applies;
 * AutoDetects decides both.
 */
#include "link/UsbHidInterface.h"

#include "CorelinkFactory.h"

UsbHidInterface::UsbHidInterface(unsigned instanceId, const LinkSettings& settings, LinkEvents* events)
    : CommInterfaceBase(instanceId, settings, events), m_usbLog("UsbHidInterface", instanceId) {
    Device::USB_HID_Config config;
    // In a search the ids in the settings are ignored even when set, and the record keeps its
    // initial ones.
    if (!AutoDetects()) {
        config.vendorId = m_settings.USBVendorID;
        config.productId = m_settings.USBDeviceID;
    }
    config.hidApi = settings.hidApi;
    m_device.reset(CorelinkFactory::GetDevice("USB_HID", config, m_constructionError));
    if (!m_constructionError.isSucceeded())
        m_usbLog.Error("Failed to create USB_HID layer:%s", m_constructionError.toString());
}

UsbHidInterface::~UsbHidInterface() {
    Shutdown();
}

void UsbHidInterface::ShowConnectParameters(int) {
    if (AutoDetects()) {
        m_usbLog.Info("Auto detect ON. Search any Delterix device");
    } else {
        // %x takes an unsigned value, hence the casts; an id of 1234 is shown as 4d2.
        m_usbLog.Info("Connecting to Device: Vendor_id=%x Product_id=%x ...",
                      static_cast<unsigned>(m_settings.USBVendorID),
                      static_cast<unsigned>(m_settings.USBDeviceID));
    }
    m_usbLog.Info("Wait response (receive) timeout is %d msec.", m_linkSettings.receiveTimeoutMs);
}
