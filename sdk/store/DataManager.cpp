/*
 * Keeps parameter values, attributes and tag lists in memory, and hands them between threads under
 * one data lock. A parameter's first value sits in its slot and later ones queue in a list shared
 * by all parameters, whose byte total is tracked beside it. Reading a parameter or tag moves the
 * element out under the lock, then copies it to the caller and frees it once the lock is released.
 * Methods ending in an underscore run with the data lock already held, so they call one another
 * but not the public methods that take it. Consuming a parameter or tag listed in the EMV pair
 * table discards its counterpart.
 */
#include "store/DataManager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "ZEM_SDK_Results.h"

namespace {

// Messages that carry their EMV tags both as a tag list and as one parameter holding them all.
struct EmvPair {
    int msgId;
    int paramId;
};

// clang-format off
constexpr EmvPair kEmvPairs[] = {
    {M77_SLINGSHOT,                               P77_RES_TAG},
    {M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, P33_02_RES_EMV_TAG},
    {M33_03_EMV_AUTHORIZATION_REQUEST,            P33_03_REQ_EMV_TAG},
    {M33_04_EMV_AUTHORIZATION_RESPONSE,           P33_04_RES_EMV_TAG},
    {M33_05_EMV_AUTHORIZATION_CONFIRMATION,       P33_05_RES_EMV_TAG},
    {M33_07_EMV_TERMINAL_CAPABILITIES,            P33_07_REQ_EMV_TAG},
    {M33_10_EMV_GET_DATA,                         P33_10_RES_EMV_TAG},
    {M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION, P33_11_REQ_EMV_TAG},
};
// clang-format on

bool IsParameterId(int id) {
    // Rejects -1 too, so that marker never becomes an index into m_parameters; ResetData_ handles
    // it before any id test.
    return id >= 0 && id < DataManager::PARAMETER_SLOTS;
}
bool IsAttributeId(int id) {
    return id >= 0 && id < DataManager::ATTRIBUTE_COUNT;
}
bool IsMessageId(int id) {
    // The limit is itself a valid id, so the comparison is inclusive, unlike the two tests above,
    // which compare with counts.
    return id >= 0 && id <= DataManager::MAX_MESSAGE_ID;
}

}  // namespace

// ---- DATA_ELEMENT and TAG_ELEMENT ----

DataManager::DATA_ELEMENT::DATA_ELEMENT(DATA_ELEMENT&& other) noexcept
    : id(other.id),
      data(std::move(other.data)),
      len(std::exchange(other.len, 0)),
      held(std::exchange(other.held, false)) {}

// The source ends with len 0 and held false, so a slot that was moved from reads as empty. Its id
// stays behind, but means nothing without a value.
DataManager::DATA_ELEMENT& DataManager::DATA_ELEMENT::operator=(DATA_ELEMENT&& other) noexcept {
    if (this != &other) {
        id = other.id;
        data = std::move(other.data);
        len = std::exchange(other.len, 0);
        held = std::exchange(other.held, false);
    }
    return *this;
}

// n must not be negative: the cast to size_t would turn -1 into a huge size, so callers check the
// length first. The other fields change only after the copy succeeded, which keeps the old value
// intact on failure.
int DataManager::DATA_ELEMENT::Store(int ownerId, const char* bytes, int n) noexcept {
    if (!data.Assign(bytes, static_cast<std::size_t>(n), 1)) return RESULT_ERROR_MEMORY;
    id = ownerId;
    len = n;
    held = true;
    return RESULT_SUCCESS;
}

int DataManager::DATA_ELEMENT::Replace(int ownerId, const char* bytes, int n) noexcept {
    if (data.Overwrite(bytes, static_cast<std::size_t>(n), 1)) {
        id = ownerId;
        len = n;
        held = true;
        return RESULT_SUCCESS;
    }
    // The existing storage could not take the value, so a new copy is made. If that fails too, the
    // old value is cleared; otherwise a reader would get outdated bytes after a set that reported
    // an error.
    const int result = Store(ownerId, bytes, n);
    if (result != RESULT_SUCCESS) Clear();
    return result;
}

void DataManager::DATA_ELEMENT::Clear() noexcept {
    data.Wipe();
    len = 0;
    held = false;
}

