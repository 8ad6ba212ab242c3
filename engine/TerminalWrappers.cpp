// The terminal session's wrappers: start, stop, connect and one operation per terminal message.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "common/Utf8Text.h"
#include "engine/EmvTags.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/Money.h"
#include "engine/SdkInstances.h"
#include "engine/StringQX.h"
#include "engine/TerminalSession.h"

namespace {

// The text goes in front of the formatted number, and just the formatted part is bound by the
// buffer, so a long label is never cut. With "[Online(01)" as text and -3 as number, the format
// "][ERROR][%d]" gives "[Online(01)][ERROR][-3]".
std::string printed(const char* format, const std::string& text, int number) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, number);
    return text + buffer;
}

// "[label][SUCCESS]" or "[label][ERROR][%d]".
std::string statusText(const std::string& label, int result) {
    return result == RESULT_SUCCESS ? "[" + label + "][SUCCESS]" : printed("][ERROR][%d]", "[" + label, result);
}

// "[label][ERROR][EXCEPTION][description]".
std::string exceptionText(const std::string& label, const std::exception& failure) {
    return "[" + label + "][ERROR][EXCEPTION][" + FailureDescription(failure) + "]";
}

// Runs the body; a caught exception gives `onException`'s text (any other thrown object the empty
// text).
std::string guarded(const std::function<std::string()>& body,
                    const std::function<std::string(const std::exception&)>& onException) {
    try {
        return body();
    } catch (const std::exception& failure) {
        // The failure becomes an ordinary return value here, so the steps a wrapper has after its
        // guarded body, such as logging the status and pausing, still run.
        return onException(failure);
    } catch (...) {
        return {};
    }
}

// A text the terminal shows (a form's prompt, a display line), whoever wrote it (the gateway, the
// page, the engine): its first `characters` characters with every control byte (below 0x20, and
// DEL) made a blank. Control bytes shape the request itself (FS separates a form's elements, ETX
// ends the frame, a zero byte ends the text), so none may come from a shown text; a blank keeps
// the words apart where a separator or a line break stood, and keeps every other character where
// the text put it.
std::string shownText(std::string_view text, size_t characters = std::string_view::npos) {
    // The cut comes first and each control byte is then replaced one for one, so the result keeps
    // the length the cut gave it.
    std::string shown = firstCharacters(text, characters);
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below 0x20 and be blanked. With it, the bytes of multi-byte UTF-8 characters stay untouched.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return shown;
}

// "%06d" of the text read as an integer.
std::string sixDigits(const std::string& text) {
    // Sixteen bytes hold any 32-bit int with its sign and terminator. The width is a minimum:
    // "111" becomes "000111", while 1234567 keeps its seven digits.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%06d", intValue(text));
    return buffer;
}

// One byte of each SDK field is kept back for the terminating zero, so these are the longest texts
// that fit whole.
constexpr size_t kComPortRoom = sizeof(TAG_SETTINGS_COMMUNICATION::Com_Port) - 1;
constexpr size_t kAddressRoom = sizeof(TAG_SETTINGS_COMMUNICATION::IP_Address) - 1;

// True when the character device's major number belongs to a terminal driver (serial lines, USB
// serial adapters, pseudo-terminals), as /proc/devices names them.
bool isTerminalMajor(unsigned major) {
    // The "e" flag closes the descriptor on exec. When the list cannot be opened no driver can be
    // confirmed, so the device counts as no terminal and the connection text is refused.
    std::FILE* devices = std::fopen("/proc/devices", "re");
    if (!devices) return false;
    bool characterSection = false;
    bool terminal = false;
    char line[128];
    while (!terminal && std::fgets(line, sizeof line, devices)) {
        // Character and block devices have separate number spaces, so the same major can stand in
        // both sections. Rows count only between the two headings, and the block heading ends the
        // search.
        if (std::strncmp(line, "Character devices:", 18) == 0) {
            characterSection = true;
            continue;
        }
        if (std::strncmp(line, "Block devices:", 14) == 0) break;
        unsigned number = 0;
        char name[96] = {0};
        // A row looks like "188 ttyUSB": a number, then the driver's name. Rows without both
        // parts, such as blank lines, are skipped, and the width of 95 leaves room for the
        // terminator in name.
        if (!characterSection || std::sscanf(line, "%u %95s", &number, name) != 2 || number != major) continue;
        const std::string driver = name;
        // One major can have several rows, for example 4 for both "/dev/vc/0" and "tty". A
        // matching row with another driver name therefore does not end the loop; the next rows are
        // still tried.
        terminal = driver.rfind("tty", 0) == 0 || driver == "pts";
    }
    std::fclose(devices);
    return terminal;
}

