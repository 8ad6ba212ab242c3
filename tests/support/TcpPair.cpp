/*
 * Makes a connected pair of sockets in one thread by listening on loopback, connecting and
 * accepting. The listener is closed before the constructor returns or throws. A released end
 * leaves -1 behind, which the destructor skips.
 */
#include "TcpPair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zem_test_support {

TcpPair::TcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    // The port is left at 0, so the system picks a free one; getsockname writes it into the
    // address that connect uses below.
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0 && listen(listener, 1) == 0;
    if (ok) {
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = client_ >= 0 && connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    if (ok) {
        accepted_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ok = accepted_ >= 0;
    }
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (listener >= 0) close(listener);
    if (!ok) {
        // The destructor does not run when the constructor throws, so the client end is closed
        // here.
        if (client_ >= 0) close(client_);
        throw std::system_error(error, std::generic_category(), "TcpPair");
    }
}

TcpPair::~TcpPair() {
    if (client_ >= 0) close(client_);
    if (accepted_ >= 0) close(accepted_);
}

int TcpPair::releaseAccepted() {
    const int fd = accepted_;
    accepted_ = -1;
    return fd;
}

int TcpPair::releaseClient() {
    const int fd = client_;
    client_ = -1;
    return fd;
}

}  // namespace zem_test_support
