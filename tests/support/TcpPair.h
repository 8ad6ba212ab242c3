// Both ends of one TCP connection on 127.0.0.1, made by the test itself: the client end, and the
// end a listener accepted (what an application hands to a device or server it made). Each end is
// closed by the destructor unless it was released.
#pragma once

namespace zem_test_support {

class TcpPair {
  public:
    // Throws std::system_error when the connection cannot be made.
    TcpPair();
    ~TcpPair();
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;

    int client() const { return client_; }
    int accepted() const { return accepted_; }
    // Hands the end over: the pair no longer closes it.
    int releaseAccepted();
    int releaseClient();

  private:
    int client_ = -1;
    int accepted_ = -1;
};

}  // namespace zem_test_support
