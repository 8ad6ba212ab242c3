#include "AsyncStatusMessages.h"

#include "DataManager.h"
#include "MessageCatalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

// "05.", two digits and a point: the status character follows.
constexpr int kStatusAt = 6;

}  // namespace

MessageManager::MessageAsyncStatus::MessageAsyncStatus(MessageManager* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row) {}

int MessageManager::MessageAsyncStatus::Parse(MessageManager* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (text == nullptr || length <= kStatusAt) return RESULT_ERROR_INVALID_RESPONSE;
    const int result = ParseStatus(manager, text + kStatusAt);
    return result < 0 ? result : RESULT_SUCCESS;
}

int MessageManager::MessageAsyncStatus::ParseParam(MessageManager* manager, const char* text, int id,
                                                   int width) {
    const int stored = SetValue(manager, id, std::string_view(text, static_cast<std::size_t>(width)));
    return stored != RESULT_SUCCESS ? stored : width;
}
