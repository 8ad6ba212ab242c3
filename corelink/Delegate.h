// Copyable callback holder: a plain function, or a target object with one of its member
// functions, shared between copies through an atomic use count. The last copy destroys the
// target through its (virtual) destructor. Unused argument places are `void`:
//   Delegate<void, ErrorCode&, void, void, void> is called as d(error).
#pragma once

#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

namespace delegate_detail {

template <class... Ts>
struct TypeList {};

// Drops every `void` from the argument places.
template <class Done, class... Rest>
struct StripVoid;
template <class... Done>
struct StripVoid<TypeList<Done...>> {
    using type = TypeList<Done...>;
};
template <class... Done, class T, class... Rest>
struct StripVoid<TypeList<Done...>, T, Rest...> {
    using type = std::conditional_t<std::is_void_v<T>, typename StripVoid<TypeList<Done...>, Rest...>::type,
                                    typename StripVoid<TypeList<Done..., T>, Rest...>::type>;
};

template <class R, class List>
class DelegateBase;

template <class R, class... A>
class DelegateBase<R, TypeList<A...>> {
public:
    using PlainFunction = R (*)(A...);

    DelegateBase() = default;
    DelegateBase(PlainFunction function) : function_(function) {}

    // Takes ownership of `target`; it lives as long as any copy of this delegate.
    template <class T>
    DelegateBase(T* target, R (T::*member)(A...)) {
        static_assert(std::has_virtual_destructor_v<T>, "a delegate target needs a virtual destructor");
        static_assert(sizeof(member) <= sizeof(member_), "member function pointer too large");
        target_ = target;
        // Without a member function there is nothing to call: the delegate only keeps the target.
        if (member != nullptr) {
            std::memcpy(member_, &member, sizeof(member));
            invoke_ = [](void* object, const unsigned char* stored, A... args) -> R {
                R (T::*fn)(A...);
                std::memcpy(&fn, stored, sizeof(fn));
                return (static_cast<T*>(object)->*fn)(std::forward<A>(args)...);
            };
        }
        destroy_ = [](void* object) { delete static_cast<T*>(object); };
        useCount_ = new std::atomic<long>(1);
    }

    DelegateBase(const DelegateBase& other) { copyFrom(other); }
    DelegateBase& operator=(const DelegateBase& other) {
        if (this != &other) {
            DelegateBase keep(other);  // survives release() when other shares our target
            release();
            copyFrom(keep);
        }
        return *this;
    }
    ~DelegateBase() { release(); }

    // True when a call reaches a function.
    bool callable() const { return (target_ != nullptr && invoke_ != nullptr) || function_ != nullptr; }

    R operator()(A... args) const {
        if (target_ != nullptr && invoke_ != nullptr) return invoke_(target_, member_, std::forward<A>(args)...);
        if (function_ != nullptr) return function_(std::forward<A>(args)...);
        if constexpr (!std::is_void_v<R>) return R{};
    }

    long useCount() const { return useCount_ ? useCount_->load() : 0; }

private:
    void copyFrom(const DelegateBase& other) {
        target_ = other.target_;
        std::memcpy(member_, other.member_, sizeof(member_));
        invoke_ = other.invoke_;
        destroy_ = other.destroy_;
        function_ = other.function_;
        useCount_ = other.useCount_;
        if (useCount_ != nullptr) useCount_->fetch_add(1);
    }
    void release() {
        if (useCount_ != nullptr && useCount_->fetch_sub(1) == 1) {
            delete useCount_;
            if (target_ != nullptr && destroy_ != nullptr) destroy_(target_);
        }
        target_ = nullptr;
        invoke_ = nullptr;
        destroy_ = nullptr;
        function_ = nullptr;
        useCount_ = nullptr;
    }

    struct Probe {
        virtual ~Probe() = default;
        virtual void f();
    };

    void* target_ = nullptr;
    alignas(void*) unsigned char member_[sizeof(void (Probe::*)())] = {};
    R (*invoke_)(void*, const unsigned char*, A...) = nullptr;
    void (*destroy_)(void*) = nullptr;
    PlainFunction function_ = nullptr;
    std::atomic<long>* useCount_ = nullptr;
};

}  // namespace delegate_detail

template <class R, class A1 = void, class A2 = void, class A3 = void, class A4 = void>
class Delegate : public delegate_detail::DelegateBase<
                     R, typename delegate_detail::StripVoid<delegate_detail::TypeList<>, A1, A2, A3, A4>::type> {
    using Base = delegate_detail::DelegateBase<
        R, typename delegate_detail::StripVoid<delegate_detail::TypeList<>, A1, A2, A3, A4>::type>;

public:
    using Base::Base;
};