// A serial device: at most the field's room, no NUL, and a path that resolves under /dev to a
// character device of a terminal driver.
bool isSerialDevice(const std::string& path) {
    // An embedded zero byte would end the C string early, so the checks below would look at a
    // shorter path than the one the caller gave.
    if (path.size() > kComPortRoom || path.find('\0') != std::string::npos) return false;
    // realpath follows symbolic links and removes ".." parts, and gives null when the path does
    // not exist. It allocates the result, which has to be freed here once it is copied.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    const std::string real = resolved;
    std::free(resolved);
    struct stat status{};
    // The tests run on the resolved path: a link under /dev/serial that leads to /dev/ttyUSB0
    // passes, while "/dev/../etc/x" resolves outside /dev and fails. The order matters too, since
    // stat must have filled status before its mode and device number are read.
    return real.rfind("/dev/", 0) == 0 && stat(real.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
           isTerminalMajor(major(status.st_rdev));
}

bool isIpv4Address(const std::string& text) {
    in_addr address{};
    return text.size() <= kAddressRoom && text.find('\0') == std::string::npos &&
           inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void copyField(char* field, size_t room, const std::string& text) {
    // room leaves out the terminator, so room + 1 must be the field's whole size; a larger value
    // would write past the field. The "%s" format keeps percent signs in the text literal.
    std::snprintf(field, room + 1, "%s", text.c_str());
}

}  // namespace

// ---- Start, stop and connection ------------------------------------------------------------------

std::string TerminalSession::Delterix_Init() {
    return guarded(
        [&] {
            engineLog("Initializing ZEM SDK...");
            // Level and log callback are set before Initialize, so that lines the SDK logs while
            // it starts can already reach the engine's log at the chosen level.
            sdk_->SetDefaultLogLevel(LOG_LEVEL_ERROR);
            sdk_->SetLogCallBack(engineLogCallBack);
            std::string status;
            const int initialized = sdk_->Initialize();
            if (initialized != RESULT_SUCCESS) {
                engineLogError("ZEM SDK Failed to Initialize");
                status = printed("[Initialize][ERROR: %d]", "", initialized);
            } else {
                engineLog("ZEM SDK Successfully Initialized");
                engineLog("ZEM SDK Version = " + sdk_->GetVersion());
                // Here a negative result means failure, unlike the SDK calls around it, which are
                // compared with RESULT_SUCCESS. The instance id given must be the one the callback
                // accepts as the engine's.
                const int registered = sdk_->SetMessageCallBackWithInstanceId(
                    SdkInstances::kEngineInstance, engineMessageCallBack, nullptr);
                if (registered < 0) {
                    // Without the message callback no later answer could reach the slots, so the
                    // SDK is not left running. This path returns before registered_ is told
                    // anything.
                    sdk_->Shutdown();
                    engineLogError("ZEM SDK Failed to Initialize");
                    return printed("[Initialize][ERROR: %d]", "", registered);
                }
                // Told only after both Initialize and the registration succeeded, so the engine
                // does not become the callbacks' target for an SDK that did not start.
                registered_(true);
                status = "[Initialize][SUCCESS]";
            }
            // Reached after a failed Initialize as well as after success, so answers left from an
            // earlier run of the SDK are not taken for new ones.
            slots_.clear();
            return status;
        },
        [](const std::exception& failure) {
            return "[Initialize][ERROR]EXCEPTION][" + FailureDescription(failure) + "]";
        });
}

std::string TerminalSession::Delterix_ShutdownSDK() {
    return guarded(
        [&] {
            engineLog("ShutdownSDK...");
            const int result = sdk_->Shutdown();
            if (result == RESULT_SUCCESS) {
                // Reported on success only. After a failed shutdown the SDK may still call back,
                // so the engine stays the one its callbacks reach.
                registered_(false);
                return std::string("[ShutdownSDK][SUCCESS]");
            }
            engineLogError("ZEM SDK Failed to ShutdownSDK");
            return printed("[ShutdownSDK][ERROR: %d]", "", result);
        },
        [](const std::exception& failure) { return "[ShutdownSDK][EXCEPTION][" + FailureDescription(failure) + "]"; });
}

void TerminalSession::setTimeouts() {
    engineLog("Setting Timeouts");
    const TAG_SETTINGS_COMM_TIMEOUTS timeouts{16000, 13000, 17000};
    // A refusal is logged and nothing more: the method returns no result, and Delterix_Connect
    // goes on to connect with whatever timeouts the SDK has.
    if (sdk_->SetCommTimeouts(timeouts) == RESULT_SUCCESS)
        engineLog("Successfully Set Timeouts");
    else
        engineLogError("Failed to Set Timeouts");
}

std::string TerminalSession::Delterix_Connect(const std::string& connectTo) {
    return guarded(
        [&] {
            engineLog("Connecting...");
            // Value initialisation zeroes every field, so the settings of the interfaces not
            // chosen below, and the ends of the text fields, are zero.
            TAG_SETTINGS_COMMUNICATION settings{};
            // The order of these tests decides how a text is read: the device path is tried before
            // the dot, so a path such as "/dev/tty.x" is checked as a device and never as an
            // address.
            if (connectTo == "BLUETOOTH") {
                settings.Interface_id = BLUETOOTH_INTERFACE;
            } else if (connectTo.find("/dev/") != std::string::npos) {
                if (!isSerialDevice(connectTo)) return std::string("[ERROR][Unrecognized Connect Parameter]");
                engineLog("Connecting via USB");
                settings.Interface_id = SERIAL_INTERFACE;
                // The path is copied as the caller gave it, not as it was resolved, which is why
                // isSerialDevice measures the given text against the field's room.
                copyField(settings.Com_Port, kComPortRoom, connectTo);
                settings.BaudRate = 115200;
                settings.DataBits = 8;
                settings.Parity = 0;
                settings.StopBits = 1;
                settings.FlowControl = 0;
                settings.SerialAutoDetect = 0;
            } else if (connectTo.find('.') != std::string::npos) {
                if (!isIpv4Address(connectTo)) return std::string("[ERROR][Unrecognized Connect Parameter]");
                engineLog("Connecting via TCP/IP");
                settings.Interface_id = TCP_IP_INTERFACE;
                copyField(settings.IP_Address, kAddressRoom, connectTo);
                copyField(settings.Port_Num, sizeof settings.Port_Num - 1, "12000");
            } else {
                return std::string("[ERROR][Unrecognized Connect Parameter]");
            }
            // Comes after the text has been accepted, because a rejected text must cause no SDK
            // call, and before Connect, so that the timeouts apply to this attempt.
            setTimeouts();
            const int connected = sdk_->Connect(settings);
            // An already open connection is what the caller asked for, so it counts as success
            // here and for the reconnect below.
            if (connected == RESULT_SUCCESS || connected == RESULT_ERROR_ALREADY_CONNECTED)
                return "[ConnectTo " + connectTo + "][SUCCESS]";
            engineLogError("ZEM SDK Failed to Connect");
            // One reconnect is the fallback for any other Connect result. The number of the first
            // failure is not reported; an error text carries the reconnect's result. The empty
            // text holds no "ERROR" and so counts as success.
            const int reconnected = sdk_->Reconnect();
            if (reconnected == RESULT_SUCCESS || reconnected == RESULT_ERROR_ALREADY_CONNECTED) return std::string();
            return printed("][ERROR: %d]", "[ConnectTo " + connectTo, reconnected);
        },
        [&](const std::exception& failure) {
            return "[ConnectTo " + connectTo + "][ERROR][EXCEPTION][" + FailureDescription(failure) + "]";
        });
}

std::string TerminalSession::Delterix_Disconnect() {
    return guarded(
        [&] {
            engineLog("Disconnect...");
            // Only the link to the terminal is closed. The slots and the callback registration
            // stay as they are, so a later Delterix_Connect needs no new Delterix_Init.
            const int result = sdk_->Disconnect();
            if (result == RESULT_SUCCESS) return std::string("[Disconnect][SUCCESS]");
            engineLogError("ZEM SDK Failed to Disconnect");
            return printed("[Disconnect][ERROR: %d]", "", result);
        },
        [](const std::exception& failure) { return "[Disconnect][EXCEPTION][" + FailureDescription(failure) + "]"; });
}

// ---- Message wrappers ----------------------------------------------------------------------------

std::string TerminalSession::sendMessage(const std::string& label, int msgId, const Params& params, float pause,
                                const char* announce, bool logStatus) {
    // The parameters go into the SDK's store in the order given and ProcessMessage then sends
    // them. The status tells how the sending went; what the cardholder does arrives later through
    // the message callback.
    const std::string status = guarded(
        [&] {
            if (announce) engineLog(announce);
            for (const auto& [paramId, value] : params) setParamToZEM(paramId, value);
            return statusText(label, sdk_->ProcessMessage(msgId));
        },
        [&](const std::exception& failure) { return exceptionText(label, failure); });
    // The status holds the label and the result code, not the parameters, so a value reaches the
    // log only when the caller puts it in the label. Keep card data and credentials out of labels.
    if (logStatus) engineLog(status);
    // Outside the guarded body, so the pause follows a failed send or an exception too.
    Delterix_Sleep(pause);
    return status;
}

std::string TerminalSession::Delterix_Offline() {
    // Written out instead of using sendMessage because the slots have to be emptied between the
    // send and the status text.
    std::string status = guarded(
        [&] {
            engineLog("Sending Offline (00) Message");
            setParamToZEM(P00_REQ_REASON_CODE, "0000");
            const int result = sdk_->ProcessMessage(M00_OFFLINE);
            // Emptied whatever the result, so an answer to something sent before the offline
            // message is not taken by the next step. An exception from the send skips this.
            slots_.clear();
            if (result != RESULT_SUCCESS) engineLogError("ZEM SDK Failed to Offline");
            return statusText("Offline(00)", result);
        },
        [](const std::exception& failure) { return exceptionText("Offline(00)", failure); });
    Delterix_Sleep(0.2f);
    return status;
}

std::string TerminalSession::Delterix_RestartDevice() {
    // The leading blank does not disturb isSuccess, which looks for "ERROR" anywhere in the text.
    std::string text(" ");
    return text.append(Delterix_Offline());
}

std::string TerminalSession::Delterix_Online() {
    return sendMessage("Online(01)", M01_ONLINE, {{P01_REQ_APPID, "0000"}, {P01_REQ_PARAMID, "0000"}}, 0.2f,
                       "Sending Online (01)...");
}

std::string TerminalSession::Delterix_GetUnitData() {
    const std::string status = sendMessage("GetUnitData(07)", M07_UNIT_DATA, {}, 0);
    // This body's own text is dropped: a failure while reading the answer leaves the status of the
    // send unchanged.
    guarded(
        [&] {
            // The answer is read on this thread as soon as the send returns, without waiting for
            // the callback. After a failed send the slot is still filled, and missing parameters
            // read as empty texts, so a reader must check the values and not just that the slot is
            // filled.
            slots_.store(ResultSlot::UnitData,
                         readAnswer(M07_UNIT_DATA, {P07_RES_DEVICE, P07_RES_UNIT_SERIAL_NUMBER,
                                                    P07_RES_APPLICATION_VERSION, P07_RES_MANUFACTURING_SERIAL_NUMBER,
                                                    P07_RES_EMV_DC_KERNEL_TYPE}));
            return std::string();
        },
        [](const std::exception&) { return std::string(); });
    return status;
}

std::string TerminalSession::Delterix_SetPaymentType(const std::string& force, const std::string& paymentType,
                                            const std::string& amount) {
    // The values are cut, not rejected: a payment type "AB" is sent as "A". No pause follows, and
    // the status is the only result.
    return sendMessage("SetPaymentType(04)", M04_SET_PAYMENT_TYPE,
                       {{P04_REQ_FORCE_PAYMENT_TYPE, firstCharacters(force, 2)},
                        {P04_REQ_PAYMENT_TYPE, firstCharacters(paymentType, 1)},
                        {P04_REQ_AMOUNT, firstCharacters(amount, 9)}},
                       0);
}

std::string TerminalSession::Delterix_SetAmount(Cents cents) {
    // The total is written to the terminal's variable before the amount message. Its status is not
    // part of the result: the text returned speaks for message 13 alone. "Total:" and the 14
    // characters of the amount make 20 characters.
    Delterix_SetVariable("000111", "Total:" + formatAmount(cents, 14, true));
    const std::string digits = centsDigits(cents);
    // The brackets inside the label add a field to the status: 1234 cents give
    // "[SetAmount(13)][1234][SUCCESS]".
    return sendMessage("SetAmount(13)][" + digits, M13_AMOUNT, {{P13_REQ_AMOUNT, digits}}, 0.1f,
                       "Sending Set Amount (13) Message...");
}

std::string TerminalSession::Delterix_SetTransType(const std::string& type) {
    return sendMessage("SETTRANSTYPE(14)", M14_SET_TXN_TYPE, {{P14_REQ_TXN_TYPE, firstCharacters(type, 2)}}, 0);
}

std::string TerminalSession::Delterix_KEYINPUT(const std::string& promptIndex, const std::string& formatSpecifier,
                                      const std::string& displayChar, const std::string& minLength,
                                      const std::string& maxLength) {
    // The lengths, index and format are sent as given, without a cut. The status says only whether
    // the request went out; the keyed digits come later as an answer through the callback.
    return sendMessage("KEYINPUT(21)", M21_NUMERIC_INPUT,
                       {{P21_REQ_DISPLAY_CHAR, displayChar},
                        {P21_REQ_MIN_INPUT_LENGTH, minLength},
                        {P21_REQ_MAX_INPUT_LENGTH, maxLength},
                        {P21_REQ_PROMPT_INDEX, promptIndex},
                        {P21_REQ_FORMAT_SPECIFIER, formatSpecifier},
                        {P21_REQ_FORM_SPECIFIC_INDEX, "input.K3Z"}},
                       0);
}

std::string TerminalSession::Delterix_CardRead(const std::string& prompt, bool encrypted) {
    // The drain must come before the send, since afterwards it could throw away the new card's
    // tags. Its failure is ignored, and the card read is still requested.
    guarded(
        [&] {
            drainEmvTagLists();
            return std::string();
        },
        [](const std::exception&) { return std::string(); });
    const std::string shown = shownText(prompt);
    // Both requests use one label, so the status text does not show which was sent. Their answers
    // look alike as well, because readE2eeCardRead puts those of 87 under the parameters of 23.
    if (encrypted) return sendMessage("CardRead", M87_E2EE_CARD_READ, {{P87_REQ_PROMPT_INDEX, shown}}, 0.1f);
    return sendMessage("CardRead", M23_CARD_READ, {{P23_REQ_PROMPT_INDEX, shown}}, 0.1f);
}

std::string TerminalSession::Delterix_DISPMSG(const std::string& text, float seconds) {
    // The pause is the caller's: this thread is held for that many seconds after the send, so it
    // sends nothing that could replace the text meanwhile. A value of 0 lets the flow go straight
    // on.
    return sendMessage("Delterix_DISPMSG(24)", M24_FORM_ENTRY,
                       {{P24_REQ_FORM_NUMBER, "MSG.K3Z"},
                        {P24_REQ_TYPE_OF_ELEMENT, "T"},
                        {P24_REQ_TEXT_ELEMENTID, "PROMPTLINE1"},
                        {P24_REQ_PROMPT_IDX, shownText(text, 30)}},
                       seconds);
}

std::string TerminalSession::Delterix_CustomSelector(const std::string& prompt, bool allowDebit, bool allowACH) {
    const std::string label = "Delterix_CustomSelector(24)";
    const std::string status = guarded(
        [&] {
            setParamToZEM(P24_REQ_FORM_NUMBER, "PAY2.K3Z");
            // Each row is one form element: type, element id and text. A button that is not
            // allowed is sent as "H" instead of being left out, so the ids of the others stay the
            // same: without debit, ACH is still "btnf3".
            const std::string elements[4][3] = {{"T", "TPPROMPT6", shownText(prompt, 30)},
                                                {"B", "btnf1", "Credit"},
                                                {allowDebit ? "B" : "H", "btnf2", "Debit"},
                                                {allowACH ? "B" : "H", "btnf3", "ACH"}};
            // The parameters repeat, so they are added instead of set, which is why sendMessage
            // does not fit. Each element adds one value to each of the three lists; the lists
            // belong together by position and must stay equally long.
            for (const auto& element : elements) {
                addParamToZEM(P24_REQ_TYPE_OF_ELEMENT, element[0]);
                addParamToZEM(P24_REQ_TEXT_ELEMENTID, element[1]);
                addParamToZEM(P24_REQ_PROMPT_IDX, element[2]);
            }
            return statusText(label, sdk_->ProcessMessage(M24_FORM_ENTRY));
        },
        [&](const std::exception& failure) { return exceptionText(label, failure); });
    engineLog(status);
    return status;
}

std::string TerminalSession::Delterix_SetVariable(const std::string& variableId, const std::string& data) {
    // The id is normalised once for both the request and the label, so "111" is sent as "000111"
    // and gives "[SetVariable(28)][000111][SUCCESS]".
    const std::string id = sixDigits(variableId);
    return sendMessage("SetVariable(28)][" + id, M28_SET_VARIABLE,
                       {{P28_REQ_RESPONSE_TYPE, "1"},
                        {P28_REQ_VARIABLE_ID, id},
                        {P28_REQ_VARIABLE_DATA, shownText(data)}},
                       0.1f, "Sending Set Variable (28) Message...");
}

std::string TerminalSession::Delterix_GetVariable(const std::string& variableId) {
    const std::string label = "GetVariable(29)";
    std::string value;
    // The value leaves the body through the captured variable, and the returned text serves only
    // to report an exception. Empty means that none was reported, not that a value was found.
    const std::string failure = guarded(
        [&] {
            engineLog("Sending GetVariable (29) Message...");
            setParamToZEM(P29_REQ_VARIABLE_ID, sixDigits(variableId));
            // A failed send ends with the empty value, just as a variable without data does, so
            // the caller cannot tell the two apart.
            if (sdk_->ProcessMessage(M29_GET_VARIABLE) != RESULT_SUCCESS) return std::string();
            static const char* const kStatusLines[] = {
                "Get Variable (29) :: Successful",         "Get Variable (29) :: Error",
                "Get Variable (29) :: Insufficient Memory", "Get Variable (29) :: Invalid ID",
                "Get Variable (29) :: No Data"};
            const int status = intValue(getParamFromZEM(P29_RES_STATUS));
            // Status 2 is the table's first line and 6 its last: 5 gives index 3, "Invalid ID".
            // The range check keeps any other number from reading outside the table.
            if (status >= 2 && status <= 6) engineLog(kStatusLines[status - 2]);
            // The data is read only for status 2, and the value itself is not logged.
            if (status == 2) value = getParamFromZEM(P29_RES_VARIABLE_DATA);
            return std::string();
        },
        [&](const std::exception& caught) { return exceptionText(label, caught); });
    if (!failure.empty()) {
        engineLog(failure);
        return {};
    }
    return value;
}

std::string TerminalSession::Delterix_PinEntry(const std::string& accountNumber) {
    // The account number goes into the request only; the announcement and the label are fixed
    // texts, which keeps it out of the log lines written here. The PIN block is not in the
    // returned status but comes as a later answer.
    return sendMessage("PinEntry(31)", M31_PIN_ENTRY,
                       {{P31_REQ_CUSTOMER_ACC_NUM, accountNumber},
                        {P31_REQ_SET_KEY_TYPE, "D"},
                        {P31_REQ_SET_ENCRYPTION_CONFIGURATION, "0"},
                        {P31_REQ_PROMPT_INDEX_NUMBER, "14"},
                        {P31_REQ_FORM_NAME, "PIN.K3Z"}},
                       0.1f, "Sending PIN Entry (31) Message...");
}

std::string TerminalSession::Delterix_SETEMV3300(const std::string& updateSteps, const std::string& suspendSteps) {
    // Each step list is cut to 20 characters before it is sent. The status covers this request
    // alone; the EMV answers that follow come through the callback and the slots.
    return sendMessage("EMV(33.00)", M33_00_EMV_TRANSACTION_INITIATION,
                       {{P33_00_REQ_STATUS, "00"},
                        {P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"},
                        {P33_00_REQ_EMVH_PACKET_TYPE, "0"},
                        {P33_00_REQ_RESEND_TIMER, "5000"},
                        {P33_00_REQ_UPDATE_STEP_LIST, firstCharacters(updateSteps, 20)},
                        {P33_00_REQ_SUSPEND_STEP_LIST, firstCharacters(suspendSteps, 20)}},
                       0.1f, "Sending EMV 33.00 Message...");
}

std::string TerminalSession::Delterix_SETEMV3304(const std::string& responseCode, const std::string& hostCode,
                                        const std::string& issuerAuthData, const std::string& issuerScript1,
                                        const std::string& issuerScript2) {
    const std::string label = "EMV(33.04)";
    const std::string status = guarded(
        [&] {
            // Written out because this message carries EMV tags besides its parameters, and
            // sendMessage sets parameters only. There is no pause after it.
            engineLog("Sending EMV 33.04 Message...");
            setParamToZEM(P33_04_RES_STATUS, "00");
            setParamToZEM(P33_04_RES_EMVH_CURRENT_PACKET_NBR, "0");
            setParamToZEM(P33_04_RES_EMVH_PACKET_TYPE, "0");
            const int msgId = M33_04_EMV_AUTHORIZATION_RESPONSE;
            // The two codes are added as text even when they are empty, unlike the hex tags below.
            addTagParamToZEM(msgId, emv::kAuthorisationResponseCode.number(),
                             firstCharacters(responseCode, 2));
            addTagParamToZEM(msgId, emv::kHostCode.number(), firstCharacters(hostCode, 1));
            // The limits count hex digits, before the conversion to bytes: 32 digits become 16
            // bytes and 50 become 25.
            const std::pair<EmvTag, std::string> hexTags[] = {
                {emv::kIssuerAuthenticationData, firstCharacters(issuerAuthData, 32)},
                {emv::kIssuerScriptTemplate1, firstCharacters(issuerScript1, 50)},
                {emv::kIssuerScriptTemplate2, firstCharacters(issuerScript2, 50)}};
            // An empty text means the issuer sent no such data, so the tag is left out instead of
            // being sent without a value.
            for (const auto& [tag, hex] : hexTags)
                if (!hex.empty()) addTagDataToZEM(msgId, tag.number(), fromHexStrToData(hex));
            return statusText(label, sdk_->ProcessMessage(msgId));
        },
        [&](const std::exception& failure) { return exceptionText(label, failure); });
    engineLog(status);
    return status;
}

std::string TerminalSession::Delterix_SetResponse(const std::string& responseCode, const std::string& authCode,
                                         const std::string& prompt) {
    // The time comes from the engine's clock, so the date sent follows that clock, converted to
    // the host's local time zone.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_->now());
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    // Two digits each for year, month and day: six characters and the terminator, well within the
    // buffer.
    std::strftime(today, sizeof today, "%y%m%d", &local);
    return sendMessage("SetResponse(50)", M50_AUTHORIZATION,
                       {{P50_RES_PIN_PAD_SERIAL_NUM, "12345678"},
                        {P50_RES_POS_TXN_NUM, "1234"},
                        {P50_RES_RESPONSE_CODE, responseCode},
                        {P50_RES_APPROVAL_CODE, authCode},
                        {P50_RES_TODAYS_DATE_YYMMDD, today},
                        {P50_RES_PROMPT_INDEX_NUM, prompt}},
                       0.1f, "Sending Response (50) Message...");
}

std::string TerminalSession::Delterix_ConfigurationWrite(const std::string& group, const std::string& index,
                                                const std::string& value) {
    // The value written is in neither the announcement nor the label, so the log does not show it.
    return sendMessage("CONFIGURATION WRITE(60)", M60_CONFIGURATION_WRITE,
                       {{P60_REQ_GROUP_NUM, group}, {P60_REQ_INDEX_NUM, index}, {P60_REQ_DATA_CONFIG_PARAM, value}},
                       0.1f, "CONFIGURATION WRITE (60) Message...");
}

std::string TerminalSession::Delterix_ConfigurationRead(const std::string& group, const std::string& index) {
    const std::string label = "CONFIGURATION READ(61)";
    const std::string status = guarded(
        [&] {
            engineLog("CONFIGURATION READ (61) Message...");
            setParamToZEM(P61_REQ_GROUP_NUM, group);
            setParamToZEM(P61_REQ_INDEX_NUM, index);
            // The answer is read only after a successful send. A failure leaves the slot as it
            // was, possibly with an earlier answer, so check the status before taking the slot.
            const int result = sdk_->ProcessMessage(M61_CONFIGURATION_READ);
            if (result == RESULT_SUCCESS)
                slots_.store(ResultSlot::ConfigurationRead,
                             readAnswer(M61_CONFIGURATION_READ, {P61_RES_STATUS, P61_RES_GROUP_NUM,
                                                                 P61_RES_INDEX_NUM, P61_RES_DATA_CONFIG_PARAMETER}));
            return statusText(label, result);
        },
        [&](const std::exception& failure) { return exceptionText(label, failure); });
    engineLog(status);
    Delterix_Sleep(0.1f);
    return status;
}

std::string TerminalSession::Delterix_SetParameter() {
    return guarded(
        [&] {
            engineLog("Set Reader Parameter");
            static const char* const kWrites[][3] = {{"0008", "0001", "9"}, {"0019", "0001", "1"}, {"0013", "0014", "1"},
                                                     {"0002", "0001", "0"}, {"0019", "0003", "0"}, {"0007", "0029", "1"},
                                                     {"0010", "0001", "1"}, {"0008", "0024", "1"}, {"0019", "0021", "1"}};
            long sum = 0;
            // Each row is group, index and value. The loop does not stop at a failed write, so the
            // rows after it are still sent. Delterix_ConfigurationWrite is not used because it
            // returns a text instead of the number needed for the sum, and would add a pause of
            // 0.1 s per write, 0.9 s in all.
            for (const auto& write : kWrites) {
                setParamToZEM(P60_REQ_GROUP_NUM, write[0]);
                setParamToZEM(P60_REQ_INDEX_NUM, write[1]);
                setParamToZEM(P60_REQ_DATA_CONFIG_PARAM, write[2]);
                sum += sdk_->ProcessMessage(M60_CONFIGURATION_WRITE);
            }
            return std::string(sum < 0 ? "[SetParam][ERROR]" : "[SetParam][SUCCESS]");
        },
        [](const std::exception& failure) { return "[SetParam][ERROR][EXCEPTION][" + FailureDescription(failure) + "]"; });
}
