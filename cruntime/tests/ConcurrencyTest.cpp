// The mutex under contention, a list shared through it, and the threaded log
// with several threads writing whole lines.
// GCC 12 reports std::regex internals as maybe-uninitialized under the
// sanitizers; the warning is about the library, not this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "om/omlist.h"
#include "om/omlog.h"
#include "om/ommutex.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The log patterns below read the thread number as a single digit, so this cannot exceed 10.
constexpr int kThreads = 4;

// The links must stay the first member: the list hands back om_list_entry pointers, and the walk
// casts them straight to Node.
struct Node {
    om_list_entry links;
    int thread;
    int index;
};

TEST(MutexConcurrency, GuardsAListAndACounterAcrossThreads)
{
    constexpr int kPerThread = 2000;
    om_mutex* mutex = om_mutex_create();
    ASSERT_NE(mutex, nullptr);
    om_list* list = om_list_create();
    ASSERT_NE(list, nullptr);
    // Sized in full before the threads start and never resized, because the list stores pointers
    // into these elements. Each thread fills its own range: thread 2 with index 5 uses slot 4005.
    std::vector<Node> nodes(kThreads * kPerThread);
    // A plain long on purpose: only the mutex keeps increments from being lost, so a wrong total
    // below reveals a lock that does not exclude.
    long counter = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Node& node = nodes[static_cast<size_t>(t * kPerThread + i)];
                node.thread = t;
                node.index = i;
                EXPECT_EQ(om_mutex_lock(mutex), 0);
                ++counter;
                om_list_append(list, &node.links);
                // Every second entry of this thread leaves again.
                if (i % 2)
                    om_list_remove(list, &node.links);
                EXPECT_EQ(om_mutex_unlock(mutex), 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(counter, kThreads * kPerThread);
    // Walk both ways: every remaining entry once, per thread in order.
    std::vector<int> lastIndex(kThreads, -1);
    // All threads are joined by now, so the list is read without the lock.
    size_t forwards = 0;
    om_list_entry* previous = nullptr;
    for (om_list_entry* it = list->first; it; it = it->next) {
        auto* node = reinterpret_cast<Node*>(it);
        EXPECT_EQ(it->prev, previous);
        EXPECT_EQ(node->index % 2, 0);
        // Entries of different threads may interleave in any order, but each thread appends its
        // own in rising order. Starting from -1 lets index 0 pass.
        EXPECT_GT(node->index, lastIndex[static_cast<size_t>(node->thread)]);
        lastIndex[static_cast<size_t>(node->thread)] = node->index;
        previous = it;
        ++forwards;
    }
    EXPECT_EQ(list->last, previous);
    // Half of the 8000 entries, those with an odd index, were removed again, which leaves 4000.
    EXPECT_EQ(forwards, static_cast<size_t>(kThreads * kPerThread / 2));
    // The remaining entries are still linked here; their memory belongs to the vector, not to the
    // list.
    om_list_destroy(list);
    om_mutex_destroy(mutex);
}

// Runs two loggers at once, each with its own file: the one addressed by nullptr, which the macro
// calls use, and a separately created one. Every line is then parsed back to show that none was
// lost, split or mixed with another.
TEST(LogConcurrency, ThreadedModeKeepsEveryLineWhole)
{
    constexpr int kLines = 300;
    testsupport::TempDir dir;
    ASSERT_EQ(om_log_init_threaded(), 0);
    om_log_stderr_disable(nullptr);
    ASSERT_EQ(om_log_logfile_set_name(nullptr, dir.file("macro.log").c_str()), 0);
    om_log_logfile_enable(nullptr);
    om_log_t* shared = om_log_create();
    om_log_stderr_disable(shared);
    ASSERT_EQ(om_log_logfile_set_name(shared, dir.file("shared.log").c_str()), 0);
    om_log_logfile_enable(shared);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // Messages of different lengths make the buffers grow while others write.
                std::string padding(static_cast<size_t>((i * 37 + t * 11) % 400), 'p');
#define OM_LOG_SOURCE_NAME_FOR_TEST "tests/concurrency"
                // The lock has to span both calls: the first stores the source name and line
                // number that the second puts before its text. Without it, another thread could
                // replace them in between and the prefix would name the wrong thread.
                om_log_macro_mutex_lock();
                om_log_macro_set_values(nullptr, 5, OM_LOG_SOURCE_NAME_FOR_TEST, t);
                om_log_macro_format("thread %d line %d %s", t, i, padding.c_str());
                om_log_macro_mutex_unlock();
                // Called outside the macro lock, so whole lines here depend on the logger's own
                // locking in threaded mode.
                EXPECT_EQ(om_log(shared, 5, "thread %d line %d %s", t, i, padding.c_str()), 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    om_log_destroy(shared);
    om_log_uninit();

    // Both patterns have three groups so that the checks below can share their numbers; the shared
    // log has no source prefix, hence its empty first group.
    struct File {
        const char* name;
        std::string linePattern;
    } files[] = {
        {"macro.log", R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d tests/concurrency:(\d)\[5\] thread (\d) line (\d+) p*)"},
        {"shared.log", R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ()thread (\d) line (\d+) p*)"},
    };
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        std::istringstream stream(testsupport::readFile(dir.file(file.name)));
        std::regex pattern(file.linePattern);
        std::set<std::pair<int, int>> seen;
        for (std::string line; std::getline(stream, line);) {
            std::smatch match;
            // The whole line has to match, so a fragment or two joined messages fail here.
            ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
            if (match[1].length()) {
                EXPECT_EQ(match[1], match[2]) << "prefix of another thread's message";
            }
            seen.insert({std::stoi(match[2]), std::stoi(match[3])});
        }
        // The set holds each thread and line pair once, so a lost line leaves fewer than the
        // expected 1200 and a repeated one cannot make up for it.
        EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    }
}

} // namespace
