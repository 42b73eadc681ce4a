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
#include <optional>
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

// While it lives, a portable form keeps the module on its portable code (no
// SHA, AES or wide multiply-add instructions, whatever the processor has);
// the other form changes nothing. It restores the setting it found.
class CodeForm {
public:
    explicit CodeForm(bool portable);
    ~CodeForm();
    CodeForm(const CodeForm&) = delete;
    CodeForm& operator=(const CodeForm&) = delete;

private:
    int m_previous;
};

// Each test starts with an operational module and ends with a cleanup that
// must return 0: an object the test (or the module) forgot gives 1018. A
// test that sets m_form before SetUp runs the power-up self-tests and itself
// in that form.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(omclm_InitializeModule(1, 1), 0); }
    void TearDown() override { EXPECT_EQ(omclm_CleanupAtExit(), 0) << "objects were left registered"; }
    std::optional<CodeForm> m_form;
};

// A parameterised module test whose rows carry `portable`.
template <class Row>
class ModuleTestInForm : public ModuleTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        m_form.emplace(this->GetParam().portable);
        ModuleTest::SetUp();
    }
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
