/*
 * Computes SHA-1 digests of strings and files and returns them as hexadecimal text. The
 * hashwrapper methods drive each run in a fixed order: reset the context, feed the data in pieces,
 * then finish with hashIt. sha1wrapper passes those steps to a SHA1 object together with the one
 * context it holds, so runs on the same wrapper must not overlap. SHA1 gathers input into 64-byte
 * blocks, folds each full block into five running words, and pads the last block when the result
 * is asked for.
 */
#include "base/SHA1.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t CircularShift(int bits, uint32_t word) {
    // The count must lie between 1 and 31, since a shift by 32 is undefined; the callers use 1, 5
    // and 30.
    return (word << bits) | (word >> (32 - bits));
}

}  // namespace

int SHA1::SHA1Reset(HL_SHA1_CTX* context) {
    if (!context) return shaNull;
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Message_Block_Index = 0;
    context->Intermediate_Hash[0] = 0x67452301;
    context->Intermediate_Hash[1] = 0xEFCDAB89;
    context->Intermediate_Hash[2] = 0x98BADCFE;
    context->Intermediate_Hash[3] = 0x10325476;
    context->Intermediate_Hash[4] = 0xC3D2E1F0;
    context->Computed = 0;
    context->Corrupted = 0;
    return shaSuccess;
}

int SHA1::SHA1Input(HL_SHA1_CTX* context, const unsigned char* data, unsigned int len) {
    // Comes before the null checks, so an empty piece succeeds whatever the pointers are.
    if (len == 0) return shaSuccess;
    if (!context || !data) return shaNull;
    // Once a result has been taken the state is padded and final, so more input marks the context
    // corrupted, and only SHA1Reset makes it usable again.
    if (context->Computed) {
        context->Corrupted = shaStateError;
        return shaStateError;
    }
    if (context->Corrupted) return context->Corrupted;
    while (len-- && !context->Corrupted) {
        context->Message_Block[context->Message_Block_Index++] = *data;
        context->Length_Low += 8;
        // The length is counted in bits, so the low word wraps to 0 after 536870912 bytes and
        // carries into the high word.
        if (context->Length_Low == 0) {
            context->Length_High++;
            // The length no longer fits in 64 bits: the message is too long.
            if (context->Length_High == 0) context->Corrupted = 1;
        }
        // A full block is processed at once, so between calls the index stays between 0 and 63 and
        // padding always finds room for its first byte.
        if (context->Message_Block_Index == 64) SHA1ProcessMessageBlock(context);
        data++;
    }
    return shaSuccess;
}

int SHA1::SHA1Result(HL_SHA1_CTX* context, unsigned char* digest) {
    if (!context || !digest) return shaNull;
    if (context->Corrupted) return context->Corrupted;
    // Padding happens only on the first call; later calls write the same digest again from the
    // kept hash words.
    if (!context->Computed) {
        SHA1PadMessage(context);
        // The block may hold part of a secret: wipe it with the length.
        std::memset(context->Message_Block, 0, sizeof context->Message_Block);
        // Cleared only after padding, which writes the length into the final block.
        context->Length_Low = 0;
        context->Length_High = 0;
        context->Computed = 1;
    }
    for (int i = 0; i < HashSize; ++i) {
        // Writes each word with its high byte first: for i = 5, word 1 is shifted right by 16,
        // giving its second byte.
        digest[i] = static_cast<unsigned char>(context->Intermediate_Hash[i >> 2] >> (8 * (3 - (i & 3))));
    }
    return shaSuccess;
}

// Pads the message to a whole number of blocks: a 1 bit, zeros, then the 64-bit length; one
// extra block when the current one has no room for the length.
void SHA1::SHA1PadMessage(HL_SHA1_CTX* context) {
    // The length takes bytes 56 to 63. With 55 bytes waiting, 0x80 lands at 55 and all fits in one
    // block; with 56, this block is filled with zeros and processed, and the length goes into the
    // next.
    if (context->Message_Block_Index > 55) {
        context->Message_Block[context->Message_Block_Index++] = 0x80;
        while (context->Message_Block_Index < 64) context->Message_Block[context->Message_Block_Index++] = 0;
        SHA1ProcessMessageBlock(context);
        while (context->Message_Block_Index < 56) context->Message_Block[context->Message_Block_Index++] = 0;
    } else {
        context->Message_Block[context->Message_Block_Index++] = 0x80;
        while (context->Message_Block_Index < 56) context->Message_Block[context->Message_Block_Index++] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        context->Message_Block[56 + i] = static_cast<uint8_t>(context->Length_High >> (24 - 8 * i));
        context->Message_Block[60 + i] = static_cast<uint8_t>(context->Length_Low >> (24 - 8 * i));
    }
    SHA1ProcessMessageBlock(context);
}

