// The names an ELF object gives the loader, read from objects this build
// linked with run paths of each kind and checked against what readelf -d
// prints for them; their expansion as the loader expands them; and files
// that are no ELF object or whose tables point past their end, refused
// with a reason and read no further than the file goes.
#include "platform/elf/ElfSearchPath.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace OM::ElfSearchPath;

// An open descriptor of `path`, closed when it goes.
struct Opened {
    explicit Opened(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

bool readPath(const std::string& path, DynamicNames& names, std::string& error)
{
    Opened file(path);
    if (file.fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    return read(file.fd, names, error);
}

// What readelf -d says of the object.
DynamicNames readelfNames(const std::string& path)
{
    const auto result = testsupport::run({"readelf", "-dW", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    DynamicNames names;
    std::istringstream lines(result.out);
    const auto bracketed = [](const std::string& line) {
        const size_t open = line.find('[');
        return line.substr(open + 1, line.rfind(']') - open - 1);
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") != std::string::npos)
            names.needed.push_back(bracketed(line));
        else if (line.find("(RPATH)") != std::string::npos) {
            names.hasRpath = true;
            names.rpath = bracketed(line);
        } else if (line.find("(RUNPATH)") != std::string::npos) {
            names.hasRunpath = true;
            names.runpath = bracketed(line);
        }
    }
    return names;
}

TEST(ElfSearchPathTest, ReadsWhatReadelfReadsFromObjectsOfEachKind)
{
    struct Row {
        const char* path;
        bool rpath, runpath;
        const char* expected; // the run path the build linked in
    };
    const Row rows[] = {
        {OMTEST_RPATH_FIXTURE, true, false, "$ORIGIN/../lib:/opt/elf-fixture/lib"},
        {OMTEST_RUNPATH_FIXTURE, false, true, "${ORIGIN}/plugins:/usr/$LIB/elf-fixture:/opt/$PLATFORM"},
        {OMTEST_PLAIN_FIXTURE, false, false, ""},
        {OMTEST_STATIC_FIXTURE, false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        DynamicNames names;
        std::string error;
        ASSERT_TRUE(readPath(row.path, names, error)) << error;
        const DynamicNames reference = readelfNames(row.path);
        EXPECT_EQ(names.hasRpath, row.rpath);
        EXPECT_EQ(names.hasRunpath, row.runpath);
        EXPECT_EQ(names.hasRpath ? names.rpath : names.runpath, row.expected);
        EXPECT_EQ(names.hasRpath, reference.hasRpath);
        EXPECT_EQ(names.rpath, reference.rpath);
        EXPECT_EQ(names.hasRunpath, reference.hasRunpath);
        EXPECT_EQ(names.runpath, reference.runpath);
        EXPECT_EQ(names.needed, reference.needed);
    }
    // Each dynamically linked fixture needs the maths library and the C
    // library; the static one needs nothing.
    DynamicNames names;
    std::string error;
    ASSERT_TRUE(readPath(OMTEST_RUNPATH_FIXTURE, names, error)) << error;
    EXPECT_NE(std::find(names.needed.begin(), names.needed.end(), "libm.so.6"), names.needed.end());
    ASSERT_TRUE(readPath(OMTEST_STATIC_FIXTURE, names, error)) << error;
    if (OMTEST_STATIC_LOADS_NOTHING) {
        EXPECT_TRUE(names.needed.empty());
    }
}

TEST(ElfSearchPathTest, ExpandsTheTokensAsTheLoaderDoes)
{
    Expansion expansion;
    expansion.origin = "/opt/app/bin";
    expansion.libValues = {"lib", "lib/x86_64-linux-gnu"};
    expansion.platforms = {"x86_64"};
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {"$ORIGIN", {"/opt/app/bin"}},
        {"${ORIGIN}/../lib", {"/opt/app/bin/../lib"}},
        {"$ORIGIN/a:/usr/lib/b", {"/opt/app/bin/a", "/usr/lib/b"}},
        {"/usr/$LIB/x", {"/usr/lib/x", "/usr/lib/x86_64-linux-gnu/x"}},
        {"/p/${PLATFORM}/q", {"/p/x86_64/q"}},
        {"$ORIGIN/$LIB", {"/opt/app/bin/lib", "/opt/app/bin/lib/x86_64-linux-gnu"}},
        // A longer name is no token: it stays as written (a relative
        // folder, for the caller to refuse).
        {"$ORIGINAL/x", {"$ORIGINAL/x"}},
        {"$LIBS", {"$LIBS"}},
        {"${ORIGIN", {"${ORIGIN"}},
        // Empty elements name the working folder, as for the loader.
        {"", {""}},
        {"/a::/b", {"/a", "", "/b"}},
        {"/a:", {"/a", ""}},
        {"/a:/a", {"/a"}},
    };
    for (const auto& [path, folders] : rows)
        EXPECT_EQ(expand(path, expansion), folders) << path;

    DynamicNames names;
    names.hasRpath = true;
    names.rpath = "/r";
    names.hasRunpath = true;
    names.runpath = "$ORIGIN/../lib:/r";
    names.needed = {"libc.so.6", "/abs/libx.so", "rel/liby.so", "$ORIGIN/libz.so", "/libw.so"};
    EXPECT_EQ(searchFolders(names, expansion),
              (std::vector<std::string>{"/r", "/opt/app/bin/../lib", "/abs", "rel", "/opt/app/bin", "/"}));

    // The machine's own values: the kernel's platform among them.
    const Expansion here = expansionFor("/x");
    EXPECT_EQ(here.origin, "/x");
    EXPECT_FALSE(here.libValues.empty());
    EXPECT_FALSE(here.platforms.empty());
}

// The fixture's bytes, changed, written to a file of their own and read.
class DamagedObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bytes = testsupport::readFile(OMTEST_RUNPATH_FIXTURE);
        ASSERT_GT(m_bytes.size(), sizeof(Elf64_Ehdr));
        ASSERT_EQ(static_cast<unsigned char>(m_bytes[EI_CLASS]), ELFCLASS64);
        std::memcpy(&m_header, m_bytes.data(), sizeof m_header);
    }
    bool readBytes(const std::string& bytes, DynamicNames& names, std::string& error)
    {
        const std::string path = m_dir.file("object");
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return readPath(path, names, error);
    }
    // The offset of the first dynamic entry with `tag`.
    size_t dynamicEntry(int64_t tag) const
    {
        for (size_t i = 0; i < m_header.e_phnum; ++i) {
            Elf64_Phdr ph;
            std::memcpy(&ph, m_bytes.data() + m_header.e_phoff + i * sizeof ph, sizeof ph);
            if (ph.p_type != PT_DYNAMIC)
                continue;
            for (size_t at = ph.p_offset; at + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                std::memcpy(&entry, m_bytes.data() + at, sizeof entry);
                if (entry.d_tag == tag)
                    return at;
            }
        }
        ADD_FAILURE() << "no dynamic entry " << tag;
        return 0;
    }
    std::string withValue(int64_t tag, uint64_t value) const
    {
        std::string bytes = m_bytes;
        std::memcpy(&bytes[dynamicEntry(tag) + 8], &value, sizeof value);
        return bytes;
    }
    template <typename T>
    std::string withHeaderField(size_t offset, T value) const
    {
        std::string bytes = m_bytes;
        std::memcpy(&bytes[offset], &value, sizeof value);
        return bytes;
    }
    std::string m_bytes;
    Elf64_Ehdr m_header{};
    testsupport::TempDir m_dir{"elf-search-path"};
};

TEST_F(DamagedObjectTest, IsRefusedWithAReason)
{
    std::string script = "#!/bin/sh\n" + std::string(200, '#');
    const std::pair<const char*, std::string> rows[] = {
        {"a script", script},
        {"empty", ""},
        {"cut within its header", m_bytes.substr(0, 20)},
        {"cut within its program headers", m_bytes.substr(0, m_header.e_phoff + 10)},
        {"an unknown class", withHeaderField<unsigned char>(EI_CLASS, 7)},
        {"an unknown byte order", withHeaderField<unsigned char>(EI_DATA, 9)},
        {"program headers past its end", withHeaderField<uint64_t>(offsetof(Elf64_Ehdr, e_phoff), 1ull << 40)},
        {"program headers far past its end", withHeaderField<uint64_t>(offsetof(Elf64_Ehdr, e_phoff), ~0ull - 8)},
        {"program headers of the wrong size", withHeaderField<uint16_t>(offsetof(Elf64_Ehdr, e_phentsize), 12)},
        {"no program headers", withHeaderField<uint16_t>(offsetof(Elf64_Ehdr, e_phnum), 0)},
        {"a string table past its segments", withValue(DT_STRTAB, 1ull << 40)},
        {"a string table larger than the file", withValue(DT_STRSZ, ~0ull)},
        {"a run path beyond its string table", withValue(DT_RUNPATH, 1ull << 32)},
        {"a needed library beyond its string table", withValue(DT_NEEDED, ~0ull)},
    };
    for (const auto& [name, bytes] : rows) {
        DynamicNames names;
        std::string error;
        EXPECT_FALSE(readBytes(bytes, names, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // A string table cut to end inside the run path: the string has no end.
    {
        DynamicNames whole;
        std::string error;
        ASSERT_TRUE(readBytes(m_bytes, whole, error)) << error;
        Elf64_Dyn runpath;
        std::memcpy(&runpath, m_bytes.data() + dynamicEntry(DT_RUNPATH), sizeof runpath);
        DynamicNames names;
        EXPECT_FALSE(readBytes(withValue(DT_STRSZ, runpath.d_un.d_val + 3), names, error));
        EXPECT_NE(error.find("does not end"), std::string::npos) << error;
    }
}

TEST_F(DamagedObjectTest, EveryCutIsReadOrRefusedWithinTheFile)
{
    // However short the file, the reader stays within it (the sanitized
    // build watches every read) and never takes a cut file for whole with a
    // different run path.
    DynamicNames whole;
    std::string error;
    ASSERT_TRUE(readBytes(m_bytes, whole, error)) << error;
    const std::string path = m_dir.file("cut");
    ASSERT_TRUE(testsupport::writeFile(path, m_bytes));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    size_t read = 0;
    for (size_t size = 0; size < m_bytes.size(); size += (size < 4096 ? 1 : 97)) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        DynamicNames names;
        std::string reason;
        if (OM::ElfSearchPath::read(fd, names, reason)) {
            ++read;
            EXPECT_EQ(names.runpath, whole.runpath) << size;
            EXPECT_EQ(names.needed, whole.needed) << size;
        } else {
            EXPECT_FALSE(reason.empty()) << size;
        }
    }
    ::close(fd);
    EXPECT_LT(read, m_bytes.size());
}

} // namespace
