// Turns the text of one request (a WebSocket message, or the debugging window's request) into the
// reply text: checks the "processOnDemand|" prefix, adds the merchant's settings to the payload as
// tags, runs the payload through the engine worker and answers with the engine's reply. Every
// failure of its own becomes an error reply, so the caller always has a text to send back.
//
// The card-entry options, the device path or address the engine opens and SOURCE come from the
// merchant's settings only: every element of those names that the page wrote (in any letter case,
// unclosed ones and stray closing tags included) is removed from every payload before the saved
// values are added.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/Logger.h"
#include "common/RequestStop.h"
#include "receiver/requests/EngineExecutor.h"

class AppConfig;

class VarnelRequest {
  public:
    enum class ParseError { emptyRequest, invalidRequestType, badRequest };
    // "Empty Request", "Invalid Request Type", "Bad Request".
    static const char* description(ParseError error);

    // Called once with the reply text.
    using Reply = std::function<void(std::string reply)>;

    static constexpr const char* kRequestType = "processOnDemand";
    // Reasons of the error replies this type writes besides the parse errors.
    static constexpr const char* kEmptyResponse = "Empty Response";
    static constexpr const char* kTooManyRequests = "Too Many Requests";
    // The engine's own failure text for a request stopped before its post, which the receiver
    // answers too for a request it ends unrun (or unwaited) because it stops.
    static constexpr const char* kReceiverStopping = RequestStop::kStoppedText;

    VarnelRequest(AppConfig& config, EngineExecutor& executor);

    // Never fails; `reply` runs once. At once, on the calling thread, for a malformed request, when
    // the engine's queue is full ("Too Many Requests") and when the receiver takes no new request
    // ("RECEIVER STOPPING"); otherwise on the engine worker once the engine has answered, or with
    // "RECEIVER STOPPING" on the thread that ends it unrun or unwaited because the receiver stops
    // (EngineExecutor::Stopped), also when `wanted` turned false before it started.
    void process(std::string text, Reply reply, EngineExecutor::Wanted wanted = nullptr);

    // The payload (everything after the first "|", possibly empty), or why there is none.
    static std::variant<std::string, ParseError> parse(std::string_view text);

    // Replaces the content of the first element named `tag` (opening and closing tags found in any
    // letter case, the closing one after the opening one), or appends the element at the very end.
    static void setTag(std::string_view tag, std::string_view value, std::string& payload);

    // Removes every element named one of `tags`, in any letter case and with blanks or attributes in
    // its tags: a closed element whole, a self-closing, an unclosed opening or a stray closing tag
    // alone; repeated until no such tag is left, so pieces cannot join into a new one.
    static void removeElements(std::span<const std::string_view> tags, std::string& payload);

    // The payload as it goes to the engine: the page's ISEMVFALLBACK, ISDEBIT, ALLOWZIP, ALLOWCVV,
    // CONNECTTO and SOURCE removed, then the saved values appended in that order (ALLOWZIP and
    // ALLOWCVV only when their setting is not 2). Reads the settings anew.
    std::string injectSettings(std::string payload) const;

    // "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>" reason "</RESTEXT></PAYMENTRESPONSE>".
    static std::string errorReply(std::string_view reason);

    // The engine worker the requests run on.
    EngineExecutor& executor() const { return executor_; }

    // Any request, payload or reply text as it may appear in a log line: masked (Redaction.h), and
    // every control byte but tab written as "\xNN", so the text stays on one line.
    static std::string redactedForLog(std::string_view text);

  private:
    void callEngine(std::string payload, Reply reply, EngineExecutor::Wanted wanted);

    static const Logger& logger();

    AppConfig& config_;
    EngineExecutor& executor_;
};
