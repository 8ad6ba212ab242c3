// A network of a test's own: runs a function on a thread inside a new network namespace whose
// loopback interface is up and which holds nothing else, so that a server may listen on every
// address (and on a fixed port) without being reachable from anywhere else. Threads that the
// function starts are in the namespace too.
#pragma once

#include <functional>
#include <string>

namespace zem_test_support {

// False, with the reason, when the namespace cannot be made (no privilege); the function did not
// run then.
bool RunInPrivateNetwork(const std::function<void()>& body, std::string& why);

}  // namespace zem_test_support
