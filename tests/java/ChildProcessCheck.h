// Checks for code that runs in a child process of a death test (the Java machine and the class
// cache are process-wide and set once): a failed check is written to stderr and makes the child
// exit with 1.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace java_test {
inline int g_childFailures = 0;
}  // namespace java_test

#define CHECK_IN_CHILD(cond)                                                              \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++java_test::g_childFailures;                                                 \
        }                                                                                 \
    } while (0)

namespace java_test {
template <typename Body>
[[noreturn]] void RunInChild(Body& body) {
    body();
    std::fflush(stderr);
    std::_Exit(g_childFailures == 0 ? 0 : 1);
}
}  // namespace java_test

// Runs the statements in a child process, which passes when none of its checks failed.
#define IN_CHILD_PROCESS(...)                                                          \
    do {                                                                               \
        auto childBody = [&] { __VA_ARGS__; };                                         \
        EXPECT_EXIT(java_test::RunInChild(childBody), testing::ExitedWithCode(0), ""); \
    } while (0)
