// Anything with a descriptor that poll() shows readable while bytes wait to be read from it, so a
// caller can wait on the descriptor instead of probing the device at intervals. The TLS device is
// none: it may hold decrypted bytes that its descriptor does not show.
#pragma once

class Pollable {
  public:
    virtual ~Pollable() = default;
    // The descriptor; -1 while there is none.
    virtual long _get_handle() const = 0;
};
