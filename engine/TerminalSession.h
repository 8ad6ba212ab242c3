// TerminalSession: the engine's adapter to the terminal SDK, always on instance 0.
//
// It gives the transaction flows one operation per terminal action: starting and stopping the SDK,
// connecting to the terminal, and one wrapper per terminal message, each of which sets the
// message's request parameters in the SDK's store, sends it and returns a status text. Every
// operation runs on the calling transaction thread and blocks: SDK calls until the terminal
// acknowledged (and, for some messages, answered), and several wrappers end with a fixed pause
// (through the engine's clock).
//
// Status texts: each wrapper returns a text that counts as success when it holds no "ERROR"
// (isSuccess). SDK results never become exceptions here. An exception inside a wrapper is caught
// there and gives the wrapper's exception text; its description is the text of an engine or data
// failure, or "UNEXPECTED FAILURE" (FailureDescription), never a library's message.
//
// Answers the terminal sends later (card read, PIN, forms, EMV steps) reach the engine through the
// SDK's message callback on the SDK's event-queue thread: ProcessPinPadParameters reads each
// answer's parameters into a TerminalAnswer and stores it in the result slots (ResultSlots.h). The
// transaction thread takes it, waiting for it with waitPasses and waitForSlot, and reads its values
// with slotValue.
//
// A request that the receiver stops before its post (its RequestStop) waits for no answer: every
// wait ends at once, with the failure "RECEIVER STOPPING"; one that has posted, asked to end, waits
// at most 8 s more for each answer.
//
// Logging: no wrapper, parameter operation or callback logs card data, PIN data or a credential;
// every line goes through the redaction table (EngineLog.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/RequestStop.h"
#include "engine/EngineClock.h"
#include "engine/Money.h"
#include "engine/ResultSlots.h"
#include "engine/TagText.h"
#include "engine/TerminalSdk.h"

class TerminalSession {
  public:
    // `registered` is called with true once the SDK's message callback has been registered for
    // this session (the engine becomes the one the callbacks reach), and with false after the SDK
    // was shut down.
    TerminalSession(std::shared_ptr<TerminalSdk> sdk, std::shared_ptr<EngineClock> clock,
                    std::function<void(bool)> registered);
    // Not copied or moved: a stop's waker points at this session's slots while a wait runs.
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // The stop of the request that runs (RequestStop.h), which every wait reads; none (null): the
    // waits of no request, never stopped.
    void setRequestStop(const RequestStop* stop) { stop_ = stop; }

    // ---- Start, stop and connection ----

    // Log level errors only, log callback, initialise, message callback: "[Initialize][SUCCESS]"
    // or "[Initialize][ERROR: %d]". Empties every slot (except after a failed callback
    // registration, which shuts the SDK down again).
    std::string Delterix_Init();
    // "[ShutdownSDK][SUCCESS]" (the callbacks no longer reach this engine) or
    // "[ShutdownSDK][ERROR: %d]".
    std::string Delterix_ShutdownSDK();
    // Connects by the connection text: "BLUETOOTH" (interface 4), a serial device path (a path
    // under /dev that resolves to a character device, at most 39 bytes; 115200 baud, 8N1) or an
    // IPv4 address (TCP port 12000). "[ConnectTo %s][SUCCESS]"; the empty text when only the
    // reconnect succeeded; "[ConnectTo %s][ERROR: %d]" with the reconnect's result; any other text
    // gives "[ERROR][Unrecognized Connect Parameter]" without an SDK call.
    std::string Delterix_Connect(const std::string& connectTo);
    // Connect 16000 ms, send 13000 ms, receive 17000 ms.
    void setTimeouts();
    // "[Disconnect][SUCCESS]" or "[Disconnect][ERROR: %d]".
    std::string Delterix_Disconnect();

    // ---- Message wrappers (arguments longer than a limit are cut to that many characters) ----
    // A text the terminal shows (the prompts of 23, 87 and 24, the data of 28) is sent with every
    // control byte, a zero byte and DEL among them, made a blank.

