// The module frame: the state machine and its failure paths, the object
// list and its sweep, the fatal-error latch, the error texts, and the memory
// and buffer routines.
#include "clib/omclm/frame/clmMemory.h"
#include "clib/omclm/frame/clmModule.h"
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

using namespace omclmtest;

namespace {

// Every test leaves the module uninitialised, whatever it did.
class FrameTest : public ::testing::Test {
protected:
    // It also runs after a failed ASSERT has ended a test early. The result is ignored because a
    // test may stop with objects still registered, which makes cleanup return 1018 while it still
    // resets the state.
    void TearDown() override
    {
        if (omclm_GetModuleStatus(nullptr) != OMCLM_STATE_UNINITIALIZED)
            omclm_CleanupAtExit();
    }
};

// std::search returns the end of the block when there is no match, and a block shorter than the
// pattern cannot match, so such blocks count as holding nothing.
bool contains(const uint8_t* block, size_t size, const Bytes& pattern)
{
    return std::search(block, block + size, pattern.begin(), pattern.end()) != block + size;
}

// Walks the states in order: calls that need a module give 1017 before initialisation and after
// cleanup, and a second initialisation gives 1009 without disturbing the running module.
TEST_F(FrameTest, StateTableOfInitialisationAndCleanup)
{
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_UNINITIALIZED);
    EXPECT_EQ(omclm_CleanupAtExit(), 1017) << "cleanup without initialisation";
    OMCLMHashContextData* ctx = nullptr;
    EXPECT_EQ(omclm_HashAlloc(&ctx, OMCLM_HASH_SHA1, nullptr), 1017) << "allocation before initialisation";

    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_OPERATIONAL);
    EXPECT_EQ(omclm_InitializeModule(1, 1), 1009) << "second initialisation";
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_OPERATIONAL);

    EXPECT_EQ(omclm_CleanupAtExit(), 0) << "the self-tests left nothing registered";
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_UNINITIALIZED);
    EXPECT_EQ(omclm_CleanupAtExit(), 1017) << "second cleanup";

    ASSERT_EQ(omclm_InitializeModule(0, 0), 0) << "without self-tests";
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// The second argument of the entry check separates ordinary calls (1) from free calls (0). Both
// need an initialised module, but only free calls get through once a fatal error is set.
TEST_F(FrameTest, EntryAndExitChecksFollowTheState)
{
    EXPECT_EQ(clmAPIEntryCheck(0, 1, 1, nullptr), 1017);
    EXPECT_EQ(clmAPIEntryCheck(0, 0, 1, nullptr), 1017) << "free calls need a module too";
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    EXPECT_EQ(clmAPIEntryCheck(1, 1, 1, nullptr), 0) << "not-approved algorithms pass outside FIPS mode";
    EXPECT_EQ(clmAPIExitCheck(0), 0);
    // Puts the module into the error state directly, so no self-test has to be made to fail.
    clmSetFatalError(3, nullptr);
    EXPECT_EQ(clmAPIEntryCheck(0, 1, 1, nullptr), 1017);
    EXPECT_EQ(clmAPIEntryCheck(0, 0, 1, nullptr), 0) << "freeing works in the error state";
    // The exit check replaces only a success: 0 becomes 1017 in the error state, while 1004 comes
    // back as 1004. A caller thus sees the first failure and not the later state.
    EXPECT_EQ(clmAPIExitCheck(0), 1017) << "a call that ends in the error state fails";
    EXPECT_EQ(clmAPIExitCheck(1004), 1004) << "a failure keeps its own code";
}

// Neither handle is freed, on purpose. Cleanup reports that with 1018 but still finishes the job,
// so the code is a notice about the caller and does not mean that the module stayed up. The
// handles must not be used after it.
TEST_F(FrameTest, ForgottenObjectsAreSweptWith1018)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    OMCLMHashContextData* hash = nullptr;
    ASSERT_EQ(omclm_HashAlloc(&hash, OMCLM_HASH_SHA256, nullptr), 0);
    OMCLMHMACContextData* hmac = nullptr;
    ASSERT_EQ(omclm_HMACAlloc(&hmac, OMCLM_HASH_SHA512, "key", 3, nullptr), 0);
    EXPECT_EQ(omclm_CleanupAtExit(), 1018);
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_UNINITIALIZED);

    ASSERT_EQ(omclm_InitializeModule(1, 1), 0) << "the sweep left a module that starts again";
    // Had the sweep left an entry behind, this second cleanup would give 1018 again.
    EXPECT_EQ(omclm_CleanupAtExit(), 0) << "the sweep emptied the list";
}

