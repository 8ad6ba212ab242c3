/*
 * Forwards each interface operation to the hidapi function behind it and counts the users of the
 * library, so that several devices can share one initialisation. Device pointers are hidapi's own
 * handles under another type, cast on the way in and out. Lists and error texts are copied into
 * standard containers before they are returned.
 */
#include "usb/HidApi.h"

#include <hidapi.h>

#include <cwchar>

namespace CorelinkCommInterface {

void HidApi::Acquire() {
    std::lock_guard<std::mutex> guard(usersLock_);
    // The count rises even when init fails, so each Acquire still needs its Release. Holding the
    // lock during init makes a second user wait until the library is prepared.
    if (users_++ == 0) init();  // its result is not examined: a failure shows when opening
}

void HidApi::Release() {
    std::lock_guard<std::mutex> guard(usersLock_);
    // With two users the first Release only lowers the count to 1, and the second reaches 0 and
    // calls exit, which here is the virtual member and not the C library's function. A Release at
    // 0 does nothing.
    if (users_ > 0 && --users_ == 0) exit();
}

namespace {

// UTF-8 of a wide text, as hidapi gives its error texts.
std::string Utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    // Each wide character is taken as one whole code point: 0xE9 becomes C3 A9, and 0x20AC becomes
    // E2 82 AC.
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

hid_device* Native(HidApi::Device* device) {
    return reinterpret_cast<hid_device*>(device);
}

HidApi::Device* Wrapped(hid_device* device) {
    return reinterpret_cast<HidApi::Device*>(device);
}

// hidapi's hidraw backend.
class SystemHidApi final : public HidApi {
  public:
    int init() override { return hid_init(); }
    int exit() override { return hid_exit(); }
    std::vector<HidDeviceEntry> enumerate() override {
        std::vector<HidDeviceEntry> found;
        hid_device_info* list = hid_enumerate(0, 0);
        // The paths are copied into strings here because freeing the list below also frees the
        // texts it points to.
        for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next)
            found.push_back({entry->path != nullptr ? entry->path : "", entry->vendor_id, entry->product_id});
        hid_free_enumeration(list);
        return found;
    }
    Device* open(uint16_t vendorId, uint16_t productId) override {
        return Wrapped(hid_open(vendorId, productId, nullptr));
    }
    Device* open_path(const char* path) override { return Wrapped(hid_open_path(path)); }
    int read_timeout(Device* device, unsigned char* data, size_t length, int milliseconds) override {
        return hid_read_timeout(Native(device), data, length, milliseconds);
    }
    int write(Device* device, const unsigned char* data, size_t length) override {
        return hid_write(Native(device), data, length);
    }
    std::string error(Device* device) override { return Utf8(hid_error(Native(device))); }
    void close(Device* device) override { hid_close(Native(device)); }
};

}  // namespace

HidApi& HidApi::System() {
    // Allocated once and not deleted, so a device destroyed during process exit can still call
    // Release on it.
    static HidApi* api = new SystemHidApi;
    return *api;
}

}  // namespace CorelinkCommInterface
