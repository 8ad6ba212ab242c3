// Whether a terminal message text may be shown: texts of messages that carry card or key data (card
// numbers, tracks, PIN blocks, keys, key serial numbers, CVVs, MACs, cryptograms) never reach a log
// line and are never kept in the clear as the last request. Every layer that would print or keep a
// text asks here, so one check decides: the message catalogue's column for such messages.
//
// The layers below the message layer cannot know the catalogue, so the message layer installs the
// check (once, before any instance exists). Until it is installed every text counts as carrying card
// data.
#pragma once

#include <string>

namespace CardDataText {

// When text[0, length) is (the request or the answer of) a message that carries card data: the
// number of its leading characters that name the message (its key, at least 1); otherwise 0.
using Check = int (*)(const char* text, int length);

void Install(Check check);

bool Carries(const char* text, int length);

// The text as it may be shown or kept: unchanged when it carries no card data; otherwise the key
// that names its message (and the "." after it) followed by one "*" for each further byte, so only
// the message and the length remain.
std::string Shown(const char* text, int length);

}  // namespace CardDataText
