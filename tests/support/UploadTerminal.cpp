/*
 * Answers the "62." upload requests of a TerminalSimulator as a terminal would, and rebuilds the
 * uploaded file from them. attach() registers a rule that sends the payloads to answer(), which
 * splits each into a Block, adds its unescaped data to file_ and chooses the reply. The mutex
 * covers this state, so a test can set a failure or take copies while requests are served.
 */
#include "UploadTerminal.h"

namespace zem_test_support {

namespace {

constexpr char kFs = 0x1C;

}  // namespace

void UploadTerminal::attach(TerminalSimulator& sim) {
    TerminalSimulator::Rule rule;
    rule.request = "62.";
    rule.prefix = true;
    // The rule keeps a pointer to this object, which must outlive the simulator's use of the rule.
    rule.respond = [this](const std::string& payload) { return answer(payload); };
    sim.addRule(std::move(rule));
}

std::vector<std::string> UploadTerminal::answer(const std::string& payload) {
    // "62.", record type, encoding, segment (2), "0000", unpack flag, fast download flag: 13.
    if (payload.size() < 13) return {"62.9"};
    Block block;
    block.recordType = payload[3];
    block.encoding = payload[4];
    block.segment = payload.substr(5, 2);
    block.unpack = payload[11];
    block.fast = payload[12];
    std::string rest = payload.substr(13);
    const char type = block.recordType;
    if (type == '0' || type == '1' || type == '5') {
        const std::size_t fs = rest.find(kFs);
        // Without a separator the whole rest is the name and no data follows.
        block.fileName = rest.substr(0, fs);
        rest = fs == std::string::npos ? std::string() : rest.substr(fs + 1);
    }
    if (type == '4')
        block.rkiVersion = rest;
    else if (type != '5' && type != '9')
        block.data = rest;

    std::lock_guard<std::mutex> lock(mutex_);
    file_ += unescape(block.data, block.encoding);
    blocks_.push_back(block);
    // Blocks count from 1 after the current one is stored, so failAt_ at 0 matches none. The
    // failing block's data is already in file_.
    const bool failing = failAt_ == static_cast<int>(blocks_.size());
    const bool ends = type == '0' || type == '3';
    if (failing) return {"62." + failStatus_};
    // In a fast download the blocks between get no reply; types 0 and 3 are answered with the
    // total size, so 1500 bytes collected give "62.01500".
    if (block.fast != '0' && !ends) return {};
    return {ends ? "62.0" + std::to_string(file_.size()) : "62.0"};
}

void UploadTerminal::failBlock(int number, std::string status) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAt_ = number;
    failStatus_ = std::move(status);
}

void UploadTerminal::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.clear();
    file_.clear();
    failAt_ = 0;
    failStatus_.clear();
}

std::vector<UploadTerminal::Block> UploadTerminal::blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

std::string UploadTerminal::file() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_;
}

// Decodes escape pairs within one block. For encoding 7, 7D 22 gives 02, 7E 5D gives 7D and 7F 41
// gives C1; for encoding 8, FF FF gives FF and FF 22 gives 02. An escape byte at the very end has
// no partner and is copied as it is, as is all data under other encodings.
std::string UploadTerminal::unescape(const std::string& data, char encoding) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        const bool escape = (encoding == '7' && c >= 0x7D && c <= 0x7F) || (encoding == '8' && c == 0xFF);
        if (!escape || i + 1 >= data.size()) {
            out += static_cast<char>(c);
            continue;
        }
        const auto next = static_cast<unsigned char>(data[++i]);
        if (encoding == '8')
            out += static_cast<char>(next == 0xFF ? 0xFF : next - 0x20);
        else if (c == 0x7D)
            out += static_cast<char>(next - 0x20);
        else if (c == 0x7E)
            out += static_cast<char>(next + 0x20);
        else
            out += static_cast<char>(next + 0x80);
    }
    return out;
}

}  // namespace zem_test_support
