#include "engine/ResultSlots.h"

#include "engine/EngineClock.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"

namespace {

// The characters a slot value never holds as such, and their entities.
struct Entity {
    char character;
    std::string_view text;
};
constexpr Entity kEntities[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};

size_t escapedSize(std::string_view value) {
    size_t size = value.size();
    for (const char c : value)
        for (const Entity& entity : kEntities)
            if (c == entity.character) size += entity.text.size() - 1;
    return size;
}

void appendEscaped(std::string& text, std::string_view value) {
    for (const char c : value) {
        const Entity* escaped = nullptr;
        for (const Entity& entity : kEntities)
            if (c == entity.character) escaped = &entity;
        if (escaped)
            text.append(escaped->text);
        else
            text.push_back(c);
    }
}

}  // namespace

std::string makeSlotText(int msgId, const std::vector<std::pair<std::string, std::string>>& elements) {
    const std::string id = std::to_string(msgId);
    size_t size = 2 * std::string_view("<MESSAGE_ID>").size() + 1 + id.size();
    for (const auto& [name, value] : elements)
        if (!name.empty() && !value.empty()) size += 2 * name.size() + 5 + escapedSize(value);
    std::string text;
    text.reserve(size);
    text.append("<MESSAGE_ID>").append(id).append("</MESSAGE_ID>");
    for (const auto& [name, value] : elements) {
        if (name.empty() || value.empty()) continue;
        text.append("<").append(name).append(">");
        appendEscaped(text, value);
        text.append("</").append(name).append(">");
    }
    return text;
}

std::string slotValue(std::string_view slotText, std::string_view name) {
    // No value holds "<", so the first tags of the name are the element's own.
    std::string escaped = GetXMLValuefromString(slotText, name);
    std::string value;
    value.reserve(escaped.size());
    for (size_t at = 0; at < escaped.size();) {
        const Entity* entity = nullptr;
        if (escaped[at] == '&')
            for (const Entity& candidate : kEntities)
                if (std::string_view(escaped).substr(at, candidate.text.size()) == candidate.text) entity = &candidate;
        if (entity) {
            value.push_back(entity->character);
            at += entity->text.size();
        } else {
            value.push_back(escaped[at++]);
        }
    }
    wipe(escaped);
    return value;
}

std::string_view slotElementName(PARAMETER_ID parameter) {
    return PARAMETER_NAME[parameter];
}

std::string_view slotElementName(SlotElement element) {
    switch (element) {
        case SlotElement::EmvTags3302:
            return "P33_02_EMV_TAGS";
        case SlotElement::EmvTags3303:
            return "P33_03_EMV_TAGS";
        case SlotElement::EmvTags3305:
            return "P33_05_EMV_TAGS";
        case SlotElement::PinBlock:
            return "P31_RES_PIN_DATA_PINBLOCK";
        case SlotElement::PinKeySetId:
            return "P31_RES_PIN_DATA_KSI";
        case SlotElement::PinKeySerialNumber:
            return "P31_RES_PIN_DATA_KSN";
    }
    return {};
}

std::string slotValue(std::string_view slotText, PARAMETER_ID parameter) {
    return slotValue(slotText, slotElementName(parameter));
}

std::string slotValue(std::string_view slotText, SlotElement element) {
    return slotValue(slotText, slotElementName(element));
}

void ResultSlots::store(ResultSlot slot, std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string& stored = slots_[static_cast<std::size_t>(slot)];
        wipe(stored);
        stored = std::move(text);
        ++generation_;
    }
    stored_.notify_all();
}

std::string ResultSlots::take(ResultSlot slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    text.swap(slots_[static_cast<std::size_t>(slot)]);
    return text;
}

void ResultSlots::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& slot : slots_) wipe(slot);
}

std::uint64_t ResultSlots::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void ResultSlots::wakeWaiters() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    stored_.notify_all();
}

bool ResultSlots::waitForStore(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                               EngineClock& clock) {
    std::unique_lock<std::mutex> lock(mutex_);
    return clock.waitUntil(stored_, lock, deadline, [&] { return generation_ != seen; });
}
