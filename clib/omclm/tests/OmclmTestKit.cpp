#include "clib/omclm/tests/OmclmTestKit.h"

#include "clib/omclm/frame/clmCpu.h"
#include "clib/omclm/frame/clmMemory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#ifndef OMCLM_VECTORS_DIR
#define OMCLM_VECTORS_DIR "/usr/lib/python3/dist-packages/cryptography_vectors"
#endif

namespace omclmtest {

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t* data, size_t len)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

std::string vectorsDir()
{
    return OMCLM_VECTORS_DIR;
}

std::vector<VectorRecord> readVectorFile(const std::string& relativePath)
{
    std::vector<VectorRecord> records;
    std::ifstream in(vectorsDir() + "/" + relativePath);
    EXPECT_TRUE(in.good()) << "missing vector file " << relativePath
                           << " (install Debian's python3-cryptography-vectors)";
    std::string line;
    std::string section;
    VectorRecord current;
    auto flush = [&] {
        if (!current.fields.empty())
            records.push_back(current);
        current = VectorRecord{};
        current.section = section;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#')
            continue;
        if (line[0] == '[') {
            flush();
            section = line;
            current.section = section;
            continue;
        }
        size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            continue;
        current.fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
    flush();
    return records;
}

namespace {

// The state behind the C allocator hooks; one test allocator at a time.
struct AllocatorState {
    std::mutex mutex;
    int counter = 0;
    int failAt = 0;
    int fill = -1;
    size_t failedSize = 0;
    TestAllocator* owner = nullptr;
};

AllocatorState& state()
{
    static AllocatorState s;
    return s;
}

constexpr size_t kHeader = 16; // keeps the block 16-byte aligned

void* hookAllocate(size_t size)
{
    int fill = -1;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        ++state().counter;
        if (state().failAt != 0 && state().counter == state().failAt) {
            state().failedSize = size;
            return nullptr;
        }
        fill = state().fill;
    }
    auto* raw = static_cast<uint8_t*>(std::malloc(size + kHeader));
    if (!raw)
        return nullptr;
    if (fill >= 0)
        std::memset(raw + kHeader, fill, size);
    std::memcpy(raw, &size, sizeof size);
    return raw + kHeader;
}

void hookRelease(void* p)
{
    uint8_t* raw = static_cast<uint8_t*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, raw, sizeof size);
    std::function<void(const uint8_t*, size_t)> observer;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().owner)
            observer = state().owner->onRelease;
    }
    if (observer)
        observer(static_cast<const uint8_t*>(p), size);
    std::free(raw);
}

// The hook is the module's allocator for the whole test process, so every
// block it releases was made by it, whichever test allocator was alive then.
struct InstallHook {
    InstallHook() { clmSetAllocator(hookAllocate, hookRelease); }
} gInstallHook;

} // namespace

CodeForm::CodeForm(bool portable) : m_previous(portable ? clmSetCpuAcceleration(0) : -1) {}

CodeForm::~CodeForm()
{
    if (m_previous >= 0)
        clmSetCpuAcceleration(m_previous);
}

TestAllocator::TestAllocator(int failAtN)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().counter = 0;
    state().failAt = failAtN;
    state().failedSize = 0;
    state().owner = this;
}

TestAllocator::~TestAllocator()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().owner = nullptr;
    state().failAt = 0;
    state().fill = -1;
}

void TestAllocator::failAt(int n)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().counter = 0;
    state().failAt = n;
    state().failedSize = 0;
}

size_t TestAllocator::failedSize() const
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().failedSize;
}

void TestAllocator::fillNewBlocks(int value)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fill = value;
}

int TestAllocator::allocations() const
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().counter;
}

} // namespace omclmtest
