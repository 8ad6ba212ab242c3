// Instance registry, instance lifecycle, result texts, version text, and the store and message-layer
// members of an instance. The connection members live in ZEM_SDK_Connection.cpp.
#include "instance/ZEM_SDK_Interface.h"

#include <climits>
#include <cstdio>
#include <utility>

#include "link/CommInterface.h"
#include "CorelinkVersion.h"
#include "store/DataManager.h"
#include "messages/MessageManager.h"
#include "packet/PacketManager.h"
#include "base/ResultText.h"
#include "ZEM_SDK_Results.h"

namespace ZEMSDK {

namespace {

constexpr char gszVersion[] = "5.32.1";
constexpr unsigned kNoInstance = ~0u;  // log lines that belong to no instance

// A caller's buffer and its room: both given and the room not negative.
bool IsBuffer(const void* data, const int* len) {
    return data != nullptr && len != nullptr && *len >= 0;
}

// clang-format off
// EMV tag ids, inclusive ranges (a single tag is a range of one).
constexpr struct { int low, high; } kEmvTags[] = {
    // one byte
    {0x06, 0x06}, {0x41, 0x5E}, {0x60, 0x9E}, {0xC3, 0xDD},
    // two bytes starting 5F to 7F
    {0x5F20, 0x5F57}, {0x6080, 0x6085}, {0x60A0, 0x60A0}, {0x6280, 0x628D}, {0x62A0, 0x62AC},
    {0x6A80, 0x6A84}, {0x6B06, 0x6B06}, {0x6B80, 0x6B80}, {0x6BA0, 0x6BA0}, {0x6FA5, 0x6FA5},
    {0x7186, 0x7186}, {0x7A80, 0x7A8E}, {0x7A93, 0x7A93}, {0x7B80, 0x7B80}, {0x7B8A, 0x7B8A},
    {0x7BA4, 0x7BA4}, {0x7BAA, 0x7BAA}, {0x7BAC, 0x7BAC}, {0x7BB4, 0x7BB4}, {0x7BB6, 0x7BB6},
    {0x7BB8, 0x7BB8}, {0x7D80, 0x7D8E}, {0x7D90, 0x7D9E}, {0x7DA0, 0x7DBE}, {0x7F20, 0x7F21},
    {0x7F2E, 0x7F2E}, {0x7F49, 0x7F49}, {0x7F4C, 0x7F4C}, {0x7F4E, 0x7F4E}, {0x7F60, 0x7F60},
    // two bytes starting 9F to FF
    {0x9F00, 0x9F7F}, {0xBF01, 0xBF7F}, {0xDF01, 0xDF2F}, {0xDF40, 0xDF79}, {0xFF60, 0xFF63},
    // three and four bytes
    {0x719F18, 0x719F18}, {0x7F4980, 0x7F4986}, {0x7F4E42, 0x7F4E42}, {0x7F4E65, 0x7F4E65},
    {0x7F4E5F20, 0x7F4E5F20}, {0x7F4E5F24, 0x7F4E5F25}, {0x7F4E5F29, 0x7F4E5F29},
    {0xDF8101, 0xDF8131}, {0xFF8101, 0xFF8106},
};

// clang-format on

}  // namespace

// ---- Registry ----

ZEM_SDK::ZemSdkCollection* ZEM_SDK::ZemsdkCollection() {
    // Never destroyed: threads still running at process exit (a connected link, a log line asking
    // for an instance name) must find it intact.
    static ZemSdkCollection* const zemsdkCollection = new ZemSdkCollection;
    return zemsdkCollection;
}

Mutex_zemsdk& ZEM_SDK::CreateShutdownMutex() {
    static Mutex_zemsdk* const m_zemsdk_create_shutdown_mutex = new Mutex_zemsdk;  // never destroyed
    return *m_zemsdk_create_shutdown_mutex;
}

int ZEM_SDK::ZemSdkCollection::CreateStaticInstance() {
    ScopedLock_zemsdk lock(m_createMutex);
    if (IsInstanceExists(0)) return RESULT_SUCCESS;
    return CreateInstanceWith(0, "") ? RESULT_SUCCESS : RESULT_ERROR_NOT_INITIALIZED;
}

int ZEM_SDK::ZemSdkCollection::CreateInstance(const std::string& name) {
    ScopedLock_zemsdk lock(m_createMutex);
    const unsigned id = GetLowestFreeInstanceId();
    // The id travels back as an int: one that would read as negative is not available.
    if (id == 0 || id > static_cast<unsigned>(INT_MAX)) return RESULT_ERROR_NOT_INITIALIZED;
    return CreateInstanceWith(id, name) ? static_cast<int>(id) : RESULT_ERROR_NOT_INITIALIZED;
}

bool ZEM_SDK::ZemSdkCollection::CreateInstanceWith(unsigned id, const std::string& name) {
    if (IsInstanceExists(id)) return false;
    // Log lines of named instances carry the name; (re)installed here, where names come into being.
    CLogTrace::SetInstanceNameLookup(&ZEM_SDK::GetInstanceName);
    {
        ScopedLock_zemsdk lock(m_namesMutex);
        m_names[id] = name;
    }
    std::unique_ptr<ZEM_SDK> sdk;
    try {
        sdk = std::make_unique<ZEM_SDK>(id);
        ScopedLock_zemsdk lock(m_instancesMutex);
        m_instances.emplace(id, std::move(sdk));
        return true;
    } catch (...) {
        // Not registered: the parts already made go with `sdk`, and the id keeps no name.
    }
    sdk.reset();
    EraseName(id);
    return false;
}

unsigned ZEM_SDK::ZemSdkCollection::GetLowestFreeInstanceId() {
    ScopedLock_zemsdk lock(m_instancesMutex);
    unsigned candidate = 1;
    for (auto it = m_instances.upper_bound(0); it != m_instances.end() && it->first == candidate; ++it) {
        if (candidate == UINT_MAX) return UINT_MAX;  // every id is taken
        ++candidate;
    }
    return candidate;
}

bool ZEM_SDK::ZemSdkCollection::IsInstanceExists(unsigned id) {
    ScopedLock_zemsdk lock(m_instancesMutex);
    return m_instances.count(id) != 0;
}

bool ZEM_SDK::ZemSdkCollection::IsNameExists(unsigned id) {
    ScopedLock_zemsdk lock(m_namesMutex);
    return m_names.count(id) != 0;
}

ZEM_SDK* ZEM_SDK::ZemSdkCollection::GetZemsdk(unsigned id) {
    ScopedLock_zemsdk lock(m_instancesMutex);
    auto it = m_instances.find(id);
    return it == m_instances.end() ? nullptr : it->second.get();
}

std::unique_ptr<ZEM_SDK> ZEM_SDK::ZemSdkCollection::GetAndEraseZemsdk(unsigned id) {
    ScopedLock_zemsdk lock(m_instancesMutex);
    auto it = m_instances.find(id);
    if (it == m_instances.end()) return nullptr;
    std::unique_ptr<ZEM_SDK> sdk = std::move(it->second);
    m_instances.erase(it);
    return sdk;
}

void ZEM_SDK::ZemSdkCollection::DeleteInstance(unsigned id) {
    ScopedLock_zemsdk lock(m_createMutex);
    std::unique_ptr<ZEM_SDK> sdk = GetAndEraseZemsdk(id);
    if (!sdk) return;
    sdk.reset();  // no map lock held: its threads may look it up meanwhile and find nothing
    EraseName(id);
}

void ZEM_SDK::ZemSdkCollection::DeleteAllInstances() {
    ScopedLock_zemsdk lock(m_createMutex);
    std::map<unsigned, std::unique_ptr<ZEM_SDK>> taken;
    {
        ScopedLock_zemsdk mapLock(m_instancesMutex);
        taken.swap(m_instances);
    }
    for (auto& entry : taken) entry.second.reset();  // ascending ids
    taken.clear();
    ScopedLock_zemsdk namesLock(m_namesMutex);
    m_names.clear();
}

// Called by the log line builder: must not log.
std::string ZEM_SDK::ZemSdkCollection::GetName(unsigned id) {
    ScopedLock_zemsdk lock(m_namesMutex);
    auto it = m_names.find(id);
    return it == m_names.end() ? std::string() : it->second;
}

bool ZEM_SDK::ZemSdkCollection::SetName(unsigned id, const std::string& name) {
    ScopedLock_zemsdk lock(m_namesMutex);
    auto it = m_names.find(id);
    if (it == m_names.end()) return false;
    it->second = name;
    return true;
}

bool ZEM_SDK::ZemSdkCollection::EraseName(unsigned id) {
    ScopedLock_zemsdk lock(m_namesMutex);
    return m_names.erase(id) != 0;
}

// ---- Lifecycle, names, texts ----

int ZEM_SDK::CreateDefaultInstance() {
    return ZemsdkCollection()->CreateStaticInstance();
}

int ZEM_SDK::CreateInstance(const std::string& name) {
    return ZemsdkCollection()->CreateInstance(name);
}

std::string ZEM_SDK::GetInstanceName(unsigned instanceId) {
    return ZemsdkCollection()->GetName(instanceId);
}

void ZEM_SDK::SetInstanceName(unsigned instanceId, const std::string& name) {
    ZemsdkCollection()->SetName(instanceId, name);
}

void ZEM_SDK::DeleteInstance(unsigned instanceId) {
    ZemsdkCollection()->DeleteInstance(instanceId);
}

void ZEM_SDK::DeleteAllInstances() {
    ZemsdkCollection()->DeleteAllInstances();
}

const char* ZEM_SDK::GetVersion() {
    // Formatted once; every caller gets the same buffer and nobody writes it afterwards.
    static const char* const version = [] {
        static char buffer[100];
        std::snprintf(buffer, 99, "%s with Corelink %s", gszVersion, CorelinkVersion());
        return buffer;
    }();
    return version;
}

const char* ZEM_SDK::ErrorToString(int result) {
    return ResultText(result);
}

bool ZEM_SDK::IsEmvTag(int tagId) {
    for (const auto& range : kEmvTags) {
        if (tagId >= range.low && tagId <= range.high) return true;
    }
    return false;
}

// ---- Instance ----

ZEM_SDK::ZEM_SDK(unsigned instanceId) : m_log("ZEM_SDK", instanceId) {
    m_log.Info("Initialization");
    Init(instanceId);
    m_packetManager = std::make_unique<PacketManager>(nullptr, instanceId);
    m_dataManager = std::make_unique<DataManager>(instanceId);
    m_messageManager =
        std::make_unique<MessageManager>(instanceId, m_packetManager.get(), m_dataManager.get());
    m_log.Debug("Initialization completed");
}

void ZEM_SDK::Init(unsigned instanceId) {
    m_dataManager.reset();
    m_packetManager.reset();
    m_messageManager.reset();
    m_instanceId = instanceId;
    m_batteryThresholdSet = false;
    m_batteryThreshold = 0;
    m_batteryCallBack = nullptr;
    m_batteryCallBackWithInstanceId = nullptr;
    m_connectedNotification.Clear();
    m_disconnectedNotification.Clear();
}

ZEM_SDK::~ZEM_SDK() {
    try {
        CLogTrace("ZEM_SDK", m_messageManager ? m_messageManager->GetInstanceId() : kNoInstance)
            .Info("--> ~ZEM_SDK");

        // A disconnect that another thread runs (the ping's after a failed ping, or the link's own)
        // answers -4: wait for it to end and disconnect again, so the link, the message layer and the
        // packet layer are never deleted under it.
        while (Disconnect() == RESULT_ERROR_BUSY) m_connection.WaitForDisconnectEnd();
        m_pingThread.Wait();

        m_log.Info("Wait and release the Connected callback resource");
        m_connectedThread.JoinAll();
        m_log.Info("Wait and release the Disconnected callback resource");
        m_disconnectedThread.JoinAll();
        m_log.Info("Connect and Disconnect callbacks released");

        if (m_messageManager) {
            m_messageManager->SetMessageCallBack(static_cast<ZEM_SDK_MessageCallBack>(nullptr));
            m_messageManager->SetMessageCallBack(static_cast<ZEM_SDK_MessageCallBackWithInstanceId>(nullptr),
                                                 nullptr);
        }

        // The packet layer lets go of the link before the link goes; no lock is held for either.
        std::unique_ptr<CommInterface> link = m_connection.ReplaceLink(nullptr);
        if (m_packetManager) m_packetManager->UpdateCommInterface(nullptr);
        link.reset();

        m_messageManager.reset();
        m_packetManager.reset();
        m_dataManager.reset();
        m_log.Info("<-- ~ZEM_SDK");
    } catch (...) {
        // Whatever is left goes with the members: link, message layer, packet layer, store.
    }
}

// ---- Store members ----

int ZEM_SDK::SetParam(int paramId, const char* data, int len) {
    if (data == nullptr || len < 0) return RESULT_ERROR_PARAMETER;
    return m_dataManager->SetData(paramId, data, len);
}

int ZEM_SDK::AddParam(int paramId, const char* data, int len) {
    if (data == nullptr || len < 0) return RESULT_ERROR_PARAMETER;
    return m_dataManager->AddData(paramId, data, len);
}

int ZEM_SDK::GetParam(int paramId, char* data, int* len) {
    if (!IsBuffer(data, len)) return RESULT_ERROR_PARAMETER;
    return m_dataManager->GetData(paramId, data, len);
}

int ZEM_SDK::ResetParam(int paramId) {
    m_dataManager->ResetData(paramId);
    return RESULT_SUCCESS;
}

int ZEM_SDK::GetParamLen(int paramId) {
    return m_dataManager->GetDataLength(paramId);
}

int ZEM_SDK::LockParam() {
    m_dataManager->Lock();
    return RESULT_SUCCESS;
}

int ZEM_SDK::UnlockParam() {
    m_dataManager->Unlock();
    return RESULT_SUCCESS;
}

int ZEM_SDK::SetAttribute(int attrId, const char* data, int len) {
    if (data == nullptr || len < 0) return RESULT_ERROR_PARAMETER;
    return m_dataManager->SetAttribute(attrId, data, len);
}

int ZEM_SDK::GetAttribute(int attrId, char* data, int* len) {
    if (!IsBuffer(data, len)) return RESULT_ERROR_PARAMETER;
    return m_dataManager->GetAttribute(attrId, data, len);
}

int ZEM_SDK::GetAttributeLen(int attrId) {
    return m_dataManager->GetAttributeLength(attrId);
}

int ZEM_SDK::SetTagData(MESSAGE_ID msgId, int tagId, const unsigned char* data, int len) {
    if (data == nullptr || len < 0) return RESULT_ERROR_PARAMETER;
    return m_dataManager->AddTagData(msgId, IsEmvTag(tagId), DataManager::EFT_TAG_FORMAT_NOT_GIVEN, tagId,
                                     data, len);
}

int ZEM_SDK::SetTagData(MESSAGE_ID msgId, int tagId, int emvFlag, const unsigned char* data, int len) {
    if (data == nullptr || len < 0) return RESULT_ERROR_PARAMETER;
    return m_dataManager->AddTagData(msgId, emvFlag == 1, DataManager::EFT_TAG_FORMAT_NOT_GIVEN, tagId, data,
                                     len);
}

int ZEM_SDK::GetTagData(MESSAGE_ID msgId, unsigned char* data, int* len) {
    int emvFlag = 0;
    int format = DataManager::EFT_TAG_FORMAT_NOT_GIVEN;
    return GetTagData(msgId, data, len, &emvFlag, &format);
}

int ZEM_SDK::GetTagData(MESSAGE_ID msgId, unsigned char* data, int* len, int* emvFlag, int* format) {
    if (emvFlag == nullptr) return RESULT_ERROR_PARAMETER;
    ClearTagFlags(emvFlag, format);
    if (format == nullptr || !IsBuffer(data, len)) return RESULT_ERROR_PARAMETER;
    bool emv = false;
    DataManager::EftTagFormat tagFormat = DataManager::EFT_TAG_FORMAT_NOT_GIVEN;
    // The store sets both only when it takes a tag (whose id may read negative).
    const int result = m_dataManager->GetTagData(msgId, &emv, &tagFormat, data, len);
    *emvFlag = emv ? 1 : 0;
    *format = tagFormat;
    return result;
}

void ZEM_SDK::ClearTagFlags(int* emvFlag, int* format) {
    if (emvFlag != nullptr) *emvFlag = 0;
    if (format != nullptr) *format = DataManager::EFT_TAG_FORMAT_NOT_GIVEN;
}

int ZEM_SDK::GetTagDataLen(MESSAGE_ID msgId) {
    return m_dataManager->GetTagDataLength(msgId);
}

int ZEM_SDK::ResetTagData(MESSAGE_ID msgId, unsigned tagId) {
    m_dataManager->ResetTagData(msgId, tagId);
    return RESULT_SUCCESS;
}

// ---- Message-layer members ----

int ZEM_SDK::ProcessMessage(int msgId) {
    return m_messageManager->ProcessPOSRequestTakingLock(msgId);
}

int ZEM_SDK::SendCustomMessage(const char* data, int len, bool waitResponse) {
    if (data == nullptr || len < 0) return RESULT_ERROR_PARAMETER;
    return m_messageManager->SendCustomMessage(data, len, waitResponse);
}

int ZEM_SDK::SetProcessMessageAsyncMode() {
    return m_messageManager->EnableAsyncMode(true);
}

int ZEM_SDK::SetProcessMessageSyncMode() {
    return m_messageManager->EnableAsyncMode(false);
}

int ZEM_SDK::SetMessageCallBack(ZEM_SDK_MessageCallBack cb) {
    return m_messageManager->SetMessageCallBack(cb);
}

int ZEM_SDK::SetMessageCallBack(ZEM_SDK_MessageCallBackWithInstanceId cb, void* userData) {
    return m_messageManager->SetMessageCallBack(cb, userData);
}

int ZEM_SDK::SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBack cb) {
    ScopedLock_zemsdk lock(m_batteryMutex);
    m_batteryThresholdSet = true;
    m_batteryThreshold = levelPercent;
    m_batteryCallBack = cb;
    return m_messageManager->SetBatteryNotifyThreshold(levelPercent, cb);
}

int ZEM_SDK::SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBackWithInstanceId cb) {
    ScopedLock_zemsdk lock(m_batteryMutex);
    m_batteryThresholdSet = true;
    m_batteryThreshold = levelPercent;
    m_batteryCallBackWithInstanceId = cb;
    return m_messageManager->SetBatteryNotifyThreshold(levelPercent, cb);
}

int ZEM_SDK::SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) {
    return m_messageManager->SetTimeOuts(timeouts);
}

TAG_SETTINGS_COMM_TIMEOUTS ZEM_SDK::GetCommTimeouts() {
    return m_messageManager->GetTimeOuts();
}

int ZEM_SDK::BytesAreAvailableForRead() {
    return m_messageManager->BytesAreAvailableForRead();
}

}  // namespace ZEMSDK
