// What the packet layer's log lines show of a frame: the message id of its payload, cut by the
// rules the message layer uses to recognise a text ("_01", "21", "23", "33.03", "0"), so that
// trace lines and the message layer name a message alike; a payload of no known shape shows its
// first few characters, and bytes that are not printable show as '?'. Card data, PIN blocks and
// keys travel in frames, so nothing more of a frame reaches a log line.
//
// Building with ZEM_SDK_TRACE_FRAMES defined shows whole frames instead (for protocol debugging on
// test data only), except a frame that carries card data and every frame while the encrypted link
// is on: those still show their message id only.
#pragma once

#include <string>

// The text for frame[0, frameLength), STX first; "" for an empty frame.
std::string FrameText(const char* frame, int frameLength, bool encryptedLinkOn);
