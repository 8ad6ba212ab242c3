// Files a local user or a broken disk can put where a program reads its configuration: a FIFO (an
// open for reading blocks until a writer comes), a link to one, a link to a device that never ends
// (/dev/zero), a folder, and a regular file over the reader's size cap. Tests make them in place of
// a file and run the reader in a bounded harness, so a reader that blocks fails its test instead of
// hanging it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zem_test_support {

enum class HostileKind { fifo, linkToFifo, linkToDevZero, folder, oversize };

struct HostileFileCase {
    const char* name;
    HostileKind kind;
};

// Every kind, for tests that walk them all.
const std::vector<HostileFileCase>& hostileFileCases();

// Replaces whatever is at `path` by a file of that kind. A linked FIFO is made beside it as
// "<name>.fifo"; an oversize file holds `oversizeContent`.
void makeHostileFile(const std::filesystem::path& path, HostileKind kind,
                     const std::string& oversizeContent = {});

// Runs `action` on a thread of its own and waits for it up to `bound`. When it has not ended by
// then, every FIFO in `folder` is opened for writing and closed again, repeatedly, so that a reader
// blocked on one of them sees an empty file and the action ends; the harness then answers false.
// An action that still does not end within a minute more (one reading a device for ever) aborts
// the test program. The bound only ends a broken test; a sound reader ends at once, but a loaded
// machine running the sanitizer builds can take seconds over it, so the bounds are generous.
bool endsWithin(const std::function<void()>& action, const std::filesystem::path& folder,
                std::chrono::milliseconds bound = std::chrono::seconds(30));

// Takes from the calling thread the capabilities by which root reads and searches files whatever
// their mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), for programs it starts as well, so that a
// file of mode 0 cannot be opened on it even by root. Call it only on a thread of the test's own:
// it cannot be undone. True when a file of mode 0 cannot be read on this thread afterwards.
bool dropFileReadOverride();

}  // namespace zem_test_support