TEST_F(FrameTest, FatalErrorLatchesUntilCleanup)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    // Allocated while the module still works, so that the update and the free below are tried on a
    // handle that is valid in itself. Their results then depend on the state alone.
    OMCLMHashContextData* existing = nullptr;
    ASSERT_EQ(omclm_HashAlloc(&existing, OMCLM_HASH_SHA1, nullptr), 0);

    clmSetFatalError(2, nullptr);
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_ERROR);
    EXPECT_EQ(omclm_GetErrorCode(nullptr), 2);
    OMCLMHashContextData* fresh = nullptr;
    EXPECT_EQ(omclm_HashAlloc(&fresh, OMCLM_HASH_SHA1, nullptr), 1017);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(omclm_HashUpdate(existing, "x", 1, nullptr), 1017);
    EXPECT_EQ(omclm_HashFree(existing, nullptr), 0) << "freeing still works";
    EXPECT_EQ(omclm_InitializeModule(1, 1), 1009) << "a latched module is not initialised again";
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_ERROR);

    // Gives 0 and not 1018 because the one object was freed in the error state above. This also
    // shows that the free really took it off the object list.
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0) << "after cleanup the module starts again";
    EXPECT_EQ(omclm_GetErrorCode(nullptr), 0);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// Creation calls look at the value already in the caller's handle. If the object list knows it,
// the call refuses with 1009, and if not, the value is treated as leftover and replaced.
TEST_F(FrameTest, CreationRefusesALiveHandleAndOverwritesAStaleOne)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    OMCLMHashContextData* hash = nullptr;
    ASSERT_EQ(omclm_HashAlloc(&hash, OMCLM_HASH_MD5, nullptr), 0);
    OMCLMHashContextData* const live = hash;
    EXPECT_EQ(omclm_HashAlloc(&hash, OMCLM_HASH_SHA1, nullptr), 1009);
    EXPECT_EQ(hash, live) << "the live handle stays untouched";

    // The cast only borrows the address. The lookup goes by pointer value and not by type, so a
    // hash context in an HMAC handle is refused as well.
    OMCLMHMACContextData* hmac = reinterpret_cast<OMCLMHMACContextData*>(live);
    EXPECT_EQ(omclm_HMACAlloc(&hmac, OMCLM_HASH_SHA1, "k", 1, nullptr), 1009)
        << "any registered object counts as live";
    EXPECT_EQ(hmac, reinterpret_cast<OMCLMHMACContextData*>(live));

    int notAnObject = 0;
    // A non-null address that was never registered stands for an uninitialised handle variable.
    OMCLMHashContextData* stale = reinterpret_cast<OMCLMHashContextData*>(&notAnObject);
    ASSERT_EQ(omclm_HashAlloc(&stale, OMCLM_HASH_SHA1, nullptr), 0) << "an unregistered value is overwritten";
    EXPECT_NE(stale, reinterpret_cast<OMCLMHashContextData*>(&notAnObject));

    // The handle now holds a real object, so it has to be freed like the other one for the cleanup
    // to return 0.
    EXPECT_EQ(omclm_HashFree(stale, nullptr), 0);
    EXPECT_EQ(omclm_HashFree(hash, nullptr), 0);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// Works on the list directly, with addresses that are not crypto objects. Each one has to be
