// Messages that drive the terminal's outputs: a beep (51), audio files (72), lights (92), print data
// (91) and the printing of a whole file of this host in chunks of 91 (138), and the screen dump
// (139, id text "SC"), which returns information about the terminal or its screen in one of five
// layouts.
//
// 51, 91 and 139's request are tables (SoundLightPrintMessages.cpp); 72's file list, 92's device
// entries and answer, 139's answer and the print driver are written out with the base's bounded
// operations.
#pragma once

#include "messages/CMessage.h"

// 51: tone and time
class MessageBeep final : public CMessage {
  public:
    MessageBeep(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 72: "72.", the command and the audio files, FS between them; the list ends at the first file
// value that is absent or empty.
class MessageAudioPlay final : public CMessage {
  public:
    MessageAudioPlay(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
};

// 92: one entry per device value, FS between them: the device, ":color=" and its color, and "," (or
// ":" without a color) "attribute=" and its attribute; the i-th device takes the i-th color and
// attribute, and an empty one leaves that setting out. The answer holds one result per character.
class MessageLightControl final : public CMessage {
  public:
    MessageLightControl(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 91: "91.", the message type and up to 4000 characters of print data.
class MessageFilePrint : public CMessage {
  public:
    MessageFilePrint(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 138: prints the file of this host that P91_REQ_OS_FILE_NAME names: reads it whole, then sends it
// in chunks of at most 1015 bytes as 91 requests (type "0" for a file of one chunk, else "1", "2"
// ... "3"), each waiting for its answer; a result other than "0" stops the file (-1) and stays in
// P91_RES_RESULT. While it runs the mode is synchronous and the receive time-out at least 10 s; both
// are put back on every exit. Holds the process lock for the whole file.
class FilePrint final : public MessageFilePrint {
  public:
    FilePrint(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;

    static constexpr int kChunkSize = 1015;
};

// 139: "SC.", variant, command and output format; the answer's layout follows its status character
// ("I", "C", "B", "X" or "E").
class MessageScreenDump final : public CMessage {
  public:
    MessageScreenDump(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};