// Only the bytes and their length leave the source; tag id, flag and format are plain copies and
// remain readable in it.
DataManager::TAG_ELEMENT::TAG_ELEMENT(TAG_ELEMENT&& other) noexcept
    : tagId(other.tagId),
      data(std::move(other.data)),
      len(std::exchange(other.len, 0)),
      emvFlag(other.emvFlag),
      format(other.format) {}

DataManager::TAG_ELEMENT& DataManager::TAG_ELEMENT::operator=(TAG_ELEMENT&& other) noexcept {
    if (this != &other) {
        tagId = other.tagId;
        data = std::move(other.data);
        len = std::exchange(other.len, 0);
        emvFlag = other.emvFlag;
        format = other.format;
    }
    return *this;
}

// ---- Construction ----

DataManager::DataManager(unsigned int instanceId) : m_log("DataManager", instanceId) {}

// ResetData_(-1) does not touch attributes, hence the separate call for them. The lock is a local,
// so it is released before the members, its own mutex among them, are destroyed.
DataManager::~DataManager() {
    ScopedLock_zemsdk lock(m_dataMutex);
    ResetData_(-1);
    ResetGroupData_();
    ResetAttributes_();
    ResetTagData_(-1, 0);
}

// ---- Parameters ----

// Values are copied out after the data lock is released. SetData copies in under the lock: a value
// that replaces one whose storage it fits (an answer field parsed again) is written over it, without
// an allocation; AddData copies in before the lock is taken.

int DataManager::SetData(int paramId, const char* data, int len) {
    m_log.Debug("SetData(%d) len = %d", paramId, len);
    // An empty value is allowed, but it still needs a non-null pointer with len 0.
    if (!IsParameterId(paramId) || len < 0 || data == nullptr) return RESULT_ERROR_PARAMETER;
    ScopedLock_zemsdk lock(m_dataMutex);
    // The grouped values go, so a parameter that was set holds exactly one value.
    DropGroupValues_(paramId);
    return m_parameters[paramId].Replace(paramId, data, len);
}

// With three items of which the second has a negative length, the first is stored, the second
// gives -152 and the third is untouched; done is then 2, so two lines are logged. An empty span
// succeeds without changing anything.
int DataManager::SetDataBatch(std::span<const DataItem> items) {
    int result = RESULT_SUCCESS;
    std::size_t done = 0;  // items looked at, the refused one included
    {
        ScopedLock_zemsdk lock(m_dataMutex);
        for (const DataItem& item : items) {
            ++done;
            if (!IsParameterId(item.paramId) || item.len < 0 || item.data == nullptr) {
                result = RESULT_ERROR_PARAMETER;
                break;
            }
            // Comes after the id check because the next line indexes the slot array with the id.
            DropGroupValues_(item.paramId);
            result = m_parameters[item.paramId].Replace(item.paramId, item.data, item.len);
            if (result != RESULT_SUCCESS) break;
        }
    }
    // The lines SetData writes, after the lock is released.
    for (std::size_t i = 0; i < done; ++i) m_log.Debug("SetData(%d) len = %d", items[i].paramId, items[i].len);
    return result;
}

// paramId must be a checked id: -1 would make the reset below clear the whole store.
int DataManager::SetData_(int paramId, DATA_ELEMENT&& value) {
    // The old values go first, so a parameter that was set holds exactly one value.
    ResetData_(paramId);
    if (!value.HasValue()) return RESULT_ERROR_MEMORY;
    m_parameters[paramId] = std::move(value);
    return RESULT_SUCCESS;
}

