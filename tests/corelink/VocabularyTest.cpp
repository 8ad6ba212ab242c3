// Error values, delegates, the abstract device and server, and the version text.
#include "Corelink.h"
#include "CorelinkVersion.h"
#include "ErrorCode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A default value and CorelinkErrorCode::Success both mean success but differ in family and range,
// so they compare unequal. Code that wants to know whether a call worked has to ask isSucceeded()
// and not compare with Success.
TEST(ErrorCodeTest, DefaultIsGenericSuccessNotCorelinkSuccess) {
    ErrorCode e;
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_STREQ(e.get_id(), "Error");
    EXPECT_EQ(e.get_range(), 0);
    EXPECT_STREQ(e.toString(), "Success");
    EXPECT_FALSE(e == CorelinkErrorCode::Success);
    EXPECT_TRUE(e != CorelinkErrorCode::Success);
}

TEST(ErrorCodeTest, EqualityComparesFamilyByTextNotPointer) {
    std::string family = "CorelinkError";  // same characters, another pointer
    ErrorCode e;
    e.assign(family.c_str(), "Timeout", true, 5, 100);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);

    // Family, name, flag and number all match here; the range of 0 instead of 100 is enough to
    // make the values differ.
    ErrorCode wrongRange;
    wrongRange.assign(family.c_str(), "Timeout", true, 5, 0);
    EXPECT_FALSE(wrongRange == CorelinkErrorCode::Timeout);

    ErrorCode wrongFamily;
    wrongFamily.assign("Error", "Timeout", true, 5, 100);
    EXPECT_FALSE(wrongFamily == CorelinkErrorCode::Timeout);
}

TEST(ErrorCodeTest, CorelinkKindsNamesAndFailedFlag) {
    struct Row {
        CorelinkErrorCode::Type type;
        const char* name;
        bool failed;
    };
    // Pending counts as failed like the real errors, so a caller that treats it as "still running"
    // must test for it before looking at isSucceeded().
    const Row rows[] = {
        {CorelinkErrorCode::Success, "Success", false},
        {CorelinkErrorCode::Fail, "Fail", true},
        {CorelinkErrorCode::NotSupported, "NotSupported", true},
        {CorelinkErrorCode::NotConnected, "NotConnected", true},
        {CorelinkErrorCode::Timeout, "Timeout", true},
        {CorelinkErrorCode::BadParameter, "BadParameter", true},
        {CorelinkErrorCode::AlreadyConnected, "AlreadyConnected", true},
        {CorelinkErrorCode::Pending, "Pending", true},
    };
    for (const Row& row : rows) {
        ErrorCode e;
        e.setMessage("kept");
        e.assign(row.type);
        EXPECT_STREQ(e.toString(), row.name);
        EXPECT_EQ(e.isSucceeded(), !row.failed) << row.name;
        EXPECT_EQ(e.get_range(), 100);
        EXPECT_STREQ(e.get_id(), "CorelinkError");
        EXPECT_TRUE(e == row.type);
        EXPECT_EQ(e.message(), "kept");  // assign leaves the message alone
    }
}

TEST(ErrorCodeTest, GenericKindNames) {
    const char* names[] = {"Success", "Fail", "InvalidParameter", "AccessDenied", "NotImplemented", "Unknown"};
    // The position in the array is the code, so the order of the names is part of what is checked.
    // A negative code gets the same text as code 5.
    for (int code = 0; code <= 5; ++code) EXPECT_STREQ(ErrorCodeString(code), names[code]);
    EXPECT_STREQ(ErrorCodeString(-1), "Unknown");

    ErrorCode e;
    ErrorCodeConstruct(e, ErrorCode::Fail);
    EXPECT_FALSE(e.isSucceeded());
    EXPECT_EQ(e.get_range(), 0);
    EXPECT_FALSE(e == CorelinkErrorCode::Fail);  // the two "Fail" kinds differ
}

// A delegate target that counts live instances and calls.
struct Counter {
    // Static, so a test can still see that the target was destroyed when its pointer may no longer
    // be used.
    static inline int alive = 0;
    int calls = 0;
    Counter() { ++alive; }
    virtual ~Counter() { --alive; }
    // Changes the error as well as counting, which shows that the caller's own value reaches the
    // target by reference.
    virtual void hit(ErrorCode& e) {
        ++calls;
        e.assign(CorelinkErrorCode::Fail);
    }
};

int plainCalls = 0;
void plain(ErrorCode&) { ++plainCalls; }

