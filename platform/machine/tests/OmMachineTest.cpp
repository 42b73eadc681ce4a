/*
 * Runs OmMachine's queries against files written below a temporary root. The fixture gives each
 * test its own object and a helper to write files; the table tests lay out one row's files, query,
 * and compare, with the row's name in the failure message. In the tables nullptr leaves a file
 * out, whereas "" creates an empty one, a difference the UUID property reports.
 */
#include "platform/machine/OmMachine.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

// A temporary root tree with OMVPN_ROOT pointing at it.
class MachineRoot : public ::testing::Test {
protected:
    // Takes a path with its leading slash and joins it as plain text, because the / operator of
    // fs::path would drop the root before an absolute path. An existing file is overwritten.
    void write(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(root + path).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the content is written
        // out before a query reads it.
        std::ofstream(root + path, std::ios::binary) << content;
    }
    testsupport::TempRoot tempRoot{"ommachine"};
    // Declared after tempRoot because members are initialised in that order and this one calls
    // path() on it.
    const std::string root = tempRoot.path();
};

TEST_F(MachineRoot, PlatformUuidFromFirmwareThenMachineId)
{
    const struct {
        const char* name;
        const char* productUuid; // nullptr: file absent
        const char* machineId;
        const char* expected;
        bool present; // the property reports a value, be it empty
    } rows[] = {
        {"firmware uuid wins", "4c4c4544-0042-3510-8052-b4c04f4a4e32\n", "0123456789abcdef0123456789abcdef\n",
         "4C4C4544-0042-3510-8052-B4C04F4A4E32", true},
        {"machine id laid out as uuid", nullptr, "0123456789abcdef0123456789abcdef\n",
         "01234567-89AB-CDEF-0123-456789ABCDEF", true},
        {"malformed firmware uuid falls back", "not-a-uuid\n", "0123456789abcdef0123456789abcdef",
         "01234567-89AB-CDEF-0123-456789ABCDEF", true},
        {"malformed machine id", nullptr, "0123456789abcdef0123456789abcdeg\n", "", false},
        {"short machine id", nullptr, "0123456789abcdef\n", "", false},
        {"empty machine id", nullptr, "", "", false},
        {"nothing", nullptr, nullptr, "", false},
        {"empty firmware uuid, machine id stands in", "\n", "0123456789abcdef0123456789abcdef\n",
         "01234567-89AB-CDEF-0123-456789ABCDEF", true},
        {"empty firmware uuid alone is present", "", nullptr, "", true},
        {"blank firmware uuid alone is present", " \n", "", "", true},
        {"malformed firmware uuid alone is missing", "not-a-uuid\n", nullptr, "", false},
    };
    for (const auto& row : rows) {
        // Files of the row before would otherwise remain and stand in for those this row leaves
        // out.
        fs::remove_all(root + "/sys");
        fs::remove_all(root + "/etc");
        if (row.productUuid)
            write("/sys/class/dmi/id/product_uuid", row.productUuid);
        if (row.machineId)
            write("/etc/machine-id", row.machineId);
        // platformUuid gives "" both for a missing UUID and for an empty one, so these rows can
        // only be told apart through the property below.
        EXPECT_EQ(OmMachine::platformUuid(), row.expected) << row.name;
        const std::optional<std::string> property = OmMachine::platformUuidProperty();
        EXPECT_EQ(property.has_value(), row.present) << row.name;
        // "none" marks a property without a value. A blank firmware file must give "" here, and a
        // malformed one without a machine id must give "none".
        EXPECT_EQ(property.value_or("none"), row.present ? row.expected : "none") << row.name;
    }
}

TEST_F(MachineRoot, OsVersionIdFromOsRelease)
{
    const struct {
        const char* name;
        const char* etc;
        const char* usrLib;
        const char* expected;
    } rows[] = {
        {"quoted", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", nullptr, "12"},
        {"unquoted with minor", "NAME=x\nVERSION_ID=22.04\n", nullptr, "22.04"},
        {"single quotes", "VERSION_ID='3.18.4'", nullptr, "3.18.4"},
        {"fallback file", nullptr, "VERSION_ID=\"11\"\n", "11"},
        {"no version", "NAME=rolling\n", nullptr, ""},
        {"prefix is not the key", "XVERSION_ID=5\n", nullptr, ""},
    };
    for (const auto& row : rows) {
        // Both folders go, since a leftover /etc/os-release would hide the /usr/lib file that the
        // fallback row is about.
        fs::remove_all(root + "/etc");
        fs::remove_all(root + "/usr");
        if (row.etc)
            write("/etc/os-release", row.etc);
        if (row.usrLib)
            write("/usr/lib/os-release", row.usrLib);
        EXPECT_EQ(OmMachine::osVersionId(), row.expected) << row.name;
    }
}

TEST_F(MachineRoot, ProductSerialIsTrimmedAndPrintable)
{
    // No serial file has been written yet, so this covers the missing file.
    EXPECT_EQ(OmMachine::productSerial(), "");
    write("/sys/class/dmi/id/product_serial", "  C02XK1ABJGH5 \n");
    EXPECT_EQ(OmMachine::productSerial(), "C02XK1ABJGH5");
    // The literal is split after \x01 because a hex escape takes in all hex digits that follow,
    // and "C" is one: unsplit, it would be the single byte 0x1C. The four bytes are A, B, 0x01 and
    // C, and the control byte voids the whole serial.
    write("/sys/class/dmi/id/product_serial", std::string("AB\x01" "C", 4));
    EXPECT_EQ(OmMachine::productSerial(), "");
}

} // namespace

namespace {

TEST_F(MachineRoot, CpuModelNameIsTheFirstProcessorsTrimmed)
{
    // Must come before the loop, whose first row creates the file.
    EXPECT_EQ(OmMachine::cpuModelName(), "") << "no cpuinfo";
    const struct {
        const char* name;
        const char* cpuinfo;
        const char* expected;
    } rows[] = {
        {"x86", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8565U  \n", "Intel(R) Core(TM) i7-8565U"},
        {"first of several", "model name\t: AMD EPYC 7B13\n\nmodel name\t: Intel(R) Xeon\n", "AMD EPYC 7B13"},
        {"no model name", "processor\t: 0\nBogoMIPS\t: 48.00\n", ""},
        {"key must match whole", "model names\t: x\n", ""},
    };
    for (const auto& row : rows) {
        // No clean-up is needed between rows, as each one writes the file and so replaces the
        // previous content.
        write("/proc/cpuinfo", row.cpuinfo);
        EXPECT_EQ(OmMachine::cpuModelName(), row.expected) << row.name;
    }
}

} // namespace
