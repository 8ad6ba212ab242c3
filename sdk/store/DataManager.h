// Parameter store of one SDK instance: parameters by id, their grouped values, attributes and
// per-message tag lists. The application and the message layer exchange message fields through it.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "base/CLogTrace.h"
#include "base/Mutex_zemsdk.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Catalogue.h"

// Every public operation is atomic under the data lock and may be called from any thread. Reading a
// parameter or a tag consumes it; reading an attribute does not. Values are copied in and out:
// callers pass a pointer and a length, and operations that fill a caller's buffer take its room in
// *len, set *len to the value's length and add no terminating zero byte. Every stored byte is
// overwritten with zeros before its buffer is freed.
//
// Results are SDK result codes: 0, -152 (RESULT_ERROR_PARAMETER: bad id, length or pointer, no value,
// or a grouped value that does not fit the buffer), -154 (RESULT_ERROR_PARAMETER_LEN: a slot value or
// a tag that does not fit the buffer), -200 (RESULT_ERROR_MEMORY). Length queries return the length.
class DataManager {
  public:
    // How a tag's value was carried; int-sized.
    enum EftTagFormat : int {
        EFT_TAG_FORMAT_NOT_GIVEN = -1,  // every tag stored through the C interface
        EFT_TAG_FORMAT_ASCII = 0,       // parsed from an answer that carried plain characters
        EFT_TAG_FORMAT_HEX = 1,         // carried as hexadecimal digits, stored decoded into bytes
    };

    // One slot per PARAMETER_ID (0 to 761) and one more, 762, that no id names.
    static constexpr int PARAMETER_SLOTS = 763;
    static constexpr int ATTRIBUTE_COUNT = 21;
    // Cap on the bytes of all grouped values of all parameters together; slot values do not count.
    static constexpr int MAX_BUFFER_SIZE = 8192;
    static constexpr int MAX_MESSAGE_ID = 141;
    // Tag id that makes ResetTagData drop a message's whole list.
    static constexpr unsigned int ALL_TAGS = 0xFFFFFFFFu;

    using WipedBuffer = ::WipedBuffer;

    // One stored value.
    struct DATA_ELEMENT {
        int id = 0;        // parameter or attribute id; meaningful while the element holds a value
        WipedBuffer data;  // len bytes and one zero byte, so a text reads as a C string
        int len = 0;       // bytes of the value without the added zero byte
        bool held = false;  // false: no value; `data` may still keep wiped room for the next one

        DATA_ELEMENT() = default;
        DATA_ELEMENT(const DATA_ELEMENT&) = default;
        DATA_ELEMENT& operator=(const DATA_ELEMENT&) = default;
        DATA_ELEMENT(DATA_ELEMENT&& other) noexcept;
        DATA_ELEMENT& operator=(DATA_ELEMENT&& other) noexcept;

        bool HasValue() const noexcept { return held; }
        // Holds a copy of n bytes (n may be 0): RESULT_SUCCESS, or RESULT_ERROR_MEMORY with the
        // element unchanged.
        int Store(int ownerId, const char* bytes, int n) noexcept;
        // Store, over the value's own storage when the copy fits it (no allocation); RESULT_ERROR_MEMORY
        // leaves the element empty.
        int Replace(int ownerId, const char* bytes, int n) noexcept;
        // Wipes the value; the element holds nothing afterwards. The wiped room stays, so the next
        // Replace writes into it instead of allocating; it is freed with the element.
        void Clear() noexcept;
    };

    // One tag of a message's tag list.
    struct TAG_ELEMENT {
        unsigned int tagId = 0;  // for EMV tags the tag bytes read as one big-endian number (0x9F02)
        WipedBuffer data;        // exactly len bytes; no zero byte added
        int len = 0;
        bool emvFlag = false;  // chooses the item prefix of the wire form
        EftTagFormat format = EFT_TAG_FORMAT_NOT_GIVEN;

        TAG_ELEMENT() = default;
        TAG_ELEMENT(const TAG_ELEMENT&) = default;
        TAG_ELEMENT& operator=(const TAG_ELEMENT&) = default;
        TAG_ELEMENT(TAG_ELEMENT&& other) noexcept;
        TAG_ELEMENT& operator=(TAG_ELEMENT&& other) noexcept;
    };

    explicit DataManager(unsigned int instanceId);
    ~DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    // Parameters (ids 0 to 762).

