// Holds the store's user lock (DataManager::Lock, the lock ZEM_SDK_LockParam takes) for a scope:
// the parses whose fields belong together add them under it, so that an application holding the
// same lock reads the values of one answer together.
#pragma once

#include "store/DataManager.h"

class StoreUserLock {
  public:
    explicit StoreUserLock(DataManager* store) : m_store(store) { m_store->Lock(); }
    ~StoreUserLock() { m_store->Unlock(); }
    StoreUserLock(const StoreUserLock&) = delete;
    StoreUserLock& operator=(const StoreUserLock&) = delete;

  private:
    DataManager* m_store;
};
