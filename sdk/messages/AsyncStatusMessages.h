// Asynchronous status messages (100 to 111): while an input request runs on the terminal it may send
// "05.", two digits naming the request, a point and one status character. The SDK never asks for
// them: each is recognised by its five-character key, its status character is stored in the
// message's status parameter (replacing an older one) and the callback reports the message's id.
// Processing one of these ids answers -3: there is no request.
#pragma once

#include <string_view>

#include "messages/CMessage.h"
#include "ZEM_SDK_Catalogue.h"

class MessageAsyncStatus : public CMessage {
  public:
    MessageAsyncStatus(MessageRegistry* owner, const MessageCatalogueRow& row);

    // Hands the text from its seventh character on (just after the key and its point) to
    // ParseStatus: 0, or ParseStatus's negative result. A text without a status character is
    // refused with -150 (the callback then reports the raw response, 141).
    int Parse(MessageContext* manager, char* text, int length) override;
    // Stores the first character of `status` (the text from the status character on): 1, or the
    // store's negative code.
    virtual int ParseStatus(MessageContext* manager, std::string_view status) = 0;

  protected:
    // Stores the first `width` characters of `text` (fewer where it ends) as the value of `id`,
    // replacing any older one: `width`, or the store's negative code.
    int ParseParam(MessageContext* manager, std::string_view text, int id, int width);
};

// One subclass per request: its status parameter is all that differs.
template <int StatusParameter>
class AsyncStatusMessage : public MessageAsyncStatus {
  public:
    using MessageAsyncStatus::MessageAsyncStatus;
    int ParseStatus(MessageContext* manager, std::string_view status) override {
        return ParseParam(manager, status, StatusParameter, 1);
    }
    void ResetInputParameters(MessageContext* manager) override {
        ResetParametersInRange(manager, StatusParameter, StatusParameter);
    }
};

class MessageAsyncStatusSignature final : public AsyncStatusMessage<P05_20_STATUS> {  // 100 "05.20"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncStatusNumericInput final : public AsyncStatusMessage<P05_21_STATUS> {  // 101 "05.21"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncStatusCardReader final : public AsyncStatusMessage<P05_23_STATUS> {  // 102 "05.23"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncStatusFormEntry final : public AsyncStatusMessage<P05_24_STATUS> {  // 103 "05.24"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncStatusTermsAndConditions final : public AsyncStatusMessage<P05_25_STATUS> {  // 104 "05.25"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncStatusAlphaInput final : public AsyncStatusMessage<P05_27_STATUS> {  // 105 "05.27"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncStatusPinEntry final : public AsyncStatusMessage<P05_31_STATUS> {  // 106 "05.31"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncStatusMenu final : public AsyncStatusMessage<P05_35_STATUS> {  // 107 "05.35"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncCardRead final : public AsyncStatusMessage<P05_41_STATUS> {  // 108 "05.41"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncUpdateForm final : public AsyncStatusMessage<P05_70_STATUS> {  // 109 "05.70"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncCvvCscInput final : public AsyncStatusMessage<P05_73_STATUS> {  // 110 "05.73"
    using AsyncStatusMessage::AsyncStatusMessage;
};
class MessageAsyncE2EECardRead final : public AsyncStatusMessage<P05_87_STATUS> {  // 111 "05.87"
    using AsyncStatusMessage::AsyncStatusMessage;
};
