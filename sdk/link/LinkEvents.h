// What a link adapter reports to the instance that owns it. The instance hands an adapter this
// interface when it makes it; the adapter calls it from its own threads (and from its connect) and
// never reaches the instance in any other way. Every call may come while the instance connects,
// disconnects or is being destroyed, and none may call back into the adapter that reported it,
// except DisconnectInternal through the packet layer (see LinkLost).
#pragma once

#include "ZEM_SDK_Types.h"

class LinkEvents {
  public:
    // Bytes arrived outside a request (on-data thread): the instance's message layer reads them.
    // May block while a request of the instance runs.
    virtual void BytesWaiting() = 0;
    // The polling thread gave the link up (on that thread): the instance runs its internal
    // disconnect, which ends in this adapter's DisconnectInternal unless another disconnect of the
    // instance runs.
    virtual void LinkLost() = 0;
    // An internal disconnect of a connected link has completed: the application's disconnected
    // notification starts (on a thread of its own; this call does not wait for it).
    virtual void Disconnected() = 0;
    // Asked by every connect before the device connects: true when another instance holds a link
    // equal to `settings`, which makes the connect answer busy. Reads other instances' state
    // without waiting for any of their connects or disconnects.
    virtual bool IsConnectionInUse(const TAG_SETTINGS_COMMUNICATION& settings) = 0;

  protected:
    ~LinkEvents() = default;
};