// removed again before the cleanup, which would otherwise find entries that no creation call made.
TEST_F(FrameTest, ObjectListRegistersAndRefuses)
{
    ASSERT_EQ(omclm_InitializeModule(0, 0), 0);
    int object = 0;
    EXPECT_EQ(RemoveElementFromObjList(&object), 1015) << "not registered";
    EXPECT_EQ(RemoveElementFromObjList(nullptr), 1011);
    EXPECT_EQ(clmLocateAllocatedObject(&object, nullptr), nullptr);

    // Objects 997 bytes apart share a bucket; each is found and removed on
    // its own.
    static char arena[997 * 3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AddElement2ObjList(arena + 997 * i, nullptr), 0);
    EXPECT_EQ(clmLocateAllocatedObject(arena + 997, nullptr)->object, arena + 997);
    // The middle address was added second of three, so it has neighbours on both sides in the
    // bucket. Removing it must keep the other two reachable, which the lookups below confirm.
    EXPECT_EQ(RemoveElementFromObjList(arena + 997), 0);
    EXPECT_EQ(clmLocateAllocatedObject(arena + 997, nullptr), nullptr);
    EXPECT_EQ(RemoveElementFromObjList(arena + 997), 1015) << "removed once only";
    EXPECT_NE(clmLocateAllocatedObject(arena, nullptr), nullptr);
    EXPECT_NE(clmLocateAllocatedObject(arena + 2 * 997, nullptr), nullptr);
    EXPECT_EQ(RemoveElementFromObjList(arena), 0);
    EXPECT_EQ(RemoveElementFromObjList(arena + 2 * 997), 0);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// The texts are compared character by character, spelling included, because callers may see or
// match them. Rows such as 1036, 3006 and 0xFFFFFFFF cover codes without a text of their own,
// which must give the fallback and not a null pointer.
TEST_F(FrameTest, ErrorStringsOfTheCodes)
{
    struct Row {
        unsigned code;
        const char* text;
    };
    const Row rows[] = {
        {0, "Success"},
        {1001, "An unexpected null pointer supplied by the caller"},
        {1009, "Attempt to create already existing object"},
        {1017, "The module hasn't been initialized properly or is in error state"},
        {1018, "The caller(s) forgot to free allocated crypto objects before exit"},
        {1024, "A decoding error occured"},
        {1034, "An invalid passpharse was provided"},
        {1035, "Key refers to an external object, which was not found, or has been removed"},
        {1036, "Unknown error"},
        {1070, "Size request"},
        {1100, "Active kernel clients at exit"},
        {2003, "Selftest: hash functionality failure"},
        {2010, "Selftest: PK method KAT failure"},
        {3006, "Unknown error"},
        {3007, "Attempt to operate with uninitialized number"},
        {0xFFFFFFFFu, "Unknown error"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(omclm_ErrorString(row.code), row.text) << row.code;
}

// The allocator built with n makes the n-th allocation fail. Counting n up from 1 moves the
// failure through each allocation of a call, until n exceeds their number and the call succeeds.
TEST_F(FrameTest, AllocationFailuresLeaveNothingBehind)
{
    // Initialisation: each allocation in turn fails until none is left to
    // fail; the module is back in state 0 after each.
    int failed = 0;
    for (int n = 1;; ++n) {
        // A new allocator for each round starts the count afresh. It ends with the round, so on
        // success the module outlives it and is cleaned up after the loop.
        TestAllocator allocator(n);
        int result = omclm_InitializeModule(1, 1);
        if (result == 0)
            break;
        ++failed;
        EXPECT_TRUE(result == 1007 || result == 2002) << "allocation " << n << " gave " << result;
        EXPECT_EQ(omclm_GetModuleStatus(nullptr), OMCLM_STATE_UNINITIALIZED);
        // Bounds the loop: if no round succeeds, the test fails at n = 100 and does not run on for
        // ever.
        ASSERT_LT(n, 100);
    }
    // Guards against an empty pass. If the first round had succeeded, the checks inside the loop
    // would never have run.
    EXPECT_GT(failed, 1) << "the table and the self-tests allocate";
    ASSERT_EQ(omclm_CleanupAtExit(), 0);

    // Creation calls: a failed one leaves the handle null and registers
    // nothing, so the final cleanup finds the list empty.
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    for (int n = 1;; ++n) {
        TestAllocator allocator(n);
        OMCLMHMACContextData* hmac = nullptr;
        int result = omclm_HMACAlloc(&hmac, OMCLM_HASH_SHA256, "key", 3, nullptr);
        if (result == 0) {
            // The successful round has a live object, which must be freed here because its handle
            // is local to the loop body. Left registered, it would turn the final 0 into 1018 and
            // hide what the failed rounds did.
            EXPECT_EQ(omclm_HMACFree(hmac, nullptr), 0);
            break;
        }
        EXPECT_EQ(result, 1007) << "allocation " << n;
        EXPECT_EQ(hmac, nullptr);
        ASSERT_LT(n, 100);
    }
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// Sends a key and a text through HMAC and Base64 and scans the bytes of each block at the moment
// it is released. A block that was not cleared first still shows them.
TEST_F(FrameTest, ReleasedBlocksHoldNoSecrets)
{
    const Bytes key(20, 0xA5);
    // HMAC works with the key XORed with 0x36 and 0x5C, so these are the forms a context would
    // hold: 0xA5 becomes 0x93 and 0xF9. The 20-byte key is shorter than a SHA-1 block and is
    // therefore used directly, without being hashed first.
    const Bytes innerPad(20, 0xA5 ^ 0x36), outerPad(20, 0xA5 ^ 0x5C);
    const std::string secretText = "attack at dawn, bring the keys";
    const Bytes secret = bytesOf(secretText);
    int released = 0;
    int leaks = 0;
    TestAllocator allocator;
    allocator.onRelease = [&](const uint8_t* block, size_t size) {
        ++released;
        if (contains(block, size, innerPad) || contains(block, size, outerPad) || contains(block, size, secret))
            ++leaks;
    };

    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    OMCLMHMACContextData* hmac = nullptr;
    ASSERT_EQ(omclm_HMACAlloc(&hmac, OMCLM_HASH_SHA1, key.data(), 20, nullptr), 0);
    ASSERT_EQ(omclm_HMACUpdate(hmac, secret.data(), static_cast<int>(secret.size()), nullptr), 0);
    unsigned char mac[20];
    ASSERT_EQ(omclm_HMACFinal(hmac, mac, nullptr), 0);
    ASSERT_EQ(omclm_HMACFree(hmac, nullptr), 0);

    char text[64];
    unsigned textLen = sizeof text;
    ASSERT_EQ(omclm_EncodeBase64(secret.data(), static_cast<unsigned>(secret.size()), text, &textLen, 0, 0), 0);
    unsigned char decoded[64];
    unsigned decodedLen = sizeof decoded;
    ASSERT_EQ(omclm_DecodeBase64(reinterpret_cast<unsigned char*>(text), textLen - 1, decoded, &decodedLen), 0);

    // Cleanup runs while the allocator is still in place, so the blocks of the module itself are
    // scanned too.
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
    // Zero leaks proves something only if enough blocks passed through the callback.
    EXPECT_GT(released, 6);
    EXPECT_EQ(leaks, 0);
}

// The arguments are the old block, its length, the new length and whether to keep the contents.
// The old length has to be right, since it decides how many bytes are cleared: the 8-byte block is
// released as eight zeros, the 4-byte one as four.
TEST_F(FrameTest, ReallocKeepsOrDropsAndAlwaysClearsTheOldBlock)
{
    std::vector<Bytes> releasedBlocks;
    TestAllocator allocator;
    // Copies the bytes, because the block itself is gone by the time the test compares them.
    allocator.onRelease = [&](const uint8_t* p, size_t size) { releasedBlocks.emplace_back(p, p + size); };

    auto* block = static_cast<uint8_t*>(omclm_realloc(nullptr, 0, 8, 0));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x77, 8);
    EXPECT_EQ(omclm_realloc(block, 8, 8, 1), block) << "equal lengths return the same block";

    auto* smaller = static_cast<uint8_t*>(omclm_realloc(block, 8, 4, 1));
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(Bytes(smaller, smaller + 4), Bytes(4, 0x77)) << "shrinking keeps the first bytes";
    // A count of one also shows that the call with equal lengths above released nothing.
    ASSERT_EQ(releasedBlocks.size(), 1u);
    EXPECT_EQ(releasedBlocks[0], Bytes(8, 0)) << "the old block was cleared before release";

    auto* dropped = static_cast<uint8_t*>(omclm_realloc(smaller, 4, 16, 0));
    ASSERT_NE(dropped, nullptr);
    ASSERT_EQ(releasedBlocks.size(), 2u);
    EXPECT_EQ(releasedBlocks[1], Bytes(4, 0));

    allocator.failAt(1);
    // This differs from the standard realloc, which leaves the old block valid on failure. Here
    // the caller has lost it and must neither use nor free the old pointer, which is why the test
    // does not free it either.
    EXPECT_EQ(omclm_realloc(dropped, 16, 32, 1), nullptr) << "a failed allocation returns null";
    ASSERT_EQ(releasedBlocks.size(), 3u) << "and the old block is released all the same";
    EXPECT_EQ(releasedBlocks[2], Bytes(16, 0));
}

// The arguments are the buffer, its length, the number of passes, the seed and the seed's length.
// Zero passes and a null buffer are accepted even before the module is initialised.
TEST_F(FrameTest, OverwriteMemoryWritesAChainedSha1Stream)
{
    Bytes buffer(100, 0x11);
    EXPECT_EQ(omclm_OverwriteMemory(buffer.data(), 100, 0, nullptr, 0), 0);
    EXPECT_EQ(buffer, Bytes(100, 0x11)) << "no pass, no change";
    EXPECT_EQ(omclm_OverwriteMemory(nullptr, 100, 1, nullptr, 0), 0);

    // With a seed that is the padded single block of a 55-byte message, the
    // first piece of the stream is that message's SHA-1 state: its digest
    // with each word in the machine's byte order.
    ASSERT_EQ(omclm_InitializeModule(0, 0), 0);
    // 55 bytes is the longest message that still fits one 64-byte SHA-1 block together with the
    // 0x80 byte and the 8-byte length.
    Bytes message(55, 'm');
    Bytes seed = message;
    seed.push_back(0x80);
    seed.resize(62, 0);
    // The last two bytes of the big-endian bit length: 55 * 8 = 440 = 0x01B8, so 0x01 and then
    // 0xB8. The six length bytes before them are the zeros from the resize, which makes 64 bytes
    // in all.
    seed.push_back(55 * 8 >> 8);
    seed.push_back(55 * 8 & 0xFF);
    unsigned char digest[20];
    ASSERT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA1, message.data(), 55, digest, nullptr), 0);
    // The digest is big-endian and the stream holds words as a little-endian machine stores them,
    // so digest bytes 0, 1, 2, 3 are expected as 3, 2, 1, 0 in each of the five words.
    Bytes expected;
    for (int w = 0; w < 5; ++w)
        for (int b = 3; b >= 0; --b)
            expected.push_back(digest[4 * w + b]);

    Bytes once(100, 0), twice(100, 0);
    ASSERT_EQ(omclm_OverwriteMemory(once.data(), 100, 1, seed.data(), 64), 0);
    EXPECT_EQ(Bytes(once.begin(), once.begin() + 20), expected);
    EXPECT_NE(Bytes(once.begin() + 20, once.begin() + 40), expected) << "each piece chains on the last";
    // If the second pass started again from the seed, it would write the same bytes as the first
    // and the two buffers would be equal.
    ASSERT_EQ(omclm_OverwriteMemory(twice.data(), 100, 2, seed.data(), 64), 0);
    EXPECT_NE(twice, once) << "the second pass continues the stream";

    Bytes timed(64, 0);
    ASSERT_EQ(omclm_OverwriteMemory(timed.data(), 64, 1, nullptr, 0), 0);
    EXPECT_NE(timed, Bytes(64, 0)) << "seeded from the time of day";

    Bytes fallback(40, 0x11);
    // The first allocation fails, so no hash context can be had. The buffer starts as 0x11, hence
    // the zeros must come from the call: it reports 1007 and still wipes the data.
    TestAllocator allocator(1);
    EXPECT_EQ(omclm_OverwriteMemory(fallback.data(), 40, 1, seed.data(), 64), 1007);
    EXPECT_EQ(fallback, Bytes(40, 0)) << "without a context the bytes are cleared with zeros";
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// A null destination or a zero length gives 1002. Otherwise the shorter of len and the 16-byte
// record is copied, and the 0x5A filling shows where the writing stopped.
TEST_F(FrameTest, TimeSeedCopiesTheTimeRecordLastByteFirst)
{
    EXPECT_EQ(omclm_timeseed(nullptr, 8), 1002);
    char dst[32];
    EXPECT_EQ(omclm_timeseed(dst, 0), 1002);

    std::memset(dst, 0x5A, sizeof dst);
    ASSERT_EQ(omclm_timeseed(dst, 3), 0);
    EXPECT_EQ(dst[3], 0x5A) << "at most len bytes";

    std::memset(dst, 0x5A, sizeof dst);
    // The bounds come from the clock the seed reads: time() reads the coarse
    // clock, which can still show the previous second just after it turned.
    struct timeval before, after;
    // The two readings enclose the call, so the check also holds when the second turns in between.
    gettimeofday(&before, nullptr);
    ASSERT_EQ(omclm_timeseed(dst, sizeof dst), 0);
    gettimeofday(&after, nullptr);
    EXPECT_EQ(Bytes(dst + 16, dst + 32), Bytes(16, 0x5A)) << "at most 16 bytes";
    // The record is {seconds, microseconds}; reversed, the microseconds come
    // first as big-endian bytes, then the seconds.
    uint64_t micros = 0, seconds = 0;
    // Rebuilds both numbers from the most significant byte down: 5 microseconds would arrive as
    // seven zero bytes and then 5.
    for (int i = 0; i < 8; ++i) {
        micros = micros << 8 | static_cast<uint8_t>(dst[i]);
        seconds = seconds << 8 | static_cast<uint8_t>(dst[8 + i]);
    }
    // Also catches swapped halves, because a present-day count of seconds is far above one
    // million.
    EXPECT_LT(micros, 1000000u);
    EXPECT_GE(seconds, static_cast<uint64_t>(before.tv_sec));
    EXPECT_LE(seconds, static_cast<uint64_t>(after.tv_sec));
}

// The buffers are big-endian numbers with the lowest byte last, and overflow at the first byte is
// dropped. For example ffff + 0102 is 10101, which fills four bytes as 00010101, while ff00 + 0102
// is 10002 and keeps only 0002 in two bytes.
TEST_F(FrameTest, BufferArithmeticCarries)
{
    struct Row {
        const char* name;
        std::string start;
        bool addOne;
        // Used only by the AddNToBuffer rows; rows with addOne set leave it at 0.
        unsigned n;
        std::string expected;
    };
    const Row rows[] = {
        {"add1 wraps at the first byte", "ffff", true, 0, "0000"},
        {"add1 carries one byte", "00ff", true, 0, "0100"},
        {"add1 without carry", "1234", true, 0, "1235"},
        {"addN carries through", "0000ffff", false, 0x0102, "00010101"},
        {"addN carries into the leading bytes", "00ffffffffff", false, 1, "010000000000"},
        {"addN wraps at the first byte", "ffffffff", false, 2, "00000001"},
        {"addN keeps the low bytes of n in a short buffer", "ff00", false, 0x0102, "0002"},
        {"addN of zero changes nothing", "abcd", false, 0, "abcd"},
    };
    for (const Row& row : rows) {
        Bytes buffer = fromHex(row.start);
        if (row.addOne)
            Add1ToBuffer(buffer.data(), static_cast<long>(buffer.size()));
        else
            AddNToBuffer(buffer.data(), row.n, static_cast<long>(buffer.size()));
        EXPECT_EQ(toHex(buffer), row.expected) << row.name;
    }
    // Zero and negative lengths and null buffers must return without touching memory. The length
    // is signed, so -1 must not be taken for a huge count.
    Bytes untouched = fromHex("ffff");
    Add1ToBuffer(untouched.data(), 0);
    AddNToBuffer(untouched.data(), 5, -1);
    Add1ToBuffer(nullptr, 2);
    AddNToBuffer(nullptr, 5, 2);
    EXPECT_EQ(toHex(untouched), "ffff") << "len <= 0 does nothing";
}

TEST_F(FrameTest, XorTwoBuffersInPlaceAndAcrossWordBorders)
{
    // Lengths 0 to 40 leave every possible remainder after 4-byte and 8-byte words, and include
    // the empty buffer.
    for (unsigned len = 0; len <= 40; ++len) {
        Bytes a(len), b(len), expected(len);
        for (unsigned i = 0; i < len; ++i) {
            a[i] = static_cast<uint8_t>(i * 7 + 1);
            b[i] = static_cast<uint8_t>(0xC3 ^ (i * 13));
            expected[i] = a[i] ^ b[i];
        }
        // One byte longer than needed; the 0xEE at the end shows a word-sized write that runs past
        // len.
        Bytes out(len + 1, 0xEE);
        XorTwoBuffers(a.data(), b.data(), out.data(), len);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), expected) << len;
        EXPECT_EQ(out[len], 0xEE) << "nothing beyond len";
        Bytes inA = a;
        XorTwoBuffers(inA.data(), b.data(), inA.data(), len);
        EXPECT_EQ(inA, expected) << "out is a, " << len;
        Bytes inB = b;
        XorTwoBuffers(a.data(), inB.data(), inB.data(), len);
        EXPECT_EQ(inB, expected) << "out is b, " << len;
    }
    // Output one byte behind an input: byte by byte, each byte read before
    // the write that overlaps it.
    Bytes data = fromHex("0102030405060708090a0b0c0d0e0f1011");
    Bytes mask(16, 0xFF);
    // Each output byte i comes from input byte i + 1: 02 ^ ff = fd is written over the 01. Going
    // from the front is essential, since a run from the back would overwrite inputs before reading
    // them. The 17th byte, 11, is read but not written.
    XorTwoBuffers(data.data() + 1, mask.data(), data.data(), 16);
    EXPECT_EQ(toHex(data), "fdfcfbfaf9f8f7f6f5f4f3f2f1f0efee11");
}

