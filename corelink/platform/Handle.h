// The descriptor a device waits on, handed out by devices and taken by WaitForFd.
#pragma once

namespace Proactor {

class Handle {
  public:
    constexpr Handle() = default;
    constexpr explicit Handle(int fd) : fd_(fd) {}

    // The descriptor; -1 for none.
    constexpr int fd() const { return fd_; }
    constexpr bool valid() const { return fd_ >= 0; }

    constexpr bool operator==(const Handle&) const = default;

  private:
    int fd_ = -1;
};

}  // namespace Proactor
