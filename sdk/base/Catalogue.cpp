// The exported name tables of the message and parameter catalogue, built from the same list
// as the enumerations, so MESSAGE_NAME[id] is always the name of MESSAGE_ID id.
#include <cstddef>
#include <iterator>

#include "ZEM_SDK_Catalogue.h"

namespace {

// The ids as the list gives them, in list order: each must equal its position, so the list
// has no gap, no repeat and no entry out of place, and the tables below line up with the ids.
constexpr int kMessageIds[] = {
#define ZEM_SDK_MESSAGE(id, name) id,
#include "ZEM_SDK_Catalogue.def"
};
constexpr int kParameterIds[] = {
#define ZEM_SDK_PARAMETER(id, name) id,
#include "ZEM_SDK_Catalogue.def"
};

template <std::size_t N>
constexpr bool IdsAreTheirPositions(const int (&ids)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (ids[i] != static_cast<int>(i)) return false;
    }
    return true;
}

static_assert(std::size(kMessageIds) == 142, "MESSAGE_ID has the ids 0 to 141");
static_assert(std::size(kParameterIds) == 762, "PARAMETER_ID has the ids 0 to 761");
static_assert(IdsAreTheirPositions(kMessageIds), "message ids listed in order without gaps");
static_assert(IdsAreTheirPositions(kParameterIds), "parameter ids listed in order without gaps");
static_assert(RAW_PINPAD_RESPONSE == 141 && RAW_PINPAD_RESPONSE_DATA == 761, "last ids");

}  // namespace

// Declared with C linkage and exported in ZEM_SDK_Catalogue.h.
extern "C" {

const char* const MESSAGE_NAME[142] = {
#define ZEM_SDK_MESSAGE(id, name) #name,
#include "ZEM_SDK_Catalogue.def"
};

const char* const PARAMETER_NAME[762] = {
#define ZEM_SDK_PARAMETER(id, name) #name,
#include "ZEM_SDK_Catalogue.def"
};

}  // extern "C"
