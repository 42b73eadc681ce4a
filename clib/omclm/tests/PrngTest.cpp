// The random generator: its answers around initialisation and seeding, the
// continuous test that latches the module, fork detection, block handling,
// the key update, an independent python model of the whole block stream
// from a cleared pool, and the known answer of G.
#include "clib/omclm/frame/ModuleContext.h"
#include "clib/omclm/random/clmPrng.h"
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace omclmtest;

namespace {

// Reads the generator state under its lock.
clmPrngState snapshot()
{
    AcquirePRNGSyncObj();
    // The copy starts zeroed, so when there is no current state the caller gets a state of zeros
    // and not an error. Copying under the lock keeps the pool and its counters consistent with one
    // another.
    clmPrngState copy{};
    if (const clmPrngState* state = clmPrngCurrentState())
        copy = *state;
    ReleasePRNGSyncObj();
    return copy;
}

// A G whose blocks are known: block i is (i, i, ..., i) with its last byte
// 0xA0 + position, so consecutive blocks never repeat. Records every window
// it is given.
struct CountingG {
    // Serves both as the count of outputs made and as the number of the next block. It is static
    // because G is installed as a plain function pointer and has no object to keep it in.
    static int calls;
    static std::vector<Bytes> windows;
    static void g(const unsigned char* xkey, unsigned len, unsigned char out[20])
    {
        // The window is stored before the output is made, so windows[0] belongs to block 1,
        // windows[1] to block 2, and so on. The counter rises before the fill, which makes the
        // first block nineteen bytes of 01 followed by A1.
        windows.emplace_back(xkey, xkey + len);
        ++calls;
        std::memset(out, calls, 20);
        out[19] = static_cast<unsigned char>(0xA0 + calls);
    }
    // Bytes [from, to) of block i.
    static Bytes block(int i, size_t from = 0, size_t to = 20)
    {
        // Rebuilds what g wrote on its i-th call, so a test can name the bytes it expects:
        // block(1, 5, 10) is five bytes of 01, while a slice that reaches index 19 ends in 0xA0 +
        // i.
        Bytes b(20, static_cast<uint8_t>(i));
        b[19] = static_cast<uint8_t>(0xA0 + i);
        return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
    }
};
int CountingG::calls = 0;
std::vector<Bytes> CountingG::windows;

// Ignores the window, so two outputs in a row are equal. That is enough to trip the continuous
// test on a running module and the known answer at power-up.
void constantG(const unsigned char*, unsigned, unsigned char out[20])
{
    std::memset(out, 0x5A, 20);
}

void noNoise(clmPrngState*) {}

// Resets both hooks when the test body is left, including the early return of a failed ASSERT, so
// that a replaced G or collector does not reach the next test in the same process.
struct Seams {
    ~Seams()
    {
        clmPrngSetGFunction(nullptr);
        clmPrngSetNoiseCollector(nullptr);
    }
};

// The answer is checked here with a nonfatal EXPECT and the buffer is returned whatever the code
// was. This lets a test draw under a nonzero answer such as 1012 and go on.
Bytes draw(int n, int newBlock, int expected = 0)
{
    Bytes out(static_cast<size_t>(n));
    EXPECT_EQ(omclm_PrngGetBytes(out.data(), n, newBlock, nullptr), expected);
    return out;
}

TEST(Generator, AnswersBeforeInitialisationAndWithoutSelfTests)
{
    unsigned char bytes[5] = {};
    EXPECT_EQ(omclm_PrngGetBytes(bytes, 0, 0, nullptr), 0) << "0 bytes before any state check";
    // The module is still down at this point, yet a null buffer gives 1001 and not 1017, so the
    // arguments are checked before the state.
    EXPECT_EQ(omclm_PrngGetBytes(nullptr, 5, 0, nullptr), 1001);
    EXPECT_EQ(omclm_PrngGetBytes(bytes, 5, 0, nullptr), 1017);
    EXPECT_EQ(omclm_PrngDeepPoll(nullptr), 1017);

    // With the first argument 0 the module comes up without its self-tests. The generator then
    // refuses with 1011, which tells this case apart from the 1017 of a module that was not
    // initialised.
    ASSERT_EQ(omclm_InitializeModule(0, 1), 0);
    EXPECT_EQ(omclm_PrngGetBytes(bytes, 5, 0, nullptr), 1011) << "no generator without self-tests";
    EXPECT_EQ(omclm_PrngDeepPoll(nullptr), 1011);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

TEST(Generator, ServesUnseededOutputUntilTheFirstReseed)
{
    // The second argument 0 starts the module without seeding, so the draws below answer 1012
    // until the threshold is reached.
    ASSERT_EQ(omclm_InitializeModule(1, 0), 0);
    // The self-tests may have drawn already; they count towards the 16384.
    const uint64_t before = snapshot().bytesSinceReseed;
    // Must hold before the subtraction below: a larger count would wrap the unsigned difference
    // and the loop would run almost without end.
    ASSERT_LT(before, 16384u);
    uint64_t left = 16384 - before;
    while (left > 0) {
        // Cuts the last request so that the total lands exactly on 16384. With 40 bytes already
        // drawn, 16344 are left: sixteen draws of 1000 and one of 344.
        const int n = static_cast<int>(std::min<uint64_t>(left, 1000));
        // The draw that reaches the threshold is still expected to answer 1012; the change to 0
        // shows in the call after it.
        Bytes out = draw(n, 0, 1012);
        left -= static_cast<uint64_t>(n);
    }
    EXPECT_EQ(snapshot().seeded, 1u) << "the 16384th byte triggers the deep seeding";
    EXPECT_EQ(snapshot().bytesSinceReseed, 0u);
    draw(20, 0, 0);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);

    // Seeding at start-up makes the very first draw answer 0, without the 16384 bytes needed
    // above.
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    draw(20, 0, 0);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

TEST(Generator, RepeatedBlockLatchesTheModuleAndClearsThePool)
{
    Seams seams;
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    // Installed after initialisation because the power-up run checks the known answer of G and
    // would stop with 2007 on this one.
    clmPrngSetGFunction(constantG);
    draw(20, 1, 0); // the first constant block differs from the random one before it
    // The draw before took all 20 bytes of its block, so this one needs another output of G. It
    // equals the last one, and the continuous test answers 1013.
    draw(20, 0, 1013);
    EXPECT_EQ(omclm_GetErrorCode(nullptr), 2);
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), 4);
    clmPrngState state = snapshot();
    // Neither unread output nor pool content may survive the failure, so both are checked, and the
    // next draw answers 1017 as if the module were down.
    EXPECT_EQ(state.available, 0);
    EXPECT_EQ(Bytes(state.pool, state.pool + sizeof state.pool), Bytes(sizeof state.pool, 0));
    draw(20, 0, 1017);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

TEST(Generator, ForkedChildDoesNotRepeatItsParent)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Forty bytes are two full outputs of G, long enough that equal results in parent and
        // child could not be a coincidence.
        unsigned char bytes[40];
        const int result = omclm_PrngGetBytes(bytes, sizeof bytes, 0, nullptr);
        const ssize_t written = write(fds[1], bytes, sizeof bytes);
        // _exit leaves at once, without running exit handlers or flushing buffers inherited from
        // the parent, so the child cannot run on into the rest of the test program.
        _exit(result == 0 && written == static_cast<ssize_t>(sizeof bytes) ? 0 : 1);
    }
    // The parent has to give up its own write end, or the read loop would wait forever for an end
    // of file if the child died before writing.
    close(fds[1]);
    Bytes fromChild(40);
    size_t got = 0;
    while (got < fromChild.size()) {
        // A pipe may deliver fewer bytes than asked for, so reads continue at the offset reached.
        // End of file or an error ends the loop, and the size check further down reports the
        // shortfall.
        const ssize_t n = read(fds[0], fromChild.data() + got, fromChild.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, fromChild.size());
    // The parent's next bytes come from the same state the child started
    // from; without a fresh mixing in the child they would be equal.
    EXPECT_NE(draw(40, 0), fromChild);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

TEST(Generator, HandsOutBlocksInOrderAndNewBlockDropsTheRest)
{
    Seams seams;
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    clmPrngSetGFunction(CountingG::g);
    // The statics outlive a test, so both are reset before the first draw; otherwise the block
    // numbers and window indexes below would be shifted.
    CountingG::calls = 0;
    CountingG::windows.clear();

    // The new-block flag is needed on this first draw too, since bytes of a random block made
    // before the replacement of G could still be waiting.
    Bytes first = draw(5, 1);
    Bytes second = draw(5, 0);
    EXPECT_EQ(first, CountingG::block(1, 0, 5));
    EXPECT_EQ(second, CountingG::block(1, 5, 10));
    Bytes dropped = draw(5, 1);
    EXPECT_EQ(dropped, CountingG::block(2, 0, 5)) << "the rest of block 1 is dropped";
    EXPECT_EQ(CountingG::calls, 2);

    // Drops the 15 bytes left of block 2 and takes 20 + 20 + 10 bytes from blocks 3, 4 and 5,
    // which brings the count from 2 to 5.
    Bytes fifty = draw(50, 1);
    EXPECT_EQ(CountingG::calls, 5) << "50 bytes from a new block span three outputs";
    Bytes expected = CountingG::block(3);
    for (const Bytes& part : {CountingG::block(4), CountingG::block(5, 0, 10)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(fifty, expected);

    // Each window gives two outputs, the second after XKEY = XKEY + X + 1
    // (mod 2^256): block 3 came from a new window, block 4 from its update.
    ASSERT_EQ(CountingG::windows.size(), 5u);
    Bytes updated = CountingG::windows[2];
    unsigned carry = 1;
    const Bytes x = CountingG::block(3);
    // Adds from the last byte up, as the key is a big-endian number of 32 bytes. X has 20 bytes
    // and lines up with the low end, hence the shift by 12. The starting carry of 1 supplies the +
    // 1, so the last byte becomes old + A3 + 1, and the carry out of byte 0 is dropped.
    for (int i = 31; i >= 0; --i) {
        const unsigned add = i >= 12 ? x[static_cast<size_t>(i - 12)] : 0;
        const unsigned sum = updated[static_cast<size_t>(i)] + add + carry;
        updated[static_cast<size_t>(i)] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_EQ(CountingG::windows[3], updated);
    EXPECT_NE(CountingG::windows[4], CountingG::windows[3]) << "a window is used for two outputs only";
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

// The generator from a cleared pool without noise, as an independent
// python model: two mixing passes of chained SHA-1 compressions, then 28
// windows of two outputs each (the second after the FIPS 186-2 key update).
const char* kPythonModel = R"(
import struct, sys
M = 0xffffffff
def rol(x, n): return ((x << n) | (x >> (32 - n))) & M
def compress(state, block):
    w = list(struct.unpack('>16I', block))
    for i in range(16, 80): w.append(rol(w[i-3] ^ w[i-8] ^ w[i-14] ^ w[i-16], 1))
    a, b, c, d, e = state
    for i in range(80):
        if i < 20: f, k = (b & c) | (~b & d), 0x5A827999
        elif i < 40: f, k = b ^ c ^ d, 0x6ED9EBA1
        elif i < 60: f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else: f, k = b ^ c ^ d, 0xCA62C1D6
        a, b, c, d, e = (rol(a, 5) + (f & M) + e + k + w[i]) & M, a, rol(b, 30), c, d
    return [(x + y) & M for x, y in zip(state, (a, b, c, d, e))]
IV = (0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0)
pool = bytearray(960)
for _ in range(2):
    for k in list(range(1, 48)) + [0]:
        chain = struct.unpack('>5I', pool[20 * ((k - 1) % 48):][:20])
        window = bytes(pool[(20 * k + i) % 960] for i in range(64))
        pool[20 * k:20 * k + 20] = struct.pack('>5I', *compress(chain, window))
out = bytearray()
offset = 64
x = 0
for window in range(28):
    if window: offset += 32
    for output in range(2):
        if output:
            key = (int.from_bytes(pool[offset:offset + 32], 'big') + x + 1) % (1 << 256)
            pool[offset:offset + 32] = key.to_bytes(32, 'big')
        block = struct.pack('>5I', *compress(IV, bytes(pool[offset:offset + 32]) + bytes(32)))
        x = int.from_bytes(block, 'big')
        out += block
print(out.hex())
)";

TEST(Generator, MatchesAnIndependentModelFromAClearedPool)
{
    // These fields repeat the constants of the model: a zeroed pool, two passes, two outputs per
    // window and 32-byte keys. A change to one side has to be made on the other as well.
    clmPrngState state{};
    state.mixPasses = 2;
    state.outputsPerWindow = 2;
    state.xkeyLength = 32;
    // Well above the 1120 bytes drawn here, so no reseed falls into the compared stream.
    state.reseedThreshold = 16384;
    state.pid = getpid();
    clmPrngMixPool(&state, 0);
    // 28 windows of two 20-byte outputs make 1120 bytes. The last window starts at 64 + 27 * 32 =
    // 928 and ends at 960, exactly the end of the pool.
    Bytes ours(1120);
    ASSERT_EQ(clmPrngGenerate(&state, ours.data(), static_cast<int>(ours.size()), 0), 0);

    testsupport::RunResult python = testsupport::run({"/usr/bin/python3", "-c", kPythonModel});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::string hex = python.out;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    EXPECT_EQ(toHex(ours), hex);
}

TEST(Generator, PoolDoesNotDependOnWhatTheHeapLeftBehind)
{
    Seams seams;
    // Noise would make the two pools differ by itself, so it is switched off and the content of
    // fresh heap blocks is left as the one thing that changes.
    clmPrngSetNoiseCollector(noNoise);
    std::vector<Bytes> pools;
    for (int fill : {0x00, 0xA5}) {
        // Declared before the initialisation and destroyed after the cleanup, so the module is
        // started and shut down while this allocator is in place.
        TestAllocator allocator;
        allocator.fillNewBlocks(fill);
        ASSERT_EQ(omclm_InitializeModule(1, 0), 0);
        clmPrngState state = snapshot();
        pools.emplace_back(state.pool, state.pool + sizeof state.pool);
        EXPECT_EQ(omclm_CleanupAtExit(), 0);
    }
    // A byte read from a fresh block before being written would be 00 in one run and A5 in the
    // other, and mixing would spread that difference through the pool.
    EXPECT_EQ(pools[0], pools[1]);
}

TEST(Generator, KnownAnswerOfGCatchesABrokenG)
{
    Seams seams;
    // The genuine G has to pass first, otherwise the 2007 below would prove nothing about the
    // replacement.
    EXPECT_EQ(clmPrng_KAT(), 0);
    clmPrngSetGFunction(constantG);
    EXPECT_EQ(clmPrng_KAT(), 2007);
    EXPECT_EQ(omclm_InitializeModule(1, 1), 2007) << "the power-up run includes it";
    // A start that fails this way leaves status 0, unlike the 4 of a running module that latches,
    // and the test ends without a cleanup.
    EXPECT_EQ(omclm_GetModuleStatus(nullptr), 0);
}

TEST(Generator, PoolXorsStayInsideThePool)
{
    struct Row {
        const char* name;
        bool dword;
        unsigned offset;
        unsigned len;
        int accepted;
    } rows[] = {
        {"last dword", true, 956, 4, 1},           {"dword past the end", true, 957, 4, 0},
        {"bytes up to the end", false, 950, 10, 1}, {"bytes past the end", false, 951, 10, 0},
        {"no bytes anywhere", false, 5000, 0, 1},   {"offset far beyond", false, 5000, 1, 0},
    };
    // No byte here or in the dword below is zero, so an accepted write into the zeroed pool is
    // bound to show. The pool has 960 bytes: offset 950 with 10 bytes just fits, 951 does not.
    const char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clmPrngState state{};
        unsigned offset = row.offset;
        const int accepted = row.dword ? PrngPoolXorDword(&state, &offset, 0x0A0B0C0Du)
                                       : PrngPoolXorBuffer(&state, &offset, bytes, row.len);
        EXPECT_EQ(accepted, row.accepted);
        // The offset is an in-out value: it moves past the bytes written on success and stays
        // where it was on a refusal. For the dword rows len serves as this expected step.
        EXPECT_EQ(offset, row.offset + (accepted ? row.len : 0));
        const Bytes pool(state.pool, state.pool + sizeof state.pool);
        EXPECT_EQ(pool == Bytes(sizeof state.pool, 0), !accepted || row.len == 0) << "a refusal writes nothing";
    }
}

} // namespace