// Copies the value into a one-node list before locking, then decides under the lock whether it
// goes to the slot, joins the grouped values or is refused. Log lines wait until the lock is
// released.
int DataManager::AddData(int paramId, const char* data, int len) {
    const bool valid = IsParameterId(paramId) && len >= 0 && data != nullptr;
    // One node holding the copy, spliced into the grouped values when the value goes there. A value
    // longer than the cap can only go to an empty slot; it is copied under the lock once that is
    // known, so a refused value is never read.
    GroupList staged;
    if (valid && len <= MAX_BUFFER_SIZE) {
        try {
            // Two failures look different afterwards: no memory for the node leaves staged empty,
            // while no memory for the bytes leaves a node without a value.
            staged.emplace_back().Store(paramId, data, len);
        } catch (const std::bad_alloc&) {
            staged.clear();
        }
    }

    int groupSizeBefore = 0;
    long long refusedSize = -1;  // group total + len when the cap refused the value
    int result = RESULT_ERROR_PARAMETER;
    {
        ScopedLock_zemsdk lock(m_dataMutex);
        groupSizeBefore = m_groupDataSize;
        // The slot is used only when the parameter has no grouped values either. After adding A, B
        // and C and reading A, the slot is free, but D must still queue behind C; in the slot it
        // would be read before B, since reads look there first.
        if (!valid) {
            result = RESULT_ERROR_PARAMETER;
        } else if (!m_parameters[paramId].HasValue() && FindGroupData_(paramId) == m_groupData.end()) {
            // An empty parameter takes its first value in the slot, outside the group total.
            DATA_ELEMENT value;
            // No staged copy means the value is longer than the cap or its node found no memory,
            // so the copy is made here. A failed Store leaves value empty, and SetData_ then
            // reports the memory error.
            if (staged.empty()) {
                value.Store(paramId, data, len);
            } else {
                value = std::move(staged.front());
            }
            result = SetData_(paramId, std::move(value));
        } else if (len > MAX_BUFFER_SIZE - m_groupDataSize) {
            // With 8000 bytes grouped, 192 are left, so a value of 200 is refused and 8200 is
            // logged. The test subtracts from the cap because adding a len near the int limit
            // would overflow; the sum here is widened for the same reason.
            refusedSize = static_cast<long long>(m_groupDataSize) + len;
            result = RESULT_ERROR_PARAMETER;
        } else if (staged.empty() || !staged.front().HasValue()) {
            // Values above the cap were refused by the test before, so only a failed allocation
            // leads here.
            result = RESULT_ERROR_MEMORY;
        } else {
            // Splicing relinks the existing node without allocating, so this step can't run out of
            // memory while the lock is held. The total must grow with it, as later calls work out
            // the remaining room from it.
            m_groupData.splice(m_groupData.end(), staged);
            m_groupDataSize += len;
            result = RESULT_SUCCESS;
        }
    }
    m_log.Debug("AddData(%d) len=%d, group parameter size=%d", paramId, len, groupSizeBefore);
    if (refusedSize >= 0) {
        m_log.Error(
            "The size (%lld) of parameter's buffer is overload the MAX_BUFFER_SIZE (%d). "
            "Try to reset a buffer by call ResetParam(%d)",
            refusedSize, MAX_BUFFER_SIZE, paramId);
    }
    return result;
}

int DataManager::GetData(int paramId, char* buf, int* len) {
    m_log.Debug("GetData(%d)", paramId);
    return TakeData(paramId, buf, len, true);
}

int DataManager::GetDataKeepingTags(int paramId, char* buf, int* len) {
    m_log.Debug("GetDataKeepingTags(%d)", paramId);
    return TakeData(paramId, buf, len, false);
}

// Each refusal returns before anything is moved, so a failed read leaves the value, the total and
// the paired tag list as they were when the value is present but does not fit.
int DataManager::TakeData(int paramId, char* buf, int* len, bool pairing) {
    if (len == nullptr || !IsParameterId(paramId)) return RESULT_ERROR_PARAMETER;
    // The consumed value leaves the store under the lock; it is copied out, wiped and freed after.
    DATA_ELEMENT takenSlot;
    GroupList takenGroup;
    {
        ScopedLock_zemsdk lock(m_dataMutex);
        DATA_ELEMENT& slot = m_parameters[paramId];
        if (slot.HasValue()) {
            if (buf == nullptr) return RESULT_ERROR_PARAMETER;
            if (*len < slot.len) return RESULT_ERROR_PARAMETER_LEN;
            takenSlot = std::move(slot);  // leaves the slot empty
        } else {
            const int result = GetGroupData_(paramId, buf, len, takenGroup);
            if (result != RESULT_SUCCESS) return result;
        }
        // Reached only once a value has really been taken, and in the same locked section, so no
        // other thread sees the parameter consumed with its paired tag list still there.
        if (pairing) CleanTagDataForId_(paramId);
    }
    // takenGroup holds a node exactly when the value came from the grouped list; otherwise it was
    // moved out of the slot.
    const DATA_ELEMENT& value = takenGroup.empty() ? takenSlot : takenGroup.front();
    std::memcpy(buf, value.data.get(), static_cast<std::size_t>(value.len));
    *len = value.len;
    return RESULT_SUCCESS;
}