    // 00 with reason "0000"; empties every slot after sending; pause 0.2 s.
    std::string Delterix_Offline();
    // " " followed by Delterix_Offline's text.
    std::string Delterix_RestartDevice();
    // 01 with application and parameter id "0000"; pause 0.2 s.
    std::string Delterix_Online();
    // 07; builds and stores the Unit Data slot from the answer whatever the result.
    std::string Delterix_GetUnitData();
    // 04: force flag (2), payment type (1), amount (9).
    std::string Delterix_SetPaymentType(const std::string& force, const std::string& paymentType,
                                        const std::string& amount);
    // 28 (variable 000111 = "Total:" and the amount right-aligned in 14 characters), then 13 with
    // the cents as digits; pause 0.1 s after Set Variable's own.
    std::string Delterix_SetAmount(Cents cents);
    // 14: transaction type (2).
    std::string Delterix_SetTransType(const std::string& type);
    // 21 on form "input.K3Z".
    std::string Delterix_KEYINPUT(const std::string& promptIndex, const std::string& formatSpecifier,
                                  const std::string& displayChar, const std::string& minLength,
                                  const std::string& maxLength);
    // 23, or 87 when `encrypted`, with the prompt; the tag lists of 33.02 to 33.05 are drained and
    // wiped first, so no earlier card's tags are read with this card; pause 0.1 s.
    std::string Delterix_CardRead(const std::string& prompt, bool encrypted);
    // 24 on form "MSG.K3Z" with the text (30); pauses `seconds`.
    std::string Delterix_DISPMSG(const std::string& text, float seconds);
    // 24 on form "PAY2.K3Z": the prompt (30) and the buttons Credit, Debit and ACH (hidden when not
    // allowed).
    std::string Delterix_CustomSelector(const std::string& prompt, bool allowDebit, bool allowACH);
    // 28: the id read as an integer and written with six digits; pause 0.1 s.
    std::string Delterix_SetVariable(const std::string& variableId, const std::string& data);
    // 29: the variable's data when its status is 2, else the empty text.
    std::string Delterix_GetVariable(const std::string& variableId);
    // 31 on form "PIN.K3Z" with the account number; pause 0.1 s.
    std::string Delterix_PinEntry(const std::string& accountNumber);
    // 33.00 with the update and suspend step lists (20 each); pause 0.1 s.
    std::string Delterix_SETEMV3300(const std::string& updateSteps, const std::string& suspendSteps);
    // 33.04: tags 8A (response code, 2) and 1004 (host code, 1) as text, and 91 (32), 71 (50) and
    // 72 (50) as bytes from hex text when not empty.
    std::string Delterix_SETEMV3304(const std::string& responseCode, const std::string& hostCode,
                                    const std::string& issuerAuthData, const std::string& issuerScript1,
                                    const std::string& issuerScript2);
    // 50 with the response and approval codes, today's date and the prompt; pause 0.1 s.
    std::string Delterix_SetResponse(const std::string& responseCode, const std::string& authCode,
                                     const std::string& prompt);
    // 60; pause 0.1 s.
    std::string Delterix_ConfigurationWrite(const std::string& group, const std::string& index,
                                            const std::string& value);
    // 61; on success its answer goes to the Configuration Read slot; pause 0.1 s.
    std::string Delterix_ConfigurationRead(const std::string& group, const std::string& index);
    // Nine configuration writes: "[SetParam][ERROR]" when the sum of their results is negative.
    std::string Delterix_SetParameter();

    // ---- Result slots ----

    // Stores the answer (or nothing) in the slot.
    void SetDelterixProperty(ResultSlot slot, std::optional<TerminalAnswer> answer);
    // Takes the slot.
    std::optional<TerminalAnswer> GetDelterixProperty(ResultSlot slot);
    // Empties every slot (the end of a request).
    void clearResultSlots();

    // Waits for a terminal answer: up to `passes` passes of 0.8 s, each running `attempt` at its
    // start and again whenever a slot is stored during it; true as soon as `attempt` is. Throws
    // EngineFailure("RECEIVER STOPPING") before any attempt once the request has been stopped
    // before its post (RequestStop::stopped), and at once when that happens during the wait. Once
    // a request that has posted is asked to end (RequestStop::askedToEnd), at most 10 passes more.
    bool waitPasses(std::int64_t passes, const std::function<bool()>& attempt);
    // Takes the slot within `passes` passes; nothing when no answer came. Throws as waitPasses.
    std::optional<TerminalAnswer> waitForSlot(ResultSlot slot, std::int64_t passes);

    // ---- SDK parameters (instance 0) ----

    // The parameter's next value (consumed), or the empty text (none, or not UTF-8).
    std::string getParamFromZEM(int paramId);
    int setParamToZEM(int paramId, std::string_view text);
    int addParamToZEM(int paramId, std::string_view text);
    // Pops the message's first tag: its id, and its bytes through `data`.
    int getTagParamFromZEM(int msgId, Bytes& data);
    int addTagParamToZEM(int msgId, int tagId, std::string_view text);
    int addTagDataToZEM(int msgId, int tagId, const Bytes& data);

    // ---- Callbacks' bodies ----

    // Reads the terminal's answer `msgId` from the SDK's parameters (and the tag lists of 33.02,
    // 33.03, 33.05) and stores it in the slot its decoder row names.
    void ProcessPinPadParameters(int msgId);
    // Writes one SDK log line to the system log.
    void LogTraceOut(std::string_view line);

    // Blocks for `seconds` through the engine's clock.
    void Delterix_Sleep(float seconds);

  private:
    using Params = std::vector<std::pair<int, std::string>>;

    // Sets the parameters, sends the message and gives "[label][SUCCESS]" or "[label][ERROR][%d]";
    // logs `announce` first (when given) and the status text, then pauses.
    std::string sendMessage(const std::string& label, int msgId, const Params& params, float pause,
                            const char* announce = nullptr, bool logStatus = true);
    // The answer `msgId` with the parameters' values (read and consumed in order).
    TerminalAnswer readAnswer(int msgId, const std::vector<PARAMETER_ID>& params);
    // The answer of 87 under the parameters of 23, so the card flow reads both the same way.
    TerminalAnswer readE2eeCardRead();
    // The message's EMV tag list (TagText.h), its tags taken from the SDK.
    std::string readTagList(int msgId);
    void drainEmvTagLists();

    std::shared_ptr<TerminalSdk> sdk_;
    std::shared_ptr<EngineClock> clock_;
    std::function<void(bool)> registered_;
    ResultSlots slots_;
    const RequestStop* stop_ = nullptr;
};

// The C callbacks given to the SDK (defined with the engine, QX_ZEM.cpp): they reach the engine of
// the instance they come from (SdkInstances.h) only, and let nothing escape.
extern "C" void engineLogCallBack(const char* line);
extern "C" void engineMessageCallBack(unsigned instanceId, int msgId, void* userData);
