// A terminal's side of a file upload, for the terminal simulator: it takes the SDK's "62." blocks,
// takes the escaping off their data, puts the file back together and answers each block as a
// terminal does: status "0" (or the status of a failure it was told to fake), and for the block
// that ends the file (record type "0" or "3") also the number of bytes it has written. With fast
// download on, a block that does not end the file gets no answer, only the simulator's ACK.
//
// Usage:
//     UploadTerminal terminal;
//     terminal.attach(sim);   // a rule for every "62." payload
//     ... the SDK uploads ...
//     EXPECT_EQ(terminal.file(), original);
//
// Every member may be called from any thread; the simulator calls the one it is given from its
// I/O thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "TerminalSimulator.h"

namespace zem_test_support {

class UploadTerminal {
  public:
    // One block as it came.
    struct Block {
        char recordType = '\0';
        char encoding = '\0';
        std::string segment;
        char unpack = '\0';
        char fast = '\0';
        std::string fileName;  // record types 0, 1 and 5
        std::string rkiVersion;  // record type 4
        std::string data;        // escaped, as sent
    };

    // Adds the rule that answers every "62." payload to `sim`.
    void attach(TerminalSimulator& sim);
    // The answers to one block's payload (what the rule sends after its ACK).
    std::vector<std::string> answer(const std::string& payload);

    // The block with this number (counted from 1, in arrival order) is answered with `status`
    // instead of "0".
    void failBlock(int number, std::string status);

    // Forgets every block and the failure asked for: ready for the next upload.
    void reset();

    std::vector<Block> blocks() const;
    // The file put back together from the data of every block, unescaped by each block's encoding.
    std::string file() const;

    // Unescaping of one block's data: 7-bit ('7') or 8-bit ('8'); any other encoding as it is.
    static std::string unescape(const std::string& data, char encoding);

  private:
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    std::string file_;
    int failAt_ = 0;
    std::string failStatus_;
};

}  // namespace zem_test_support