// Processes the 64 bytes of the message block and starts a new block.
void SHA1::SHA1ProcessMessageBlock(HL_SHA1_CTX* context) {
    static constexpr uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t W[80];
    for (int t = 0; t < 16; ++t) {
        W[t] = uint32_t{context->Message_Block[t * 4]} << 24 |
               uint32_t{context->Message_Block[t * 4 + 1]} << 16 |
               uint32_t{context->Message_Block[t * 4 + 2]} << 8 | uint32_t{context->Message_Block[t * 4 + 3]};
    }
    // Each later word depends on earlier ones, so the schedule must be filled in ascending order.
    for (int t = 16; t < 80; ++t) W[t] = CircularShift(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);

    uint32_t A = context->Intermediate_Hash[0];
    uint32_t B = context->Intermediate_Hash[1];
    uint32_t C = context->Intermediate_Hash[2];
    uint32_t D = context->Intermediate_Hash[3];
    uint32_t E = context->Intermediate_Hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20) {
            f = (B & C) | (~B & D);
        } else if (t < 40) {
            f = B ^ C ^ D;
        } else if (t < 60) {
            f = (B & C) | (B & D) | (C & D);
        } else {
            f = B ^ C ^ D;
        }
        // Sums wrap modulo 2^32 as the algorithm requires, and t / 20 picks one constant for each
        // group of 20 rounds.
        const uint32_t temp = CircularShift(5, A) + f + E + W[t] + K[t / 20];
        E = D;
        D = C;
        C = CircularShift(30, B);
        B = A;
        A = temp;
    }
    context->Intermediate_Hash[0] += A;
    context->Intermediate_Hash[1] += B;
    context->Intermediate_Hash[2] += C;
    context->Intermediate_Hash[3] += D;
    context->Intermediate_Hash[4] += E;
    context->Message_Block_Index = 0;
}

void hashwrapper::test() {
    const std::string computed = getHashFromString(test_text);
    const std::string expected = getTestHash();
    // Case is ignored because convToString writes upper-case digits while the reference text is
    // lower case.
    if (strcasecmp(computed.c_str(), expected.c_str()) != 0) {
        throw hlException(HL_VERIFY_TEST_FAILED, "hashlib test-error: \"" + computed + "\" is not \"" +
                                                     expected + "\" as supposed to be.");
    }
}

std::string hashwrapper::getHashFromString(std::string text) {
    // Drops whatever an earlier run left behind; without it a finished context would refuse the
    // new data.
    resetContext();
    // The digest takes at most UINT_MAX bytes per call; a longer text goes in several pieces.
    unsigned char* data = reinterpret_cast<unsigned char*>(text.data());
    std::size_t left = text.size();
    // Runs once even for an empty text, passing a zero length that SHA1Input accepts. Where size_t
    // has 64 bits, 5000000000 bytes go as 4294967295 and then 705032705.
    do {
        const unsigned int piece = left > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(left);
        updateContext(data, piece);
        data += piece;
        left -= piece;
    } while (left > 0);
    return hashIt();
}

std::string hashwrapper::getHashFromFile(std::string path) {
    resetContext();
    // "e": opened close-on-exec, so a child process started meanwhile does not inherit it.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    // The context has already been reset here, so a failed open also discards any hash in
    // progress.
    if (!file) throw hlException(HL_FILE_READ_ERROR, "Cannot read file \"" + path + "\".");
    unsigned char buffer[1024];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        updateContext(buffer, static_cast<unsigned int>(count));
    }
    file.reset();
    return hashIt();
}

sha1wrapper::sha1wrapper() : sha1(std::make_unique<SHA1>()), context{} {
    // The zeroed context is not yet a valid starting state; the reset loads the initial hash
    // words.
    resetContext();
}

sha1wrapper::~sha1wrapper() = default;

std::string sha1wrapper::hashIt() {
    unsigned char digest[SHA1::HashSize] = {};  // stays zero when the context refuses the result
    // Finalises the context, so a reset must come before the next input.
    sha1->SHA1Result(&context, digest);
    return convToString(digest);
}

std::string sha1wrapper::convToString(unsigned char* digest) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * SHA1::HashSize);
    for (int i = 0; i < SHA1::HashSize; ++i) {
        // High half first, so every byte gives exactly two digits: 0x0A becomes "0A".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

void sha1wrapper::updateContext(unsigned char* data, unsigned int len) {
    sha1->SHA1Input(&context, data, len);
}

void sha1wrapper::resetContext() {
    sha1->SHA1Reset(&context);
}

std::string sha1wrapper::getTestHash() {
    return "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
}
