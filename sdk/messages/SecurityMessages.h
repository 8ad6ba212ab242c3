// Security and end-to-end encryption messages: the session key (03), HMAC and MAC calculation and
// verification (79, 80, 81), KME session key injection (82), end-to-end encryption setup (83), FSA
// BIN ranges (84), the terminal's encrypted card data and BIN lookup (85, 86), the encrypted card
// read (87), the translation of encrypted card data (88) and BIN records (89).
//
// Every text of these messages carries keys, MACs or card data: none of it reaches a log line, and
// the copy of the last request is masked (CardDataText.h). Each class binds its catalogue row to its
// field tables (SecurityMessages.cpp); 84's list of ranges, 87's answer with its card-source check
// and 88's answer are written out with the base's bounded operations.
#pragma once

#include "messages/CMessage.h"

// 03: a session key of 16 to 32 characters
class MessageSetSessionKey final : public CMessage {
  public:
    MessageSetSessionKey(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 79: key index and data
class MessageHMacCalculation final : public CMessage {
  public:
    MessageHMacCalculation(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 80: key (KCV after a 32-character key) and MAC data
class MessageMacCalculation final : public CMessage {
  public:
    MessageMacCalculation(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 81: the same, with up to 200 characters of MAC data
class MessageMacVerification final : public CMessage {
  public:
    MessageMacVerification(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 82: key, KCV after a 32-character key
class MessageKMEsessionKeyInjection final : public CMessage {
  public:
    MessageKMEsessionKeyInjection(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 83: mode, format, key type and number, storage key
class MessageE2EE_Enable final : public CMessage {
  public:
    MessageE2EE_Enable(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 85: only the terminal sends it
class MessageE2EE_Info final : public CMessage {
  public:
    MessageE2EE_Info(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 86: the terminal asks, Process answers
class MessageE2EE_BinLookup final : public CMessage {
  public:
    MessageE2EE_BinLookup(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 89: a BIN record command
class MessageE2EE_BIN_Record final : public CMessage {
  public:
    MessageE2EE_BIN_Record(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 84: "84." and every stored range, each followed by FS. A range that cannot be sent is refused.
class MessageFsaCardBinRange final : public CMessage {
  public:
    MessageFsaCardBinRange(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
};

// 87: prompt and the positional form name, options and devices; the answer's exit type, card
// source (when the answer carries one, see MessageCardReader::CardSourceInResponse) and card data.
class MessageE2EE_CardRead final : public CMessage {
  public:
    MessageE2EE_CardRead(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 88: the encrypted data and the KME key; the answer's PAN parts and the data in format "A" or "B".
class MessageE2EE_TranslateEncrCardData final : public CMessage {
  public:
    MessageE2EE_TranslateEncrCardData(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};
