/*
 * Gives each test a fresh crypto set-up and turns bytes into library objects and back. Set-up
 * initializes the crypto module, creates a context and hooks in a callback that copies log
 * messages into the fixture, where logged() searches them; tear-down undoes this and fails the
 * test if crypto objects are left. Input goes in through Cursor, and results come out through the
 * export and print helpers. The fixture files are generated by a script on first use and then
 * shared by the tests of the process.
 */
#include "clib/kora2/tests/Kora2TestKit.h"

#include "omclm/omclm.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <cstring>

namespace kora2test {

namespace {

void keepLine(Kora2LogLevel, const char*, int, const char*, const char* message, void* user)
{
    // The message is copied into the fixture's vector, which user points to.
    static_cast<std::vector<std::string>*>(user)->push_back(message);
}

int appendText(const char* text, unsigned long length, void* user)
{
    static_cast<std::string*>(user)->append(text, length);
    return 0;
}

} // namespace

std::string toHex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[32];
    EXPECT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA256, bytes.data(), static_cast<unsigned>(bytes.size()), digest,
                                 nullptr),
              0);
    return toHex(digest, sizeof(digest));
}

Cursor::Cursor(const std::string& bytes)
{
    // The extra byte keeps the allocation non-empty for empty input. The length given to the
    // buffer leaves it out.
    auto* copy = new unsigned char[bytes.size() + 1];
    std::memcpy(copy, bytes.data(), bytes.size());
    buffer = OMsysutil::om_buffer_wrap(copy, static_cast<int>(bytes.size()));
}

Cursor::~Cursor()
{
    OMsysutil::om_buffer_free(buffer);
}

std::string canonicalOf(OMKora2::SExpression* expression)
{
    unsigned char* bytes = nullptr;
    unsigned length = 0;
    // The replacement text cannot equal a canonical form, so a comparison in the calling test
    // fails visibly.
    if (expression->Export(bytes, length) != KORA2_SUCCESS)
        return "<export failed>";
    std::string text(reinterpret_cast<char*>(bytes), length);
    delete[] bytes;
    return text;
}

std::string printed(OMKora2::DExpression* expression, int depth)
{
    std::string text;
    expression->PrintAdvanced(appendText, &text, depth);
    return text;
}

std::string fixtureFile(const std::string& name)
{
    // Made once per test process and removed at its exit.
    static testsupport::TempDir folder;
    // As a static initializer the script runs once. A failure is remembered too, so each later
    // call reports it again.
    static const bool generated = [] {
        const testsupport::RunResult run =
            testsupport::run({"/usr/bin/python3", KORA2_FIXTURE_SCRIPT, folder.path()}, std::string());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.exitCode == 0;
    }();
    EXPECT_TRUE(generated);
    return folder.file(name);
}

std::string fixture(const std::string& name)
{
    return testsupport::readFile(fixtureFile(name));
}

bool sexpConvAccepts(const std::string& bytes)
{
    const testsupport::RunResult run = testsupport::run({"/usr/bin/sexp-conv", "-s", "canonical"}, bytes);
    // Both parts matter: a clean exit shows the text was readable, equal output that it was
    // already canonical.
    return run.exitCode == 0 && run.out == bytes;
}

void Kora2Test::SetUp()
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    // Starts as a failure, so the check below passes only if kora2_create wrote 0.
    int error = -1;
    context = kora2_create(&error);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(error, 0);
    kora2_set_log_callback(context, keepLine, &logLines);
}

void Kora2Test::TearDown()
{
    // The context goes first, so that objects it still holds are not counted as left behind.
    kora2_destroy(context);
    // Every hash context and key object made by the library was freed.
    EXPECT_EQ(omclm_CleanupAtExit(), 0) << "the library left crypto objects behind";
}

bool Kora2Test::logged(const std::string& part) const
{
    for (const std::string& line : logLines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace kora2test