int DataManager::GetGroupData_(int paramId, char* buf, int* len, GroupList& taken) {
    if (buf == nullptr) return RESULT_ERROR_PARAMETER;
    auto it = FindGroupData_(paramId);
    if (it == m_groupData.end()) return RESULT_ERROR_PARAMETER;
    if (!it->HasValue()) {
        m_groupDataSize -= it->len;
        m_groupData.erase(it);
        return RESULT_ERROR_PARAMETER;
    }
    if (*len < it->len) {
        *len = 0;
        return RESULT_ERROR_PARAMETER;
    }
    // The total is reduced together with the removal, so the freed bytes are available to the next
    // AddData. Splicing keeps the element's storage alive in taken for the copy after the lock.
    m_groupDataSize -= it->len;
    taken.splice(taken.end(), m_groupData, it);
    return RESULT_SUCCESS;
}

// The length can be outdated by the time GetData runs, because each call locks on its own. Threads
// that need the two to match hold the user lock around both.
int DataManager::GetDataLength(int paramId) {
    if (!IsParameterId(paramId)) return RESULT_ERROR_PARAMETER;
    ScopedLock_zemsdk lock(m_dataMutex);
    const DATA_ELEMENT& slot = m_parameters[paramId];
    if (slot.HasValue()) return slot.len;
    return GetGroupDataLen_(paramId);
}

int DataManager::GetGroupDataLen_(int paramId) {
    auto it = FindGroupData_(paramId);
    if (it == m_groupData.end()) return RESULT_ERROR_PARAMETER;
    if (!it->HasValue()) {
        m_groupDataSize -= it->len;
        m_groupData.erase(it);
        return RESULT_ERROR_PARAMETER;
    }
    return it->len;
}

// The list is in order of addition, so scanning from the front finds the oldest value of the id.
DataManager::GroupList::iterator DataManager::FindGroupData_(int paramId) {
    return std::find_if(m_groupData.begin(), m_groupData.end(),
                        [paramId](const DATA_ELEMENT& element) { return element.id == paramId; });
}

void DataManager::ResetData(int paramId) {
    if (paramId == -1) {
        m_log.Warning("ResetData for all parameters");
    } else {
        m_log.Debug("ResetData(%d)", paramId);
    }
    ScopedLock_zemsdk lock(m_dataMutex);
    ResetData_(paramId);
}

void DataManager::ResetDataRange(int first, int last) {
    m_log.Debug("ResetDataRange(%d, %d)", first, last);
    ScopedLock_zemsdk lock(m_dataMutex);
    // A negative start is raised to 0 because ResetData_(-1) would wipe everything: a range of -3
    // to 2 clears just ids 0 and 1. Ids past the last slot have no effect.
    for (int id = first < 0 ? 0 : first; id < last; ++id) ResetData_(id);
}

void DataManager::ResetDataById(int paramId) {
    m_log.Debug("ResetDataById(%d)", paramId);
    ScopedLock_zemsdk lock(m_dataMutex);
    ResetDataById_(paramId);
}

void DataManager::ResetGroupDataById(int paramId) {
    m_log.Debug("ResetGroupDataById(%d)", paramId);
    ScopedLock_zemsdk lock(m_dataMutex);
    ResetGroupDataById_(paramId);
}

void DataManager::ResetGroupData() {
    m_log.Debug("ResetGroupData()");
    ScopedLock_zemsdk lock(m_dataMutex);
    ResetGroupData_();
}

void DataManager::ResetData_(int paramId) {
    if (paramId != -1) {
        ResetGroupDataById_(paramId);
        return;
    }
    for (int id = 0; id < PARAMETER_SLOTS; ++id) ResetDataById_(id);
    ResetGroupData_();
    // With message id -1 the tag id is ignored, so the 0 carries no meaning.
    ResetTagData_(-1, 0);
}

void DataManager::ResetDataById_(int paramId) {
    if (IsParameterId(paramId)) m_parameters[paramId].Clear();
}

void DataManager::ResetGroupDataById_(int paramId) {
    ResetDataById_(paramId);
    DropGroupValues_(paramId);
}