    // Replaces every value of the parameter (slot and grouped values) with a copy of len bytes.
    // -200 leaves the parameter empty.
    int SetData(int paramId, const char* data, int len);
    // One value for SetDataBatch.
    struct DataItem {
        int paramId = 0;
        const char* data = nullptr;
        int len = 0;
    };
    // SetData for each item in order, under one taking of the lock, so a reader sees none or all of
    // them. Stops at the first item SetData refuses and returns its result; the items before it stay
    // stored, the ones after it are not looked at.
    int SetDataBatch(std::span<const DataItem> items);
    // Adds one more value: an empty parameter takes it in its slot, otherwise it is appended to the
    // grouped values while their total stays at or below MAX_BUFFER_SIZE (-152 past it).
    int AddData(int paramId, const char* data, int len);
    // Takes the parameter's next value (slot first, then its grouped values oldest first) into buf.
    // Too small a buffer consumes nothing: -154 for a slot value (*len unchanged), -152 with *len set
    // to 0 for a grouped value. Reading a parameter paired with an EMV message drops that message's
    // tag list.
    int GetData(int paramId, char* buf, int* len);
    // GetData without the EMV pairing: the paired message's tag list stays. For the message layer,
    // which sends raw tag items and a message's tag list together in one request.
    int GetDataKeepingTags(int paramId, char* buf, int* len);
    // Length of the value the next GetData returns (0 for an empty value); -152 when there is none.
    int GetDataLength(int paramId);
    // -1: every slot, every grouped value and every tag list (attributes stay); an id: its slot and
    // its grouped values; other ids change nothing.
    void ResetData(int paramId);
    // ResetData(id) for every id of [first, last), under one taking of the lock.
    void ResetDataRange(int first, int last);
    // The slot only; grouped values stay.
    void ResetDataById(int paramId);
    // The slot and every grouped value of the id.
    void ResetGroupDataById(int paramId);
    // Every grouped value of every parameter; slots stay.
    void ResetGroupData();
    // The user lock: a plain mutex apart from the data lock, held by writers and readers of a group of
    // related values. The thread that locked it unlocks it; it must not be locked twice by one thread.
    void Lock();
    void Unlock();

    // Attributes (ids 0 to 20, ZEM_SDK_Attributes.h). Reads do not consume.

    int SetAttribute(int attrId, const char* data, int len);
    // -152 also when the attribute is unset or longer than *len.
    int GetAttribute(int attrId, char* buf, int* len);
    int GetAttributeLength(int attrId);

    // Tag lists (message ids 0 to 141), first in, first out; the same tag id may occur many times.

    int AddTagData(MESSAGE_ID msgId, bool emvFlag, EftTagFormat format, int tagId, const unsigned char* data,
                   int len);
    // Takes the message's first tag: returns its tag id as int (ids from 0x80000000 up come back
    // negative), or -152 (none, null pointer) or -154 (buffer too small; the tag stays). Taking a tag of
    // an EMV message clears the paired parameter.
    int GetTagData(MESSAGE_ID msgId, bool* emvFlag, EftTagFormat* format, unsigned char* buf, int* len);
    int GetTagDataLength(MESSAGE_ID msgId);
    // Drops the first tag with tagId (ALL_TAGS: the whole list; message id -1: every list and every
    // grouped value), then clears the parameter paired with an EMV message.
    void ResetTagData(MESSAGE_ID msgId, unsigned int tagId);

  private:
    using GroupList = std::list<DATA_ELEMENT>;

    // Internal operations: the data lock is held by the caller.
    // The body of SetData: clears the parameter, then moves `value` into its slot; a `value` without
    // bytes (its copy found no memory) leaves the parameter empty and gives -200.
    int SetData_(int paramId, DATA_ELEMENT&& value);
    void ResetData_(int paramId);
    void ResetDataById_(int paramId);
    void ResetGroupDataById_(int paramId);
    // The grouped values of the id only; the slot stays.
    void DropGroupValues_(int paramId);
    void ResetGroupData_();
    void ResetAttributes_();
    void ResetTagData_(int msgId, unsigned int tagId);
    void ResetTagDataForMessage_(int msgId);
    // The body of GetData and GetDataKeepingTags.
    int TakeData(int paramId, char* buf, int* len, bool pairing);
    // Checks the first grouped value of the id against the buffer and moves it into `taken`.
    int GetGroupData_(int paramId, char* buf, int* len, GroupList& taken);
    int GetGroupDataLen_(int paramId);
    GroupList::iterator FindGroupData_(int paramId);
    // The EMV pairing: consuming one form of a message's tags discards the other.
    void CleanTagDataForId_(int paramId);
    void CleanParameterForEmvMessageId_(int msgId);

    std::array<DATA_ELEMENT, PARAMETER_SLOTS> m_parameters;
    GroupList m_groupData;  // grouped values of all parameters, in order of addition
    std::array<DATA_ELEMENT, ATTRIBUTE_COUNT> m_attributes;
    std::map<int, std::vector<TAG_ELEMENT>> m_tagData;  // an entry only while its list is not empty
    int m_groupDataSize = 0;                            // sum of len over m_groupData
    Mutex_zemsdk m_dataMutex;
    Mutex_zemsdk m_userMutex;
    CLogTrace m_log;
};
