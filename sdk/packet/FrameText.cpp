/*
 * Reduces a frame to loggable text: its message id, or the whole frame in a tracing build when the
 * link is plain and no card data is found.
 */
#include "packet/FrameText.h"

#include "base/CardDataText.h"
#include "base/MessageKey.h"

namespace {

// Characters shown for a payload whose start matches no message-id shape.
constexpr int kUnknownIdChars = 4;

std::string MessageId(const char* payload, int len) {
    const int idLength = MessageKey::Length(payload, len, kUnknownIdChars);
    std::string id(payload, static_cast<std::size_t>(idLength));
    for (char& c : id) {
        // Bytes from 0x80 up fail one test or the other, whether char is signed or not.
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return id;
}

}  // namespace

std::string FrameText(const char* frame, int frameLength, bool encryptedLinkOn) {
    if (frameLength < 1) return std::string();
#ifdef ZEM_SDK_TRACE_FRAMES
    if (!encryptedLinkOn && !CardDataText::Carries(frame + 1, frameLength - 1))
        return std::string(frame, frameLength);
#else
    (void)encryptedLinkOn;
#endif
    return MessageId(frame + 1, frameLength - 1);
}
