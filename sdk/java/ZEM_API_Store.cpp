// Natives of ZEM_API over the parameter, attribute and tag store, with the result caches that keep
// a native's last array or text for a following getter, and the instance shutdown that drops them.
//
// Every cached object is a global reference owned by the binding: replacing it deletes the previous
// one, and a getter returns a new local reference made under the cache's lock, so a concurrent read
// that replaces the entry can never delete what another thread is returning. No lock is held while
// the SDK is called.
#include <map>
#include <mutex>
#include <new>

#include "java/JavaCallbacks.h"
#include "java/JniSupport.h"
#include "ZEM_SDK.h"

using namespace zem_java;

namespace {

struct TagEntry {
    jobject bytes = nullptr;  // global reference to the last tag's bytes
    int emvFlag = 0;
    int formatFlag = 0;
};

// Never destroyed: natives may run on other threads while the process exits.
struct Caches {
    std::mutex gParamMutex;             // paramDatas, attributeData
    std::map<int, jobject> paramDatas;  // instance id -> last array read with Get_Param(For)
    jobject attributeData = nullptr;    // text of the last successful Get_Attribute
    std::mutex gTagMutex;               // tagDatas, tagData
    std::map<int, TagEntry> tagDatas;   // instance id -> Get_Tag_ParamFor results
    TagEntry tagData;                   // Get_Tag_Param results (instance 0)
};

Caches& TheCaches() {
    static Caches* caches = new Caches;
    return *caches;
}

// Points `slot` at a new global reference to `local` (null: none), deleting the previous one. False
// when the reference could not be made; the slot is then empty.
bool Replace(JNIEnv* env, jobject& slot, jobject local) {
    jobject global = local != nullptr ? env->NewGlobalRef(local) : nullptr;
    if (slot != nullptr) env->DeleteGlobalRef(slot);
    slot = global;
    return local == nullptr || global != nullptr;
}

jobject NewLocal(JNIEnv* env, jobject global) {
    return global != nullptr ? env->NewLocalRef(global) : nullptr;
}

// Calls `read(size)` with the value's length as `length()` gives it (a negative length is returned
// without a read). Another thread may replace the value with a longer one between the two; the
// SDK then refuses the read for a buffer too small and keeps the value, so a read that failed is
// made again, with the new length, while the value has grown. `succeeded` tells a read's result.
template <typename Length, typename Read, typename Succeeded>
int ReadAtItsLength(Length length, Read read, Succeeded succeeded) {
    int size = length();
    while (size >= 0) {
        const int result = read(size);
        if (succeeded(result)) return result;
        const int now = length();
        if (now <= size) return result;
        size = now;
    }
    return size;
}

bool IsSuccess(int result) {
    return result == RESULT_SUCCESS;
}

// Get_Param(For): the length, then a consuming read into a buffer of that length (at least one
// byte, so an empty value reads as an empty array); the new array replaces the instance's entry.
template <typename Len, typename Get>
jbyteArray ReadParam(JNIEnv* env, int instanceId, Len length, Get get) {
    WipedBytes value;
    int got = 0;
    const int result = ReadAtItsLength(
        length,
        [&](int size) {
            if (!value.Allocate(size)) return static_cast<int>(RESULT_ERROR_JVM);
            got = size;
            return get(value.data(), &got);
        },
        IsSuccess);
    if (result != RESULT_SUCCESS || got < 0 || got > value.length()) return nullptr;
    jbyteArray array = NewByteArrayOf(env, value.data(), got);
    if (array == nullptr) return nullptr;
    Caches& caches = TheCaches();
    std::lock_guard<std::mutex> lock(caches.gParamMutex);
    try {
        Replace(env, caches.paramDatas[instanceId], array);
    } catch (const std::bad_alloc&) {
        // The caller still gets the value; only the cache entry is missing.
    }
    return array;
}

// Get_Tag_Param(For): -154 for a tag of length 0, -250 when memory runs out; a tag id above 0
// replaces `entry` of the cache.
template <typename Len, typename Get, typename Entry>
jint ReadTag(JNIEnv* env, Len length, Get get, Entry entry) {
    WipedBytes value;
    int got = 0;
    int emvFlag = 0;
    int format = 0;
    const int result = ReadAtItsLength(
        length,
        [&](int size) {
            if (size == 0) return static_cast<int>(RESULT_ERROR_PARAMETER_LEN);
            if (!value.Allocate(size)) return static_cast<int>(RESULT_ERROR_JVM);
            got = size;
            return get(reinterpret_cast<unsigned char*>(value.data()), &got, &emvFlag, &format);
        },
        [](int read) { return read > 0; });
    if (result <= 0) return result;
    if (got < 0 || got > value.length()) return RESULT_ERROR_JVM;
    jbyteArray array = NewByteArrayOf(env, value.data(), got);
    if (array == nullptr) return RESULT_ERROR_JVM;
    jint outcome = result;
    {
        Caches& caches = TheCaches();
        std::lock_guard<std::mutex> lock(caches.gTagMutex);
        try {
            TagEntry& target = entry(caches);
            if (!Replace(env, target.bytes, array)) outcome = RESULT_ERROR_JVM;
            target.emvFlag = emvFlag;
            target.formatFlag = format;
        } catch (const std::bad_alloc&) {
            outcome = RESULT_ERROR_JVM;
        }
    }
    env->DeleteLocalRef(array);
    return outcome;
}

// The getters of the tag cache: the instance's entry (nullptr: the instance-0 entry of the plain
// form), or what `pick` gives for no entry.
template <typename Pick, typename Result>
Result ReadTagEntry(const int* instanceId, Pick pick, Result none) {
    Caches& caches = TheCaches();
    std::lock_guard<std::mutex> lock(caches.gTagMutex);
    if (instanceId == nullptr) return pick(caches.tagData);
    const auto found = caches.tagDatas.find(*instanceId);
    return found != caches.tagDatas.end() ? pick(found->second) : none;
}

MESSAGE_ID Message(jint msgId) {
    return static_cast<MESSAGE_ID>(msgId);
}

// Drops the instance's entries of the parameter and tag caches.
void DropInstanceCaches(JNIEnv* env, int instanceId) {
    Caches& caches = TheCaches();
    {
        std::lock_guard<std::mutex> lock(caches.gParamMutex);
        const auto found = caches.paramDatas.find(instanceId);
        if (found != caches.paramDatas.end()) {
            Replace(env, found->second, nullptr);
            caches.paramDatas.erase(found);
        }
    }
    {
        std::lock_guard<std::mutex> lock(caches.gTagMutex);
        const auto found = caches.tagDatas.find(instanceId);
        if (found != caches.tagDatas.end()) {
            Replace(env, found->second.bytes, nullptr);
            caches.tagDatas.erase(found);
        }
    }
}

}  // namespace

