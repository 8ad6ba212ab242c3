// SHA-1 digests (FIPS 180-1) as text: the routines of RFC 3174 on their context, and the
// small hash wrappers around them that take a string or a file and give 40 upper-case
// hexadecimal digits. The message layer uses them to answer the terminal's challenge.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

// The RFC 3174 context of one digest in progress.
struct HL_SHA1_CTX {
    uint32_t Intermediate_Hash[5];  // H0 to H4
    uint32_t Length_Low;            // message length in bits, low word
    uint32_t Length_High;           // message length in bits, high word
    int_least16_t Message_Block_Index;
    uint8_t Message_Block[64];
    int Computed;   // the digest has been taken
    int Corrupted;  // 0, or the result code every later call returns
};

// The RFC 3174 routines, with their result codes: 0 success; 1 a null pointer, and also the
// corrupted value once the message passes 2^64 - 1 bits; 3 input after the digest was taken.
class SHA1 {
  public:
    enum {
        shaSuccess = 0,
        shaNull = 1,
        shaStateError = 3,
    };
    static constexpr int HashSize = 20;

    // Starts a new digest.
    int SHA1Reset(HL_SHA1_CTX* context);
    // Feeds len bytes; len 0 returns 0 before any other check.
    int SHA1Input(HL_SHA1_CTX* context, const unsigned char* data, unsigned int len);
    // Writes the 20-byte digest (H0 to H4, big-endian). The first call pads the message and
    // wipes the block and the length; later calls give the same digest again.
    int SHA1Result(HL_SHA1_CTX* context, unsigned char* digest);

  private:
    void SHA1PadMessage(HL_SHA1_CTX* context);
    void SHA1ProcessMessageBlock(HL_SHA1_CTX* context);
};

enum hlerrors {
    HL_NO_ERROR = 0,
    HL_FILE_READ_ERROR = 1,     // a file cannot be read
    HL_VERIFY_TEST_FAILED = 2,  // the self-test gave another digest than expected
};

// Thrown by the hash wrappers; carries a code and a message.
class hlException : public std::exception {
  public:
    hlException(hlerrors code, std::string message) : code_(code), message_(std::move(message)) {}

    hlerrors getErrorNumber() const noexcept { return code_; }
    const std::string& getErrorMessage() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    hlerrors code_;
    std::string message_;
};

// Abstract hash wrapper: one digest in progress, fed from a string or a file.
class hashwrapper {
  public:
    // The digest of what was fed in, as text.
    virtual std::string hashIt() = 0;
    // The digest bytes as text.
    virtual std::string convToString(unsigned char* digest) = 0;
    // Feeds bytes into the digest.
    virtual void updateContext(unsigned char* data, unsigned int len) = 0;
    // Starts a new digest.
    virtual void resetContext() = 0;
    // The expected digest of the test text.
    virtual std::string getTestHash() = 0;

    virtual ~hashwrapper() = default;

    // Self-test: the digest of the test text must equal getTestHash(), case ignored; throws
    // hlException HL_VERIFY_TEST_FAILED when it does not.
    virtual void test();
    // The digest of the text's bytes (no terminator).
    virtual std::string getHashFromString(std::string text);
    // The digest of the file's contents; throws hlException HL_FILE_READ_ERROR when the file
    // cannot be opened. A read error ends the input early: the digest covers what was read.
    virtual std::string getHashFromFile(std::string path);

  protected:
    hashwrapper() = default;

    std::string test_text = "The quick brown fox jumps over the lazy dog";
};

// SHA-1 wrapper: digests as 40 upper-case hexadecimal digits. Not for use by two threads at once.
class sha1wrapper : public hashwrapper {
  public:
    sha1wrapper();
    ~sha1wrapper() override;

    std::string hashIt() override;
    std::string convToString(unsigned char* digest) override;
    void updateContext(unsigned char* data, unsigned int len) override;
    void resetContext() override;
    std::string getTestHash() override;

  private:
    std::unique_ptr<SHA1> sha1;
    HL_SHA1_CTX context;
};
