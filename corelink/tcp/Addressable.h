// Anything that can name the address of the peer it is connected to.
#pragma once

#include <string>

class Addressable {
  public:
    virtual ~Addressable() = default;
    // The peer's address as text (dotted decimal for IPv4).
    virtual std::string get_ip_address() const = 0;
};
