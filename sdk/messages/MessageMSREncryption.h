// 90 "MSR Encryption Support": the terminal's MSR encryption functions (keys, key files,
// signatures) and, with function "8", the Diffie-Hellman key exchange that switches the encrypted
// terminal link on and off (the packet layer holds the link's keys and cipher).
//
// Requests by function (values appended whole, no separators):
//   "0", "1"        nothing more
//   "2", "3"        P90_REQ_KEY (mandatory)
//   "5"             "0000", KEY_NAME, KEY_FILE_DATA, SIGNATURE_DATA (all mandatory)
//   "6", "7"        KEY_NAME (optional)
//   "8"             the key-exchange step P90_REQ_DH_FUNCTION: "0" exchange, "1" start, "2" stop
//   "9", "a", "b"   KEY_FILE_DATA (mandatory)
//   "c"             KEY_NAME, KEY_FILE_DATA (mandatory)
//   any other       P90_REQ_KEY (optional)
// The exchange sends "90.80g=<G>" FS "p=<P>" FS "public=<own key>" over the caller's P90_REQ_DH_G
// and P90_REQ_DH_P, or over newly generated 1024-bit parameters; the generator and prime used stay
// in those two parameters, so the next exchange reuses them. The stop switches the encrypted link
// off before its request is sent, so the stop goes out in the clear like every "90.8" text.
//
// Answers: "90." function status [rest]; for "8": "90.8" step status [rest], where the rest of an
// exchange answer is the terminal's public key. A start answer with status '0' switches the
// encrypted link on, a stop answer with status '0' off again.
//
// Keys and their texts never reach a log line (the message carries key data).
#pragma once

#include <mutex>
#include <string>

#include "messages/CMessage.h"

class MessageMSREncryption final : public CMessage {
  public:
    MessageMSREncryption(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;

  private:
    // The step of function "8" written by `request`: 0, -2 for an unknown step, or the error.
    int DHFunctions(MessageContext* manager, RequestWriter& request);
    // Step "0": initialises the key agreement, takes or generates the parameters, makes the own
    // key and writes the exchange fields.
    int DHKeyExchange(MessageContext* manager, RequestWriter& request);
    // The caller's generator and prime into the key agreement: 1 when none is given, 0 when set,
    // -152 on error.
    int SetCustomPGvalues(MessageContext* manager);

    // The generator and prime of the last exchange, written by Process and read by Parse (which
    // may run on the event-queue thread).
    std::mutex m_mutex;
    std::string m_g;
    std::string m_p;
};