void DataManager::DropGroupValues_(int paramId) {
    if (m_groupData.empty()) return;
    // The predicate also adjusts the total, which works because remove_if on a list calls it
    // exactly once per element. With values of 100 and 30 bytes for this id and 50 for another,
    // the total goes from 180 to 50.
    m_groupData.remove_if([this, paramId](const DATA_ELEMENT& element) {
        if (element.id != paramId) return false;
        m_groupDataSize -= element.len;
        return true;
    });
}

void DataManager::ResetGroupData_() {
    m_groupData.clear();
    m_groupDataSize = 0;
}

void DataManager::ResetAttributes_() {
    for (DATA_ELEMENT& attribute : m_attributes) attribute.Clear();
}

// Excludes only threads that also call Lock; SetData and the rest don't check it. Since it is not
// the data lock, its holder can call the other operations without blocking itself.
void DataManager::Lock() {
    m_log.Trace("Lock()");
    m_userMutex.Lock();
}

void DataManager::Unlock() {
    m_log.Trace("Unlock()");
    m_userMutex.Unlock();
}

// ---- Attributes ----

int DataManager::SetAttribute(int attrId, const char* data, int len) {
    m_log.Debug("SetAttribute(%d) len=%d", attrId, len);
    if (!IsAttributeId(attrId) || len < 0 || data == nullptr) return RESULT_ERROR_PARAMETER;
    ScopedLock_zemsdk lock(m_dataMutex);
    // Store, unlike the Replace used for parameters, keeps the previous attribute when memory runs
    // out.
    return m_attributes[attrId].Store(attrId, data, len);
}

int DataManager::GetAttribute(int attrId, char* buf, int* len) {
    m_log.Debug("GetAttribute(%d)", attrId);
    if (len == nullptr || buf == nullptr || !IsAttributeId(attrId)) return RESULT_ERROR_PARAMETER;
    ScopedLock_zemsdk lock(m_dataMutex);
    const DATA_ELEMENT& attribute = m_attributes[attrId];
    if (!attribute.HasValue() || *len < attribute.len) return RESULT_ERROR_PARAMETER;
    // Copied while the lock is held because the attribute stays in the store, where another thread
    // could replace its bytes during the copy.
    std::memcpy(buf, attribute.data.get(), static_cast<std::size_t>(attribute.len));
    *len = attribute.len;
    return RESULT_SUCCESS;
}

int DataManager::GetAttributeLength(int attrId) {
    if (!IsAttributeId(attrId)) return RESULT_ERROR_PARAMETER;
    ScopedLock_zemsdk lock(m_dataMutex);
    const DATA_ELEMENT& attribute = m_attributes[attrId];
    return attribute.HasValue() ? attribute.len : RESULT_ERROR_PARAMETER;
}

// ---- Tag lists ----

int DataManager::AddTagData(MESSAGE_ID msgId, bool emvFlag, EftTagFormat format, int tagId,
                            const unsigned char* data, int len) {
    const int message = msgId;
    m_log.Debug("AddTagData(msg=%d, tagId=%d)", message, tagId);
    // A tag needs at least one byte, whereas parameters and attributes accept empty values. The
    // paired parameter is not touched here, so both forms can exist until one is consumed.
    if (!IsMessageId(message) || data == nullptr || len <= 0) return RESULT_ERROR_PARAMETER;

    TAG_ELEMENT tag;
    if (!tag.data.Assign(data, static_cast<std::size_t>(len), 0)) return RESULT_ERROR_MEMORY;
    tag.tagId = static_cast<unsigned int>(tagId);
    tag.len = len;
    tag.emvFlag = emvFlag;
    tag.format = format;

    ScopedLock_zemsdk lock(m_dataMutex);
    try {
        // Indexing the map creates the list when the message has none yet. If the append then
        // fails, the new empty entry is erased again, so that an entry in the map always has at
        // least one tag; the rethrow reaches the outer handler, which also covers a failure to
        // create the entry.
        std::vector<TAG_ELEMENT>& list = m_tagData[message];
        try {
            list.push_back(std::move(tag));
        } catch (const std::bad_alloc&) {
            if (list.empty()) m_tagData.erase(message);
            throw;
        }
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR_MEMORY;
    }
    return RESULT_SUCCESS;
}

