/*
 * Checks the device identifier and the hardware value against results computed separately in
 * python3. The fixture writes a receiver script into a scratch directory, and receive() runs it on
 * an identifier and compares the unscrambled bytes with the expected ones. Sources are mostly
 * lambdas that count their calls, so the tests also show which answers are kept and which are
 * asked for again. The tests need /usr/bin/python3 on the host.
 */
#include "engine/core/VELDeviceInfoProvider.h"
#include "common/tests/KeysTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// A receiver of the identifier, written independently in python3: it removes
// the scrambling with the key in front and rebuilds the expected 38 bytes
// from the device text with the shared constants.
const char kReceiver[] = R"(
import sys, hashlib
ident, text, kind, s1, s2, s3 = sys.argv[1], sys.argv[2], int(sys.argv[3]), *map(int, sys.argv[4:7])
raw = bytes.fromhex(ident)
key, body = raw[:8], raw[8:]
plain = bytes(b ^ ((key[7 - i % 8] + 0x5B) & 0xff) for i, b in enumerate(body))
expected = bytes([kind, 0xA5, 0x3C]) + hashlib.sha256((text + 'MwuvNk6yfkT60kGqiNwlUdtD').encode()).digest() \
    + bytes([1, s3, s2 if s1 else 0])
print(plain.hex(), expected.hex())
)";

class DeviceInfoProviderTest : public ::testing::Test {
protected:
    // The scratch directory belongs to the fixture, and gtest builds a new fixture for each test,
    // so each one writes its own script.
    void SetUp() override { keystest::writeFile(dir.path() / "receiver.py", kReceiver); }

    // Checks `identifier` with the receiver; returns its unscrambled bytes as hex.
    std::string receive(const std::string& identifier, const std::string& text, int kind, int s1, int s2, int s3)
    {
        // The argument order must match the script's sys.argv: identifier, text, kind, then the
        // three status bytes. The text stands in plain double quotes, so it must hold nothing the
        // shell would expand.
        const auto result = keystest::run("/usr/bin/python3 " + dir.file("receiver.py") + " " + identifier + " \"" + text
                                              + "\" " + std::to_string(kind) + " " + std::to_string(s1) + " "
                                              + std::to_string(s2) + " " + std::to_string(s3),
                                          true);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const size_t blank = result.output.find(' ');
        const std::string plain = result.output.substr(0, blank);
        // The script prints "plain expected" and a newline, which stays on the second part; hence
        // the newline added to plain below. Output without a blank leaves expected empty, so the
        // comparison fails instead of passing by accident.
        const std::string expected = blank == std::string::npos ? "" : result.output.substr(blank + 1);
        EXPECT_EQ(plain + "\n", expected);
        return plain;
    }
    keystest::ScratchDir dir;
};

TEST_F(DeviceInfoProviderTest, IdentifiersDifferButCarryTheSameBytes)
{
    struct Row {
        const char* name;
        uint8_t s1, s2, s3;
    };
    // The last three bytes show the effect of a row. The receiver expects 1, s3 and then s2 only
    // if s1 is set: 0,0,0 gives 1,0,0, then 1,1,1 gives 1,1,1, and 0,1,1 gives 1,1,0.
    const Row rows[] = {
        {"before the agent starts", 0, 0, 0},
        {"after the agent starts", 1, 1, 1},
        {"s2 only counts with s1", 0, 1, 1},
    };
    int sourceCalls = 0;
    VELDeviceInfoProvider provider([&] {
        ++sourceCalls;
        return std::string("0F3A2B1C-1111-2222-3333-444455556666");
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        provider.setStatusBytes(row.s1, row.s2, row.s3);
        const std::string first = provider.getDeviceId();
        const std::string second = provider.getDeviceId();
        // The scrambling depends only on the key in front, so equal content with different text
        // means that the key changed between the calls.
        EXPECT_NE(first, second);
        for (const std::string& id : {first, second}) {
            // 46 bytes in hex: 8 of key and 38 of content, which are 3 leading bytes, a 32-byte
            // SHA-256 hash and 3 status bytes.
            EXPECT_EQ(id.size(), 92u);
            for (char c : id)
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)));
        }
        const std::string plain = receive(first, "0F3A2B1C-1111-2222-3333-444455556666", 1, row.s1, row.s2, row.s3);
        EXPECT_EQ(receive(second, "0F3A2B1C-1111-2222-3333-444455556666", 1, row.s1, row.s2, row.s3), plain);
    }
    // The volume text is read once and kept.
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(provider.volumeText(), "0F3A2B1C-1111-2222-3333-444455556666");
}

