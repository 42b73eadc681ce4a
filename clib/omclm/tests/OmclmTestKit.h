// Shared helpers of the crypto module's tests: hex, the published vector
// files on disk, a fixture that brackets each test with initialisation and a
// cleanup that must find nothing forgotten, and an allocator that fails on
// request and shows each released block to the test.
#pragma once

#include "omclm/omclm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace omclmtest {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex);
std::string toHex(const uint8_t* data, size_t len);
inline std::string toHex(const Bytes& data)
{
    return toHex(data.data(), data.size());
}
inline Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Debian's python3-cryptography-vectors.
std::string vectorsDir();

// One "Key = value" block of a vector file, with the "[L = n]" section it
// stands in.
struct VectorRecord {
    std::map<std::string, std::string> fields;
    std::string section;
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    const std::string& at(const std::string& key) const { return fields.at(key); }
};
// Reads path (relative to vectorsDir()); a missing file fails the test.
std::vector<VectorRecord> readVectorFile(const std::string& relativePath);

// Each test starts with an operational module and ends with a cleanup that
// must return 0: an object the test (or the module) forgot gives 1018.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(omclm_InitializeModule(1, 1), 0); }
    void TearDown() override { EXPECT_EQ(omclm_CleanupAtExit(), 0) << "objects were left registered"; }
};

// Installs itself as the module's allocator for its lifetime. failAt = n
// makes the n-th allocation from now on fail (0: none fails). onRelease sees
// every released block's bytes before they go back to the heap.
class TestAllocator {
public:
    explicit TestAllocator(int failAt = 0);
    ~TestAllocator();
    TestAllocator(const TestAllocator&) = delete;
    TestAllocator& operator=(const TestAllocator&) = delete;

    void failAt(int n);
    // Fills every new block with this byte (what a heap may leave behind);
    // a negative value leaves them as malloc gives them.
    void fillNewBlocks(int value);
    // The size asked for by the allocation that was made to fail (0: none).
    size_t failedSize() const;
    int allocations() const;
    std::function<void(const uint8_t* block, size_t size)> onRelease;
};

} // namespace omclmtest