int DataManager::GetTagData(MESSAGE_ID msgId, bool* emvFlag, EftTagFormat* format, unsigned char* buf,
                            int* len) {
    const int message = msgId;
    m_log.Debug("GetTagData(for msgId=%d)", message);
    if (emvFlag == nullptr || format == nullptr || buf == nullptr || len == nullptr)
        return RESULT_ERROR_PARAMETER;
    TAG_ELEMENT taken;  // copied out, wiped and freed after the lock is released
    {
        ScopedLock_zemsdk lock(m_dataMutex);
        auto entry = m_tagData.find(message);
        if (entry == m_tagData.end() || entry->second.empty()) return RESULT_ERROR_PARAMETER;
        std::vector<TAG_ELEMENT>& list = entry->second;
        const TAG_ELEMENT& first = list.front();
        if (*len < first.len) return RESULT_ERROR_PARAMETER_LEN;
        if (!first.data) return RESULT_ERROR_PARAMETER;
        // The reference first must not be used past this point: the move empties its element, and
        // the erase shifts the remaining tags forward or, with the entry gone, frees the list.
        taken = std::move(list.front());
        list.erase(list.begin());
        if (list.empty()) m_tagData.erase(entry);
        // Taking one tag is enough to clear the paired parameter, slot and grouped values alike,
        // even if more tags remain in the list.
        CleanParameterForEmvMessageId_(message);
    }
    std::memcpy(buf, taken.data.get(), static_cast<std::size_t>(taken.len));
    *len = taken.len;
    *emvFlag = taken.emvFlag;
    *format = taken.format;
    // The tag id doubles as the success result: tag 0x9F02 comes back as 40706.
    return static_cast<int>(taken.tagId);
}

int DataManager::GetTagDataLength(MESSAGE_ID msgId) {
    const int message = msgId;
    m_log.Debug("GetTagDataLength(for msgId=%d)", message);
    ScopedLock_zemsdk lock(m_dataMutex);
    auto entry = m_tagData.find(message);
    if (entry == m_tagData.end() || entry->second.empty()) return RESULT_ERROR_PARAMETER;
    // This is the length of the tag the next GetTagData would take, not of the whole list.
    return entry->second.front().len;
}

void DataManager::ResetTagData(MESSAGE_ID msgId, unsigned int tagId) {
    const int message = msgId;
    m_log.Debug("ResetTagData(for msgId=%d, tagId=%d)", message, static_cast<int>(tagId));
    ScopedLock_zemsdk lock(m_dataMutex);
    ResetTagData_(message, tagId);
    // Runs whether or not a matching tag was found, and also when other tags of the message
    // remain.
    CleanParameterForEmvMessageId_(message);
}

void DataManager::ResetTagData_(int msgId, unsigned int tagId) {
    if (msgId == -1) {
        m_tagData.clear();
        ResetGroupData_();
        return;
    }
    if (tagId == ALL_TAGS) {
        ResetTagDataForMessage_(msgId);
        return;
    }
    auto entry = m_tagData.find(msgId);
    if (entry == m_tagData.end()) return;
    std::vector<TAG_ELEMENT>& list = entry->second;
    auto tag =
        std::find_if(list.begin(), list.end(), [tagId](const TAG_ELEMENT& t) { return t.tagId == tagId; });
    // Only the first match goes: from 0x95, 0x9F02, 0x95, removing 0x95 leaves 0x9F02, 0x95. If
    // that was the last tag, the map entry goes too.
    if (tag != list.end()) list.erase(tag);
    if (list.empty()) m_tagData.erase(entry);
}

void DataManager::ResetTagDataForMessage_(int msgId) {
    m_tagData.erase(msgId);
}

// Drops the list directly instead of going through ResetTagData, which would clear the paired
// parameter in turn, including grouped values not yet read. Ids outside the table change nothing.
void DataManager::CleanTagDataForId_(int paramId) {
    for (const EmvPair& pair : kEmvPairs) {
        if (pair.paramId == paramId) ResetTagDataForMessage_(pair.msgId);
    }
}

void DataManager::CleanParameterForEmvMessageId_(int msgId) {
    for (const EmvPair& pair : kEmvPairs) {
        // Removes both the slot value and the grouped values, so no part of the parameter form
        // outlives the tag that was consumed or reset.
        if (pair.msgId == msgId) ResetData_(pair.paramId);
    }
}
