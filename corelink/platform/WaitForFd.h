// Waiting for a descriptor to become readable, writable or to show an error, with a time limit
// that a caller can spend across several waits.
#pragma once

#include "platform/Handle.h"

namespace Consts {

// Wait conditions as bits.
enum WaitMode : int {
    WaitReadable = 1,
    WaitWritable = 2,
    WaitError = 4,
};

}  // namespace Consts

// Waits until one of the watched conditions holds on the descriptor. A null flag pointer means that
// condition is not watched. `remainingMs` null: no limit; *remainingMs <= 0: a single poll;
// otherwise that many milliseconds.
// A limit above Platform::kLongestWaitMs is cut to it. A wait that a signal interrupts goes on with
// the time that is left. Returns false for a negative or closed descriptor or when the wait itself
// fails. On a time-out: true, *remainingMs = -1 and the flags unwritten. Otherwise every given
// flag is written and the elapsed time (at least 1 ms) is taken off *remainingMs (which stops at
// LONG_MIN). Elapsed time is measured on the monotonic clock. Descriptors of any number can be
// waited on.
bool WaitForFd(Proactor::Handle handle, bool* readable, bool* writable, bool* error, long* remainingMs);
// The same with the conditions chosen by the bits of Consts::WaitMode; does not report which held.
bool WaitForFd(Proactor::Handle handle, int flags, long* remainingMs);
bool WaitForFd(Proactor::Handle handle, Consts::WaitMode mode, long* remainingMs);
