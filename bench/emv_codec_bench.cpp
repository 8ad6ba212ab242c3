// EMV tag sections of a typical 33.03 answer (30 tags), items per second:
// - writing: the tags added to a message's tag list, then written by the codec as items into the
//   request buffer (the store's take, the item's fit check, hexadecimal or plain data);
// - reading: the answer's items read by the codec into a tag list and the raw-item parameter;
// - the same items formatted and read by a bare loop with no store, the fast peer of each.
// The ratios of codec to bare loop are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "store/DataManager.h"
#include "messages/MessageEMV.h"
#include "messages/MessageManager.h"
#include "RatioReporter.h"

namespace {

// One tag of the list. The data is raw bytes and may hold zeros, so its length always comes from
// size(), never from a terminator.
struct TagValue {
    unsigned id;
    std::string data;
};

// Builds the value byte by byte, so zero bytes are kept; constructing the string from a character
// literal would stop at the first one.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text.push_back(static_cast<char>(b));
    return text;
}

// The tags of an authorisation request: amounts, cryptogram, terminal and card data, PIN data.
const std::vector<TagValue>& AuthorizationTags() {
    // Built on the first call and kept for the rest of the run. The benchmarks fetch it before
    // their timed loops, so building it is not measured.
    static const std::vector<TagValue> tags = {
        {0x9F02, Bytes({0x00, 0x00, 0x00, 0x00, 0x12, 0x34})},
        {0x9F03, Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {0x9F26, Bytes({0x8E, 0x27, 0x41, 0x36, 0x9C, 0x0B, 0x15, 0x2F})},
        {0x9F27, Bytes({0x80})},
        {0x9F10, Bytes({0x06, 0x01, 0x0A, 0x03, 0xA0, 0x20, 0x00, 0x0F, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00})},
        {0x9F37, Bytes({0x4A, 0x1B, 0x92, 0xEE})},
        {0x9F36, Bytes({0x00, 0x2C})},
        {0x95, Bytes({0x00, 0x00, 0x00, 0x80, 0x00})},
        {0x9A, Bytes({0x24, 0x05, 0x17})},
        {0x9C, Bytes({0x00})},
        {0x5F2A, Bytes({0x08, 0x40})},
        {0x82, Bytes({0x39, 0x00})},
        {0x9F1A, Bytes({0x08, 0x40})},
        {0x9F34, Bytes({0x42, 0x03, 0x00})},
        {0x9F33, Bytes({0xE0, 0xF8, 0xC8})},
        {0x9F35, Bytes({0x22})},
        {0x9F1E, "12345678"},
        {0x84, Bytes({0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10})},
        {0x9F09, Bytes({0x00, 0x8C})},
        {0x9F41, Bytes({0x00, 0x00, 0x01, 0x23})},
        {0x9F53, Bytes({0x52})},
        {0x5F34, Bytes({0x01})},
        {0x9F06, Bytes({0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10})},
        {0x4F, Bytes({0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10})},
        {0x50, "VISA CREDIT"},
        {0x9F12, "VISA PREFERRED"},
        {0x5F20, "CARDHOLDER/VISA"},
        {0x9F39, Bytes({0x05})},
        {0x99, "4DF1BA2DC10B5E9A    FFFF9876543210E00001"},
        {0x5A, Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10})},
    };
    return tags;
}

// One byte outside 0x20 to 0x7E makes the whole value hexadecimal. The choice follows the bytes,
// not the tag: 9F35 holds the single byte 0x22, which is printable, so it is written as plain
// data. An empty value also counts as plain.
bool Binary(const std::string& data) {
    for (unsigned char c : data)
        if (c < 0x20 || c > 0x7E) return true;
    return false;
}

// The bare peer's writer: the same items with one snprintf per header and a table for the digits.
int WriteBare(char* out, int room, const std::vector<TagValue>& tags) {
    static const char digits[] = "0123456789ABCDEF";
    int position = 0;
    for (const TagValue& tag : tags) {
        const bool binary = Binary(tag.data);
        position += std::snprintf(out + position, room - position, "T%04X:%04X:%c", tag.id,
                                  static_cast<unsigned>(tag.data.size()), binary ? 'h' : 'a');
        // The unsigned type matters for the table: 0x8E gives the indexes 8 and 14, where a
        // negative char would index before its start.
        for (unsigned char c : tag.data) {
            if (binary) {
                out[position++] = digits[c >> 4];
                out[position++] = digits[c & 0x0F];
            } else {
                out[position++] = static_cast<char>(c);
            }
        }
        out[position++] = 0x1C;
    }
    // The NUL is not counted in the returned length.
    out[position] = '\0';
    return position;
}

// The -1 for a character that is no digit is also how ReadBare finds the end of the id and length
// fields.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bare peer's reader: items into a vector, with the codec's bounds checks.
int ReadBare(const std::string& text, std::size_t from,
             std::vector<std::pair<std::uint32_t, std::string>>& out) {
    std::size_t p = from;
    const std::size_t n = text.size();
    while (p < n) {
        if (text[p] != 'T' && text[p] != 'D') return -1;
        ++p;
        std::uint32_t id = 0, length = 0;
        while (p < n && Hex(text[p]) >= 0) id = id * 16 + static_cast<std::uint32_t>(Hex(text[p++]));
        ++p;
        while (p < n && Hex(text[p]) >= 0) length = length * 16 + static_cast<std::uint32_t>(Hex(text[p++]));
        ++p;
        // Both steps over a colon can carry p past the end of a truncated header; this test
        // catches that before the format character is read.
        if (p >= n) return -1;
        const char format = text[p++];
        std::string data;
        if (format == 'a') {
            // p is at most n here, so the subtraction cannot wrap.
            if (length > n - p) return -1;
            data.assign(text, p, length);
            p += length;
        } else {
            // The product is taken in 64 bits: a length of 0x80000000 doubled in 32 bits would be
            // 0 and pass the check.
            if (2ull * length > n - p) return -1;
            data.resize(length);
            for (std::uint32_t i = 0; i < length; ++i)
                data[i] = static_cast<char>(Hex(text[p + 2 * i]) << 4 | Hex(text[p + 2 * i + 1]));
            p += 2 * length;
        }
        out.emplace_back(id, std::move(data));
        // The separator is optional after the last item.
        if (p < n) ++p;  // FS
    }
    return 0;
}