TEST(DelegateTest, SharedTargetLivesUntilLastCopy) {
    // The delegate built from this pointer takes ownership. The test must not delete the target,
    // and may read it only while a delegate still holds it.
    Counter* target = new Counter;
    ASSERT_EQ(Counter::alive, 1);
    // On the heap, so that the original can be destroyed before its copy.
    auto* first = new CompletionDelegate(target, &Counter::hit);
    CompletionDelegate second(*first);
    EXPECT_EQ(second.useCount(), 2);
    delete first;
    EXPECT_EQ(Counter::alive, 1);
    ErrorCode e;
    second(e);
    EXPECT_EQ(target->calls, 1);
    EXPECT_TRUE(e == CorelinkErrorCode::Fail);
    {
        // The first delegate is gone, so second and third make 2 owners, and the self-assignment
        // must not change that. Leaving the block takes the count back to 1.
        CompletionDelegate third;
        third = second;
        third = third;  // self-assignment keeps the target
        EXPECT_EQ(second.useCount(), 2);
    }
    // Assigning an empty delegate gives up the last share, which destroys the target.
    second = CompletionDelegate();
    EXPECT_EQ(Counter::alive, 0);
}

TEST(DelegateTest, PlainFunctionAndEmpty) {
    ErrorCode e;
    // An empty delegate may be called: callable() tells that there is nothing behind it, and the
    // error value stays as it was.
    CompletionDelegate empty;
    EXPECT_FALSE(empty.callable());
    empty(e);  // does nothing
    EXPECT_TRUE(e.isSucceeded());

    plainCalls = 0;
    CompletionDelegate fn(&plain);
    CompletionDelegate copy = fn;
    EXPECT_TRUE(copy.callable());
    // A plain function has no target to own, so the count is 0 however many copies exist.
    EXPECT_EQ(copy.useCount(), 0);
    copy(e);
    EXPECT_EQ(plainCalls, 1);
}

// A target without a member function: nothing to call, so a call does nothing; the delegate still
// owns the target and destroys it with its last copy.
TEST(DelegateTest, TargetWithoutMemberFunctionDoesNothing) {
    Counter* target = new Counter;
    {
        // The cast gives the null pointer the type of a Counter member function, so the delegate
        // has a target but nothing to call on it.
        CompletionDelegate d(target, static_cast<void (Counter::*)(ErrorCode&)>(nullptr));
        EXPECT_FALSE(d.callable());
        CompletionDelegate copy(d);
        ErrorCode e;
        d(e);
        copy(e);
        EXPECT_TRUE(e.isSucceeded());
        // Read inside the block, because the target goes away with the two delegates at its end.
        EXPECT_EQ(target->calls, 0);
        EXPECT_EQ(Counter::alive, 1);
    }
    EXPECT_EQ(Counter::alive, 0);
}

TEST(DelegateTest, ReadSignatureWithFourArguments) {
    static unsigned long seen = 0;
    ReadDelegate d([](void const*, unsigned long asked, unsigned long got, ErrorCode&) { seen = asked + got; });
    ErrorCode e;
    d(nullptr, 10, 3, e);
    EXPECT_EQ(seen, 13u);
}

// The base classes can be instantiated, and each operation tried here reports that it is missing
// instead of doing anything. The error value is renewed before each call, so that a result left by
// the previous one cannot pass for the next.
TEST(CorelinkBaseTest, DeviceBodiesAreNotSupportedServerBodiesNotImplemented) {
    Corelink device;
    ErrorCode e;
    char buf[4];
    EXPECT_EQ(device.read(buf, sizeof buf, 10L, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    e = ErrorCode();
    EXPECT_EQ(device.write(buf, sizeof buf, 10L, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    e = ErrorCode();
    device.connect(CompletionDelegate(), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    EXPECT_TRUE(e.message().empty());

    iServer server;
    e = ErrorCode();
    EXPECT_EQ(server.Accept(10L, e), nullptr);
    // The server answers with the generic NotImplemented of range 0, the device with NotSupported
    // from the Corelink family. A check for one does not catch the other.
    EXPECT_EQ(e.code(), ErrorCode::NotImplemented);
    EXPECT_EQ(e.get_range(), 0);
    EXPECT_FALSE(e.isSucceeded());
}

TEST(CorelinkVersionTest, SameTextEveryCall) {
    const char* a = CorelinkVersion();
    EXPECT_STREQ(a, "1.2.15-0");
    // Compares the pointers, not the text: each call has to return the same storage.
    EXPECT_EQ(a, CorelinkVersion());
}

}  // namespace
