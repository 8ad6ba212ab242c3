/*
 * Stores the one status character of an unrequested status text: Parse cuts off the key, the
 * subclass's ParseStatus picks the parameter and ParseParam writes it.
 */
#include "messages/AsyncStatusMessages.h"

#include "store/DataManager.h"
#include "ZEM_SDK_Results.h"

namespace {

// "05.", two digits and a point: the status character follows.
constexpr int kStatusAt = 6;

}  // namespace

MessageAsyncStatus::MessageAsyncStatus(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row) {}

int MessageAsyncStatus::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    if (!answer.Has(kStatusAt)) return RESULT_ERROR_INVALID_RESPONSE;
    const int result = ParseStatus(manager, answer.From(kStatusAt));
    // ParseStatus gives the stored width, 1, on success, while Parse promises 0, so only negative
    // codes pass through.
    return result < 0 ? result : RESULT_SUCCESS;
}

int MessageAsyncStatus::ParseParam(MessageContext* manager, std::string_view text, int id, int width) {
    const int stored = SetValue(manager, id, text.substr(0, static_cast<std::size_t>(width)));
    return stored != RESULT_SUCCESS ? stored : width;
}
