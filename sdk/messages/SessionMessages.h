// Session and unit messages: take the terminal offline and online (00, 01), ask for its unit data,
// health statistics, status, application id and state information (07, 08, 11, 22, 55), reset it
// (10, 15), save or restore its state (34), put it to sleep or reboot it (96, 97), drive its
// multi-connection and add-on features (98, 99), and run the mock link's scripted exchange (140).
//
// Each class binds its catalogue row to its field tables (SessionMessages.cpp); building the
// request and reading the answer happen in CMessage.
#pragma once

#include <atomic>

#include "messages/CMessage.h"

// 00: "00." and a 4-character reason code
class MessageOffline final : public CMessage {
  public:
    MessageOffline(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 01: "01.", application id and parameter id
class MessageOnline final : public CMessage {
  public:
    MessageOnline(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 07: 28 FS-separated unit data fields
class MessageUnitData final : public CMessage {
  public:
    MessageUnitData(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 10: optional clear-line-display flag
class MessageHardReset final : public CMessage {
  public:
    MessageHardReset(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 11: status indicator, display text and form name
class MessageStatus final : public CMessage {
  public:
    MessageStatus(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 15: reset type; its answer is not parsed
class MessageSoftReset final : public CMessage {
  public:
    MessageSoftReset(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 22: application name and version
class MessageApplicationID final : public CMessage {
  public:
    MessageApplicationID(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 34: action and its result
class MessageStateSaveRestore final : public CMessage {
  public:
    MessageStateSaveRestore(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 55: 15 state fields
class MessageStateInfo final : public CMessage {
  public:
    MessageStateInfo(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 96
class MessageSleep final : public CMessage {
  public:
    MessageSleep(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 97
class MessageReboot final : public CMessage {
  public:
    MessageReboot(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 98: input type, response code and data
class MessageMultiConnection final : public CMessage {
  public:
    MessageMultiConnection(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 99: add-on command with payload or name and options
class MessageMxAddOn final : public CMessage {
  public:
    MessageMxAddOn(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 140: the empty text the mock link answers from its script
class MessageMOCK final : public CMessage {
  public:
    MessageMOCK(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 08: the request type chooses the answer's layout: "2" asks for seven usage statistics, any other
// type for the device's counters and versions. The choice is kept from the request until the next
// one, so a Health Stat answer that arrives later (asynchronous mode, unsolicited) is read by it.
class MessageHealthStat final : public CMessage {
  public:
    MessageHealthStat(MessageRegistry* owner, const MessageCatalogueRow& row);

    int Parse(MessageContext* manager, char* text, int length) override;
    // 0: counters and versions; 2: usage statistics.
    int GetStatisticsMode() const { return m_statisticsMode.load(); }

  protected:
    void OnRequestValue(MessageContext* manager, int paramId, std::string_view value) override;

  private:
    // Written by Process on the requesting thread, read by Parse on the event-queue thread.
    std::atomic<int> m_statisticsMode{0};
};
