// The terminal authentication constant: the 30 printable characters a locked terminal expects in
// front of its challenge in the digest of the answer (message 93). It is a secret shared with the
// terminals, so nothing of it is in the source: it is read, at each challenge, from a file of its
// own that only its owner may read.
//
//   file   $ZEM_SDK_TERMINAL_AUTH_FILE when set (an absolute path), else
//          $XDG_CONFIG_HOME/ZEM_SDK/terminal-auth (~/.config/ZEM_SDK/terminal-auth without it)
//   form   exactly 30 printable characters, optionally followed by one line end
//   rights a regular file of the process's user with no access for group or others (0600 or 0400)
//
// Anything else counts as no constant. The constant never reaches a log line; the buffers that held
// it are wiped.
#pragma once

#include <string>

#include "base/WipedBuffer.h"

namespace TerminalAuthConstant {

constexpr int kLength = 30;

// The configured file's path ("" when neither variable gives one).
std::string Path();
// Reads the constant into `constant` (kLength bytes): true, or false with the reason in `why`
// (which names the file, never its contents).
bool Load(WipedBuffer& constant, std::string& why);

}  // namespace TerminalAuthConstant
