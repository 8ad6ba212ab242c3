// Failures of the payment engine's flows.
//
// A flow failure carries the text that becomes the error reply's RESTEXT and is shown on the
// terminal. A data failure stands for a cut that does not fit its text (a keyed track too short
// for its card verification value, an odd-length hex value): it carries a fixed text with no data
// in it, so neither card data nor a library's own message reaches a reply.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

class EngineFailure : public std::runtime_error {
  public:
    explicit EngineFailure(const std::string& text)
        : std::runtime_error(text), text_(std::make_shared<const std::string>(text)) {}
    // The whole text, also past a zero byte (what() ends at the first one); a gateway's text may
    // hold one.
    const std::string& text() const noexcept { return *text_; }

  private:
    std::shared_ptr<const std::string> text_;  // shared, so copying the failure cannot throw
};

class DataFormatFailure : public std::runtime_error {
  public:
    DataFormatFailure() : std::runtime_error(kText) {}
    static constexpr const char* kText = "DATA FORMAT ERROR";
};

// The description of a caught exception as the engine may show it: the text of an engine or data
// failure, and a fixed text for anything else (a library's message could name internals).
inline std::string FailureDescription(const std::exception& failure) {
    if (const auto* engine = dynamic_cast<const EngineFailure*>(&failure)) return engine->text();
    if (dynamic_cast<const DataFormatFailure*>(&failure)) return failure.what();
    return "UNEXPECTED FAILURE";
}