// Member order matters: manager is given the address of store, and emv is looked up in manager.
// There is no packet layer behind the manager (null pointer), so only work that needs no link
// belongs here.
struct Codec {
    DataManager store{0};
    MessageManager manager{0, nullptr, &store};
    MessageEMV* emv =
        dynamic_cast<MessageEMV*>(manager.GetMessageClass("33.04.0"));
};

// Both codec benchmarks share this one instance, which is never destroyed, so whatever one leaves
// in the store is there for the other.
Codec& SharedCodec() {
    static auto* codec = new Codec;
    return *codec;
}

const std::string& AuthorizationAnswer() {
    // WriteBare produces the items, so the codec and the bare reader parse identical text.
    static const std::string answer = [] {
        std::vector<char> items(8192);
        const int length = WriteBare(items.data(), static_cast<int>(items.size()), AuthorizationTags());
        return "33.03.0000\x1C" + std::string(items.data(), static_cast<std::size_t>(length));
    }();
    return answer;
}

void BM_WriteTagSection(benchmark::State& state) {
    Codec& codec = SharedCodec();
    const std::vector<TagValue>& tags = AuthorizationTags();
    for (auto _ : state) {
        // Filling the list is inside the timed loop, so the figure covers adding the tags as well
        // as writing them.
        for (const TagValue& tag : tags)
            codec.store.AddTagData(M33_04_EMV_AUTHORIZATION_RESPONSE, true,
                                   DataManager::EFT_TAG_FORMAT_NOT_GIVEN, static_cast<int>(tag.id),
                                   reinterpret_cast<const unsigned char*>(tag.data.data()),
                                   static_cast<int>(tag.data.size()));
        int position = 0;
        if (codec.emv->AddTagsToMessageBuffer(&codec.manager, M33_04_EMV_AUTHORIZATION_RESPONSE,
                                              P33_04_RES_EMV_TAG, false, &position) != 0) {
            state.SkipWithError("the section was not written");
            break;
        }
        benchmark::DoNotOptimize(codec.manager.GetRequestBuffer());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(tags.size()));
}
// UseRealTime puts "/real_time" at the end of the run name, which main() relies on to find the
// figure.
BENCHMARK(BM_WriteTagSection)->UseRealTime();

void BM_WriteTagSectionBare(benchmark::State& state) {
    std::vector<char> buffer(MessageManager::REQUEST_BUFFER_SIZE);
    const std::vector<TagValue>& tags = AuthorizationTags();
    for (auto _ : state) {
        benchmark::DoNotOptimize(WriteBare(buffer.data(), static_cast<int>(buffer.size()), tags));
        // Makes the compiler treat the buffer's contents as observed, since only the returned
        // length is consumed above.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(tags.size()));
}
BENCHMARK(BM_WriteTagSectionBare)->UseRealTime();

void BM_ReadTagSection(benchmark::State& state) {
    Codec& codec = SharedCodec();
    const std::string& answer = AuthorizationAnswer();
    for (auto _ : state) {
        // Reading starts at offset 11, just past "33.03.0000" (10 characters) and its separator.
        if (codec.emv->ReadTagSection(&codec.manager, answer.data(), static_cast<int>(answer.size()), 11,
                                      M33_03_EMV_AUTHORIZATION_REQUEST, P33_03_REQ_EMV_TAG, nullptr) != 0) {
            state.SkipWithError("the section was not read");
            break;
        }
        // Each pass clears the tags it read before the next one starts; this is timed too.
        codec.store.ResetTagData(M33_03_EMV_AUTHORIZATION_REQUEST, DataManager::ALL_TAGS);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(AuthorizationTags().size()));
}
BENCHMARK(BM_ReadTagSection)->UseRealTime();

void BM_ReadTagSectionBare(benchmark::State& state) {
    const std::string& answer = AuthorizationAnswer();
    std::vector<std::pair<std::uint32_t, std::string>> tags;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later passes allocate only for the strings.
        tags.clear();
        if (ReadBare(answer, 11, tags) != 0) {
            state.SkipWithError("the section was not read");
            break;
        }
        benchmark::DoNotOptimize(tags.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(AuthorizationTags().size()));
}
BENCHMARK(BM_ReadTagSectionBare)->UseRealTime();

}  // namespace

// A ratio above 1 means the codec is slower than the bare loop. The names must match the
// registered runs exactly; if either side did not run, for instance because of a filter, that
// ratio is not printed.
int main(int argc, char** argv) {
    return zem_bench::RunWithRatios(argc, argv,
                                    {{"tag section writing, codec / bare loop",
                                      "BM_WriteTagSection/real_time", "BM_WriteTagSectionBare/real_time"},
                                     {"tag section reading, codec / bare loop", "BM_ReadTagSection/real_time",
                                      "BM_ReadTagSectionBare/real_time"}});
}