TEST_F(DeviceInfoProviderTest, UnreadableVolumeGivesThePlaceholderAndIsAskedAgain)
{
    int sourceCalls = 0;
    std::string uuid;
    VELDeviceInfoProvider provider([&] {
        ++sourceCalls;
        return uuid;
    });
    receive(provider.getDeviceId(), "nodisk", 0, 0, 0, 0);
    receive(provider.getDeviceId(), "nodisk", 0, 0, 0, 0);
    // One source call per identifier: an empty answer is not kept, so a volume that becomes
    // readable later is still found.
    EXPECT_EQ(sourceCalls, 2);
    EXPECT_TRUE(provider.volumeText().empty());
    // The lambda reads uuid by reference, so the same provider now gets a real answer and moves
    // from kind 0 to kind 1.
    uuid = "ABCD";
    receive(provider.getDeviceId(), "ABCD", 1, 0, 0, 0);
    EXPECT_EQ(sourceCalls, 3);
}

TEST_F(DeviceInfoProviderTest, SerialIdentifierUsesItsKind)
{
    VELDeviceInfoProvider provider([] { return std::string(); });
    provider.setStatusBytes(1, 1, 1);
    // The volume source is empty, yet the result carries kind 3 and the serial's hash: the text
    // and kind come from the arguments, not from the source.
    receive(provider.makeDeviceId("C02XL0ABCDEF", VELDeviceInfoProvider::kSerialKind), "C02XL0ABCDEF", 3, 1, 1, 1);
}

TEST_F(DeviceInfoProviderTest, DefaultSourceReadsTheHostIdentifierBelowTheRootPrefix)
{
    std::filesystem::create_directories(dir.path() / "etc");
    keystest::writeFile(dir.path() / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    // Set before the provider exists and removed right after the identifier is made, so later
    // tests in this process do not read below the scratch directory. The last argument replaces a
    // value already set.
    setenv("OMVPN_ROOT", dir.path().c_str(), 1);
    VELDeviceInfoProvider provider;
    const std::string id = provider.getDeviceId();
    unsetenv("OMVPN_ROOT");
    // The file's 32 lower-case digits come back without the newline, in upper case and grouped
    // 8-4-4-4-12.
    EXPECT_EQ(provider.volumeText(), "01234567-89AB-CDEF-0123-456789ABCDEF");
    receive(id, "01234567-89AB-CDEF-0123-456789ABCDEF", 1, 0, 0, 0);
}

// The hardware value: the serial number where the host gives one, else the
// host's UUID (both kept as the source), else a placeholder that is not kept.
// The hash is checked against python3's hashlib.
TEST_F(DeviceInfoProviderTest, HardwareValueHashesTheSerialElseTheHostUuidElseAPlaceholder)
{
    struct Row {
        const char* name;
        std::string serial, uuid;
        std::string hashedText;
        int kind;
        bool kept;
    };
    const Row rows[] = {
        {"serial number", "C02XL0ABCDEF", "0F3A2B1C-1111-2222-3333-444455556666", "C02XL0ABCDEF", 3, true},
        {"host uuid", "", "0F3A2B1C-1111-2222-3333-444455556666", "0F3A2B1C-1111-2222-3333-444455556666", 1, true},
        {"neither", "", "", "b0b1b2", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int serialCalls = 0;
        VELDeviceInfoProvider provider([&] { return row.uuid; },
                                       [&] {
                                           ++serialCalls;
                                           return row.serial;
                                       });
        const std::string value = provider.getHardwareValue();
        // Here the kind byte is hashed in front of the text, whereas the device identifier carries
        // its kind outside the hash. So the same UUID gives different hashes in the two values.
        const auto expected = keystest::run("/usr/bin/python3 -c \"import hashlib,sys; print(hashlib.sha256(bytes([" +
                                                std::to_string(row.kind) + "]) + sys.argv[1].encode() + "
                                                "b'MwuvNk6yfkT60kGqiNwlUdtD').hexdigest())\" \"" + row.hashedText + "\"",
                                            true);
        EXPECT_EQ(value + "\n", expected.output);
        EXPECT_EQ(provider.serialText(), row.kept ? row.hashedText : std::string());
        // A kept source is used again without asking the host.
        EXPECT_EQ(provider.getHardwareValue(), value);
        // Two values were requested: a kept source is asked once, the placeholder case both times.
        EXPECT_EQ(serialCalls, row.kept ? 1 : 2);
    }
}

} // namespace