// ---- Instance shutdown ----

// Refused inside a callback of the instance (-4), which would be shut down under it. The caches
// are dropped again once the instance is gone: a callback of the instance still running while it
// shut down may have read a tag after the first drop, and the id is given to the next new
// instance, which must not find that tag as its own.
JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ShutdownInstance)(JNIEnv* env, jclass, jint instanceId) {
    if (InsideCallbackOf(instanceId)) return RESULT_ERROR_BUSY;
    DropInstanceCaches(env, instanceId);
    const jint result = ZEM_SDK_ShutdownInstance(instanceId);
    DropInstanceCaches(env, instanceId);
    return result;
}

// ---- Parameters ----

JNIEXPORT jbyteArray JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Param)(JNIEnv* env, jclass, jint paramId) {
    return ReadParam(
        env, 0, [&] { return ZEM_SDK_GetParamLen(paramId); },
        [&](char* data, int* len) { return ZEM_SDK_GetParam(paramId, data, len); });
}

JNIEXPORT jbyteArray JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1ParamFor)(JNIEnv* env, jclass, jint instanceId,
                                                                     jint paramId) {
    return ReadParam(
        env, instanceId, [&] { return ZEM_SDK_GetParamLenFor(instanceId, paramId); },
        [&](char* data, int* len) { return ZEM_SDK_GetParamFor(instanceId, paramId, data, len); });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetParam)(JNIEnv* env, jclass, jint paramId, jstring value) {
    return WithBytes(env, value, &NarrowString,
                     [&](const char* data, int len) { return ZEM_SDK_SetParam(paramId, data, len); });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetParamFor)(JNIEnv* env, jclass, jint instanceId,
                                                             jint paramId, jstring value) {
    return WithBytes(env, value, &NarrowString, [&](const char* data, int len) {
        return ZEM_SDK_SetParamFor(instanceId, paramId, data, len);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1AddParam)(JNIEnv* env, jclass, jint paramId, jstring value) {
    return WithBytes(env, value, &NarrowString,
                     [&](const char* data, int len) { return ZEM_SDK_AddParam(paramId, data, len); });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1AddParamFor)(JNIEnv* env, jclass, jint instanceId,
                                                             jint paramId, jstring value) {
    return WithBytes(env, value, &NarrowString, [&](const char* data, int len) {
        return ZEM_SDK_AddParamFor(instanceId, paramId, data, len);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetParamLen)(JNIEnv*, jclass, jint paramId) {
    return ZEM_SDK_GetParamLen(paramId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetParamLenFor)(JNIEnv*, jclass, jint instanceId,
                                                                jint paramId) {
    return ZEM_SDK_GetParamLenFor(instanceId, paramId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1LockParam)(JNIEnv*, jclass) {
    return ZEM_SDK_LockParam();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1LockParamFor)(JNIEnv*, jclass, jint instanceId) {
    return ZEM_SDK_LockParamFor(instanceId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1UnlockParam)(JNIEnv*, jclass) {
    return ZEM_SDK_UnlockParam();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1UnlockParamFor)(JNIEnv*, jclass, jint instanceId) {
    return ZEM_SDK_UnlockParamFor(instanceId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ResetParam)(JNIEnv*, jclass, jint paramId) {
    return ZEM_SDK_ResetParam(paramId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ResetParamFor)(JNIEnv*, jclass, jint instanceId,
                                                               jint paramId) {
    return ZEM_SDK_ResetParamFor(instanceId, paramId);
}

// ---- Attributes ----

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetAttribute)(JNIEnv* env, jclass, jint attrId,
                                                              jstring value) {
    return WithBytes(env, value, &ModifiedUtf8,
                     [&](const char* data, int len) { return ZEM_SDK_SetAttribute(attrId, data, len); });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetAttributeFor)(JNIEnv* env, jclass, jint instanceId,
                                                                 jint attrId, jstring value) {
    return WithBytes(env, value, &ModifiedUtf8, [&](const char* data, int len) {
        return ZEM_SDK_SetAttributeFor(instanceId, attrId, data, len);
    });
}

// A negative length is returned as it is; the text of a successful read replaces attributeData.
// Running out of memory is -250, so the caller never takes a stale text for the attribute.
JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Attribute)(JNIEnv* env, jclass, jint attrId) {
    WipedBytes value;
    int got = 0;
    const int result = ReadAtItsLength(
        [&] { return ZEM_SDK_GetAttributeLen(attrId); },
        [&](int size) {
            if (!value.Allocate(static_cast<std::size_t>(size) + 1)) return static_cast<int>(RESULT_ERROR_JVM);
            got = size + 1;
            return ZEM_SDK_GetAttribute(attrId, value.data(), &got);
        },
        IsSuccess);
    if (result != RESULT_SUCCESS) return result;
    if (got < 0 || got > value.length()) return RESULT_ERROR_JVM;
    jstring text = NewWidenedString(env, std::string_view(value.data(), got));
    if (text == nullptr) return RESULT_ERROR_JVM;
    jint outcome = result;
    {
        Caches& caches = TheCaches();
        std::lock_guard<std::mutex> lock(caches.gParamMutex);
        if (!Replace(env, caches.attributeData, text)) outcome = RESULT_ERROR_JVM;
    }
    env->DeleteLocalRef(text);
    return outcome;
}

JNIEXPORT jstring JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Attribute_1String)(JNIEnv* env, jclass) {
    Caches& caches = TheCaches();
    std::lock_guard<std::mutex> lock(caches.gParamMutex);
    return static_cast<jstring>(NewLocal(env, caches.attributeData));
}

// ---- Tags ----

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1AddTagParam)(JNIEnv* env, jclass, jint msgId, jint tagId,
                                                             jbyteArray data) {
    return WithBytes(env, data, &ArrayBytes, [&](const char* bytes, int len) {
        return ZEM_SDK_AddTagParam(Message(msgId), tagId, reinterpret_cast<const unsigned char*>(bytes), len);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1AddTagParamWithFlag)(JNIEnv* env, jclass, jint msgId,
                                                                     jint tagId, jint emvFlag,
                                                                     jbyteArray data) {
    return WithBytes(env, data, &ArrayBytes, [&](const char* bytes, int len) {
        return ZEM_SDK_AddTagParamWithFlag(Message(msgId), tagId, emvFlag,
                                           reinterpret_cast<const unsigned char*>(bytes), len);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1AddTagParamFor)(JNIEnv* env, jclass, jint instanceId,
                                                                jint msgId, jint tagId, jbyteArray data) {
    return WithBytes(env, data, &ArrayBytes, [&](const char* bytes, int len) {
        return ZEM_SDK_AddTagParamFor(instanceId, Message(msgId), tagId,
                                      reinterpret_cast<const unsigned char*>(bytes), len);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1AddTagParamWithFlagFor)(JNIEnv* env, jclass, jint instanceId,
                                                                        jint msgId, jint tagId, jint emvFlag,
                                                                        jbyteArray data) {
    return WithBytes(env, data, &ArrayBytes, [&](const char* bytes, int len) {
        return ZEM_SDK_AddTagParamWithFlagFor(instanceId, Message(msgId), tagId, emvFlag,
                                              reinterpret_cast<const unsigned char*>(bytes), len);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1Param)(JNIEnv* env, jclass, jint msgId) {
    return ReadTag(
        env, [&] { return ZEM_SDK_GetTagParamLen(Message(msgId)); },
        [&](unsigned char* data, int* len, int* emvFlag, int* format) {
            return ZEM_SDK_GetTagParamAndFlags(Message(msgId), data, len, emvFlag, format);
        },
        [](Caches& caches) -> TagEntry& { return caches.tagData; });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1ParamFor)(JNIEnv* env, jclass, jint instanceId,
                                                                    jint msgId) {
    return ReadTag(
        env, [&] { return ZEM_SDK_GetTagParamLenFor(instanceId, Message(msgId)); },
        [&](unsigned char* data, int* len, int* emvFlag, int* format) {
            return ZEM_SDK_GetTagParamAndFlagsFor(instanceId, Message(msgId), data, len, emvFlag, format);
        },
        [&](Caches& caches) -> TagEntry& { return caches.tagDatas[instanceId]; });
}

JNIEXPORT jbyteArray JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1Param_1Bytes)(JNIEnv* env, jclass) {
    return static_cast<jbyteArray>(ReadTagEntry(
        nullptr, [&](const TagEntry& e) { return NewLocal(env, e.bytes); }, jobject{nullptr}));
}

JNIEXPORT jbyteArray JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1Param_1BytesFor)(JNIEnv* env, jclass,
                                                                                 jint instanceId) {
    return static_cast<jbyteArray>(ReadTagEntry(
        &instanceId, [&](const TagEntry& e) { return NewLocal(env, e.bytes); }, jobject{nullptr}));
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1Param_1TagFlag)(JNIEnv*, jclass) {
    return ReadTagEntry(
        nullptr, [](const TagEntry& e) { return e.emvFlag; }, 0);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1Param_1TagFlagFor)(JNIEnv*, jclass,
                                                                             jint instanceId) {
    return ReadTagEntry(
        &instanceId, [](const TagEntry& e) { return e.emvFlag; }, 0);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1Param_1TagFormatFlag)(JNIEnv*, jclass) {
    return ReadTagEntry(
        nullptr, [](const TagEntry& e) { return e.formatFlag; }, 0);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Tag_1Param_1TagFormatFlagFor)(JNIEnv*, jclass,
                                                                                   jint instanceId) {
    return ReadTagEntry(
        &instanceId, [](const TagEntry& e) { return e.formatFlag; }, 0);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ResetTagParam)(JNIEnv*, jclass, jint msgId, jint tagId) {
    return ZEM_SDK_ResetTagParam(Message(msgId), static_cast<unsigned>(tagId));
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ResetTagParamFor)(JNIEnv*, jclass, jint instanceId,
                                                                  jint msgId, jint tagId) {
    return ZEM_SDK_ResetTagParamFor(instanceId, Message(msgId), static_cast<unsigned>(tagId));
}
