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

#define ZEM_SESSION_MESSAGE(Name)                                        \
    class Name final : public CMessage { \
      public:                                                            \
        Name(MessageRegistry* owner, const MessageCatalogueRow& row);     \
    }

ZEM_SESSION_MESSAGE(MessageOffline);           // 00: "00." and a 4-character reason code
ZEM_SESSION_MESSAGE(MessageOnline);            // 01: "01.", application id and parameter id
ZEM_SESSION_MESSAGE(MessageUnitData);          // 07: 28 FS-separated unit data fields
ZEM_SESSION_MESSAGE(MessageHardReset);         // 10: optional clear-line-display flag
ZEM_SESSION_MESSAGE(MessageStatus);            // 11: status indicator, display text and form name
ZEM_SESSION_MESSAGE(MessageSoftReset);         // 15: reset type; its answer is not parsed
ZEM_SESSION_MESSAGE(MessageApplicationID);     // 22: application name and version
ZEM_SESSION_MESSAGE(MessageStateSaveRestore);  // 34: action and its result
ZEM_SESSION_MESSAGE(MessageStateInfo);         // 55: 15 state fields
ZEM_SESSION_MESSAGE(MessageSleep);             // 96
ZEM_SESSION_MESSAGE(MessageReboot);            // 97
ZEM_SESSION_MESSAGE(MessageMultiConnection);   // 98: input type, response code and data
ZEM_SESSION_MESSAGE(MessageMxAddOn);           // 99: add-on command with payload or name and options
ZEM_SESSION_MESSAGE(MessageMOCK);              // 140: the empty text the mock link answers from its script

#undef ZEM_SESSION_MESSAGE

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
