// File messages and the file upload: one block of a file (or a file name, or an RKI version)
// written to the terminal (62); the upload of a file of this host as a numbered series of 62 blocks
// with 7-bit or 8-bit escaping (137); finding, deleting, retrieving and copying a file on the
// terminal and an external download (63 to 67). The file names of these messages name files on the
// terminal and are sent as given; only the upload reads a file here.
//
// 64 to 66 are tables (FileMessages.cpp); 62's fields by record type, 63's CRC flag, 67's optional
// data, the answers of 63 and 67 and the upload are written out with the base's bounded operations.
#pragma once

#include <string>
#include <string_view>

#include "messages/CMessage.h"

// 64: file name
class MessageDeleteFile final : public CMessage {
  public:
    MessageDeleteFile(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 65: record type, data type, file name; blocks of the file
class MessageRetriveFile final : public CMessage {
  public:
    MessageRetriveFile(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 66: source, destination, overwrite flag
class MessageCopyFile final : public CMessage {
  public:
    MessageCopyFile(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 63: the file name, then FS and "1" for a CRC flag "1", FS alone for a flag that is FS, nothing for
// any other; the answer's result, file length and CRC.
class MessageFindFile final : public CMessage {
  public:
    MessageFindFile(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
};

// 67: mechanism, sub command and optional data, FS between them. The answer's fields are added as
// one more value each, under the store's user lock.
class MessageExternalDownloadFile final : public CMessage {
  public:
    MessageExternalDownloadFile(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 62: "62.", record type, encoding ("7", "8" or "B"), segment number, "0000", unpack flag and fast
// download flag; then by record type the file name and FS (0, 1, 5), the RKI version (4) and the
// file data (all but 4, 5 and 9). Waits for its answer when fast download is off or the record type
// is 0, 3, 5 or 9 (never in asynchronous mode). The inputs are cleared after the send.
class MessageFileWrite : public CMessage {
  public:
    MessageFileWrite(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
};

// 137: uploads the file of this host that P62_REQ_OS_FILE_NAME names as P62_REQ_FILE_NAME on the
// terminal. The file is read whole, escaped block by block (7-bit or 8-bit, P62_REQ_ENCODING_FORMAT)
// and sent as 62 blocks: record type "0" for a file of one block, else "1", then "4" with the RKI
// version when one is given, "2" ... and "3"; segment numbers "01" to "99", then "01" again. Each
// further block is followed by a pause of 100 ms; with fast download on, only the last block waits
// for its answer. The last block runs with the last-message receive time-out (180 s unless
// P62_REQ_LAST_MESSAGE_TIMEOUT_SEC says otherwise) and its answer must report the file's length.
// While it runs the mode is synchronous; the mode and the time-outs are put back on every exit. Holds
// the process lock for the whole upload.
class FileWrite final : public MessageFileWrite {
  public:
    FileWrite(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;

    // Escapes file bytes from data[*position] on into `block`, after each byte stopping when the
    // file is exhausted or capacity - 1 or more characters are written; *position moves past the
    // bytes taken. Returns the characters written: at most `capacity` (at most 2 when it is below 2),
    // for which `block` must have room. 7-bit: 0x00-0x1F as 0x7D and b + 0x20, 0x20-0x7C as is,
    // 0x7D-0x9F as 0x7E and b - 0x20, 0xA0-0xFF as 0x7F and b - 0x80. 8-bit: 0x00-0x1F as 0xFF and
    // b + 0x20, 0xFF as 0xFF 0xFF, the rest as is. Neither writes a byte below 0x20.
    static int encodeFileData(const char* data, int* position, int size, char* block, int capacity,
                              bool eightBit);

    static constexpr int kDefaultBlockSize = 4064;
    static constexpr int kLargestBlockSize = 8080;
    static constexpr int kPauseAfterBlockMs = 100;

  private:
    struct Upload;  // the settings and the progress of one upload (FileMessages.cpp)

    // The caller's settings, each failing as the 62 fields do: the last-message time-out (2 or 3
    // digits of seconds); encoding ("7" or "8"), unpack flag, fast download flag and the optional
    // RKI version; the block size (0, not a number, negative or above 8080: 8080; unset: 4064),
    // smaller when a long file name would make the first block's text too long.
    int TakeLastMessageTimeout(Upload& upload);
    int TakeFlags(Upload& upload);
    int TakeBlockSize(Upload& upload);
    // Stores the next block's fields for the 62 request (the next segment number) and clears the
    // answer of the last one.
    int StageBlock(Upload& upload, char recordType, char fastValue, std::string_view data, bool rki);
    // Sends the staged block as 62; a refused block's inputs are cleared.
    int SendBlock(Upload& upload);
    // The block's status when its answer came; it stays readable.
    std::string AnsweredStatus(Upload& upload, bool& answered);
    int SendFirstBlock(Upload& upload);
    int SendFurtherBlocks(Upload& upload);
    // After the last block: the terminal's count of the bytes written must be the file's size.
    int CheckWrittenLength(Upload& upload);
};
