// One registration of an application callback in its two C forms: the plain function, and the form
// that gets the instance id (with the application's user data where that form has it). Each read
// and each write of the pair is atomic, so a caller never sees one form's function with another
// registration's user data. The slot never calls anything: callers read a copy and call it with no
// lock held.
#pragma once

#include <mutex>

template <class Plain, class WithId>
class CallbackSlot {
  public:
    struct Registration {
        Plain plain = nullptr;
        WithId withId = nullptr;
        void* userData = nullptr;

        bool IsSet() const { return plain != nullptr || withId != nullptr; }
    };

    Registration Load() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_registration;
    }
    bool IsSet() const { return Load().IsSet(); }

    // Replaces the plain form; the other form stays.
    void SetPlain(Plain callback) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registration.plain = callback;
    }
    // Replaces the form with instance id and its user data; the plain form stays.
    void SetWithId(WithId callback, void* userData = nullptr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registration.withId = callback;
        m_registration.userData = userData;
    }
    // Makes the plain form the only one.
    void SetOnlyPlain(Plain callback) { Store({callback, nullptr, nullptr}); }
    // Makes the form with instance id the only one.
    void SetOnlyWithId(WithId callback, void* userData = nullptr) { Store({nullptr, callback, userData}); }
    void Store(const Registration& registration) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registration = registration;
    }
    void Clear() { Store({}); }

  private:
    mutable std::mutex m_mutex;
    Registration m_registration;
};
