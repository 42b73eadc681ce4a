// Several threads initialise the module and hash at once: exactly one
// initialisation wins, the others see 1009, calls that arrive during the
// self-tests wait for them, and every digest is right. Run under
// ThreadSanitizer as well.
#include "clib/omclm/tests/OmclmTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace omclmtest;

namespace {

constexpr int kThreads = 8;
// Threads with a lower number than this call the initialisation and the rest only hash, so it must
// not exceed kThreads.
constexpr int kInitialisers = 4;

// A message with its expected results. They are filled in before the threads start and only read
// afterwards, so they need no lock.
struct Work {
    Bytes message;
    Bytes sha256;
    Bytes hmacSha1;
};

Work makeWork(int thread)
{
    Work work;
    // Length and fill byte depend on the thread, from 100 bytes of 0 to 359 bytes of 7, so a
    // digest that strays between threads is noticed.
    work.message = Bytes(100 + thread * 37, static_cast<uint8_t>(thread));
    work.sha256.resize(32);
    work.hmacSha1.resize(20);
    EXPECT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA256, work.message.data(), static_cast<unsigned>(work.message.size()),
                                 work.sha256.data(), nullptr),
              0);
    EXPECT_EQ(omclm_HMACOfBuffer(OMCLM_HASH_SHA1, "key", 3, work.message.data(), static_cast<int>(work.message.size()),
                                 work.hmacSha1.data(), nullptr),
              0);
    return work;
}

TEST(OmclmConcurrency, ThreadsInitialiseAndHashAtOnce)
{
    std::vector<Work> work;
    // The expected values are computed on a single thread, and the module is then closed again so
    // that the first round starts uninitialised.
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    for (int t = 0; t < kThreads; ++t)
        work.push_back(makeWork(t));
    ASSERT_EQ(omclm_CleanupAtExit(), 0);

    for (int round = 0; round < 5; ++round) {
        std::atomic<int> ready{0};
        std::atomic<int> wins{0}, alreadyThere{0}, otherInit{0}, wrongResults{0}, timeouts{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread reports in and spins until all eight are there, so that the
                // initialisations really overlap.
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                if (t < kInitialisers) {
                    int result = omclm_InitializeModule(1, 1);
                    (result == 0 ? wins : result == 1009 ? alreadyThere : otherInit).fetch_add(1);
                }
                // Until some thread's initialisation has ended the module
                // refuses with 1017; a call during the self-tests waits.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                Bytes digest(32);
                int result;
                // Only 1017 is tried again; any other result leaves the loop and is judged below.
                while ((result = omclm_HashOfBuffer(OMCLM_HASH_SHA256, work[t].message.data(),
                                                    static_cast<unsigned>(work[t].message.size()), digest.data(),
                                                    nullptr)) == 1017) {
                    // If no initialisation ever succeeded the loop would not end; the deadline
                    // turns that into a counted failure.
                    if (std::chrono::steady_clock::now() > deadline) {
                        timeouts.fetch_add(1);
                        return;
                    }
                    std::this_thread::yield();
                }
                if (result != 0 || digest != work[t].sha256)
                    wrongResults.fetch_add(1);
                for (int i = 0; i < 20; ++i) {
                    Bytes mac(20);
                    if (omclm_HMACOfBuffer(OMCLM_HASH_SHA1, "key", 3, work[t].message.data(),
                                           static_cast<int>(work[t].message.size()), mac.data(), nullptr) != 0
                        || mac != work[t].hmacSha1)
                        wrongResults.fetch_add(1);
                    // Starts as null so that a refused allocation leaves nothing to free. The
                    // chain below stops at the first step that fails, but the context is freed
                    // either way, since the cleanup at the end of the round must find none left.
                    OMCLMHashContextData* ctx = nullptr;
                    if (omclm_HashAlloc(&ctx, OMCLM_HASH_SHA256, nullptr) != 0
                        || omclm_HashUpdate(ctx, work[t].message.data(), static_cast<unsigned>(work[t].message.size()),
                                            nullptr) != 0
                        || omclm_HashFinal(ctx, digest.data(), nullptr) != 0 || digest != work[t].sha256)
                        wrongResults.fetch_add(1);
                    if (ctx)
                        omclm_HashFree(ctx, nullptr);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // Of the four initialisers one gets 0 and the other three get 1009.
        EXPECT_EQ(wins.load(), 1) << "round " << round;
        EXPECT_EQ(alreadyThere.load(), kInitialisers - 1);
        EXPECT_EQ(otherInit.load(), 0);
        EXPECT_EQ(wrongResults.load(), 0);
        EXPECT_EQ(timeouts.load(), 0);
        // The next round again expects exactly one winner, so the module must be fully closed
        // before it starts.
        ASSERT_EQ(omclm_CleanupAtExit(), 0) << "every thread freed what it made";
    }
}

// Threads draw from the one generator while another reseeds it: every
// request succeeds and no 20-byte block is handed out twice (the PRNG lock
// keeps the state whole). Enough blocks to run through several pool
// mixings and a reseed.
TEST(OmclmConcurrency, ThreadsDrawFromTheGeneratorAtOnce)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    constexpr int kDrawers = 6;
    constexpr int kBlocksEach = 200;
    // Sized before the threads start: each appends only to its own inner vector, and the outer one
    // never moves, so no lock is needed.
    std::vector<std::vector<Bytes>> blocks(kDrawers);
    std::atomic<int> failures{0};
    std::atomic<bool> drawing{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kDrawers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocksEach; ++i) {
                Bytes block(20);
                if (omclm_PrngGetBytes(block.data(), 20, 1, nullptr) != 0)
                    failures.fetch_add(1);
                blocks[static_cast<size_t>(t)].push_back(block);
            }
        });
    }
    // Reseeds without pause for as long as blocks are drawn, so that polls and requests meet at
    // many different points.
    std::thread reseeder([&] {
        while (drawing.load()) {
            if (omclm_PrngDeepPoll(nullptr) != 0)
                failures.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads)
        thread.join();
    // Must come after the drawers have ended, so that reseeding covers all their requests, and
    // before the join, which would otherwise wait for ever.
    drawing.store(false);
    reseeder.join();
    std::set<Bytes> distinct;
    for (const auto& perThread : blocks)
        distinct.insert(perThread.begin(), perThread.end());
    EXPECT_EQ(failures.load(), 0);
    // Six threads with 200 blocks each make 1200. The set drops duplicates, so one block handed
    // out twice makes it smaller; by chance alone that is out of reach at 160 bits.
    EXPECT_EQ(distinct.size(), size_t(kDrawers) * kBlocksEach);
    EXPECT_EQ(omclm_CleanupAtExit(), 0);
}

} // namespace