// Flips each bit of each byte on its own, 80 cases for the ten bytes, so a comparison that skips a
// position or masks a bit would be found. The result is 1 for equal and 0 for different.
TEST_F(FrameTest, ConstantTimeComparison)
{
    const Bytes a = fromHex("00112233445566778899");
    for (size_t i = 0; i < a.size(); ++i) {
        // Shifting 0x80 gives 0x100, which the cast cuts to 0 and so ends the loop after eight
        // bits.
        for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
            Bytes b = a;
            b[i] ^= bit;
            EXPECT_EQ(clmConstTimeEqual(a.data(), b.data(), a.size()), 0) << i << " " << int(bit);
        }
    }
    EXPECT_EQ(clmConstTimeEqual(a.data(), a.data(), a.size()), 1);
    // Equal contents at another address, so the answer cannot come from comparing pointers.
    EXPECT_EQ(clmConstTimeEqual(a.data(), fromHex("00112233445566778899").data(), a.size()), 1);
    EXPECT_EQ(clmConstTimeEqual(a.data(), nullptr, 0), 1);
}

// Whatever the first difference, every byte is read: with the last byte of
// one side on a page that cannot be read, a difference in the first byte
// still ends the process. (How long a call takes is measured by
// omclm_consttime_bench.)
TEST_F(FrameTest, ConstantTimeComparisonReadsEveryByte)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* region = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const size_t length = 64;
    auto* last = static_cast<unsigned char*>(region) + page;
    // Places b across the page border: b[0] to b[62] end the first page and b[63] is the first
    // byte of the second.
    unsigned char* b = last - (length - 1);
    std::memset(b, 0x5A, length);
    const Bytes a(length, 0x5A);
    // Checks the layout while both pages can still be read, so the later crash can only come from
    // the protection.
    ASSERT_EQ(clmConstTimeEqual(a.data(), b, length), 1);
    ASSERT_EQ(::mprotect(last, page, PROT_NONE), 0);
    b[0] = 0xA5;
    // The statement runs in a child process, which leaves this one alive. A comparison that
    // stopped at the difference in b[0] would return without reaching b[63], and the test would
    // fail because nothing died.
    EXPECT_DEATH(
        {
            testsupport::crashReportToStandardError();
            clmConstTimeEqual(a.data(), b, length);
        },
        "");
    // The bytes before the last are read without harm.
    EXPECT_EQ(clmConstTimeEqual(a.data(), b, length - 1), 0);
    ::munmap(region, 2 * page);
}

} // namespace
