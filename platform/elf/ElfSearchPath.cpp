/*
 * Turns the bytes of an ELF object into a list of folders in two independent stages. Parsing
 * narrows step by step: each header is checked before the table it points to is read, and strings
 * are fetched last, once the string table has been located in the file. Expansion works on text
 * alone, with token values that the caller gets from expansionFor() and passes in beside the
 * parsed names. Nothing is kept between calls, and failures come back as false with a reason in
 * the caller's string.
 */
#include "platform/elf/ElfSearchPath.h"

#include <elf.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace OM {
namespace ElfSearchPath {
namespace {

// Limits of what is read, far above any real object's.
constexpr uint64_t kMaxProgramHeaders = 4096;
// The byte limits cap what one corrupt size field can make the reader allocate: 1 MiB of dynamic
// entries, and 64 KiB for a single string with its ending NUL.
constexpr uint64_t kMaxDynamicBytes = 1u << 20;
constexpr uint64_t kMaxStringBytes = 1u << 16;
constexpr size_t kMaxNeeded = 4096;

// A file's bytes read with pread, never past its end.
class File {
public:
    // Borrows the descriptor: the caller keeps it open during the reads and closes it afterwards.
    // The size is fixed here, so later growth of the file goes unnoticed.
    File(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    bool read(uint64_t offset, uint64_t length, std::vector<unsigned char>& out, std::string& error) const
    {
        // The first test keeps the subtraction from wrapping, and subtracting instead of adding
        // keeps a huge length from wrapping past the check. With a size of 100 and an offset of
        // 90, a length of 10 passes and 11 is refused. The allocation below is therefore never
        // larger than the file.
        if (offset > m_size || length > m_size - offset) {
            error = "a table lies beyond the end of the file";
            return false;
        }
        out.assign(length, 0);
        uint64_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(m_fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero bytes means the file shrank after its size was taken. Stopping here avoids an
            // endless loop and keeps the zero filling from passing for file content.
            if (got <= 0) {
                error = got < 0 ? std::string("cannot read: ") + std::strerror(errno) : "the file ended early";
                return false;
            }
            done += static_cast<uint64_t>(got);
        }
        return true;
    }
    uint64_t size() const { return m_size; }

private:
    int m_fd;
    uint64_t m_size;
};

// Fields in the object's own byte order and class.
struct Layout {
    bool wide = true;   // ELFCLASS64
    bool little = true; // ELFDATA2LSB

    // Builds the value from its most significant byte down, whatever the byte order of the machine
    // running this. The bytes 01 02 give 0x0201 when little-endian, since index 1 is taken first,
    // and 0x0102 when big-endian. Nothing checks the range here: callers pass offsets inside a
    // buffer already read in full, and at most 8 bytes.
    uint64_t number(const unsigned char* at, size_t bytes) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            const size_t index = little ? bytes - 1 - i : i;
            value = (value << 8) | at[index];
        }
        return value;
    }
    uint64_t half(const std::vector<unsigned char>& b, size_t at) const { return number(&b[at], 2); }
    uint64_t word(const std::vector<unsigned char>& b, size_t at) const { return number(&b[at], 4); }
    // An address, offset or size: 8 bytes in a 64-bit object, 4 in a 32-bit one.
    uint64_t addr(const std::vector<unsigned char>& b, size_t at) const { return number(&b[at], wide ? 8 : 4); }
};

// The program header fields needed to map addresses. Only the size in the file is kept, because
// memory beyond it has no bytes that could be read.
struct Segment {
    uint64_t type, offset, vaddr, filesz;
};

// The file offset of `address` through the loadable segment that holds
// `length` bytes from it in the file.
bool fileOffsetOf(const std::vector<Segment>& segments, uint64_t address, uint64_t length, uint64_t& offset)
{
    for (const Segment& s : segments) {
        if (s.type != PT_LOAD || address < s.vaddr)
            continue;
        // For a segment at address 0x401000, file offset 0x1000 and file size 0x500, address
        // 0x401200 lies 0x200 in. That leaves 0x300 bytes, so a length of 0x100 fits and the
        // result is 0x1200. The whole range must fit in one segment; it is never pieced together
        // from two.
        const uint64_t into = address - s.vaddr;
        if (into < s.filesz && length <= s.filesz - into) {
            offset = s.offset + into;
            return true;
        }
    }
    return false;
}

// The NUL-ended string at `index` of the string table.
bool stringAt(const File& file, uint64_t table, uint64_t tableSize, uint64_t index, std::string& out,
              std::string& error)
{
    if (index >= tableSize) {
        error = "a dynamic entry names a string beyond its table";
        return false;
    }
    // The string's length isn't known yet, so everything up to the table's end or the limit is
    // read and then searched for the NUL. Index 90 in a table of 100 bytes reads 10 bytes. The
    // check above guarantees at least one.
    const uint64_t length = std::min(tableSize - index, kMaxStringBytes);
    std::vector<unsigned char> bytes;
    if (!file.read(table + index, length, bytes, error))
        return false;
    const auto end = std::find(bytes.begin(), bytes.end(), '\0');
    if (end == bytes.end()) {
        error = "a string of the dynamic table does not end within its bounds";
        return false;
    }
    out.assign(bytes.begin(), end);
    return true;
}

} // namespace

bool read(int fd, DynamicNames& names, std::string& error)
{
    // Clears results of an earlier call, so a reused object can't mix two files. A later failure
    // may leave the names partly filled; they count only when this returns true.
    names = DynamicNames{};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::string("cannot look at the file: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    const File file(fd, static_cast<uint64_t>(info.st_size));
    std::vector<unsigned char> header;
    // Only the identification bytes are read at first, because they decide the class, and with it
    // how long the full header is.
    if (file.size() < EI_NIDENT || !file.read(0, EI_NIDENT, header, error)
        || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return false;
    }
    Layout layout;
    if (header[EI_CLASS] != ELFCLASS32 && header[EI_CLASS] != ELFCLASS64) {
        error = "an ELF file of unknown class";
        return false;
    }
    if (header[EI_DATA] != ELFDATA2LSB && header[EI_DATA] != ELFDATA2MSB) {
        error = "an ELF file of unknown byte order";
        return false;
    }
    layout.wide = header[EI_CLASS] == ELFCLASS64;
    layout.little = header[EI_DATA] == ELFDATA2LSB;
    const size_t headerSize = layout.wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (!file.read(0, headerSize, header, error)) {
        error = "the ELF header is cut short";
        return false;
    }
    // Field offsets differ by class because addresses and offsets take 8 bytes in one and 4 in the
    // other, which shifts what follows them.
    const uint64_t phoff = layout.addr(header, layout.wide ? 32 : 28);
    const uint64_t phentsize = layout.half(header, layout.wide ? 54 : 42);
    const uint64_t phnum = layout.half(header, layout.wide ? 56 : 44);
    const uint64_t entrySize = layout.wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    if (phnum == 0) {
        error = "the ELF file has no program headers";
        return false;
    }
    if (phnum > kMaxProgramHeaders || phnum == PN_XNUM) {
        error = "the ELF file has too many program headers";
        return false;
    }
    // The loop below steps by the structure's size and uses fixed field offsets, so a table with
    // any other stride would be misread.
    if (phentsize != entrySize) {
        error = "the ELF file's program headers have an unexpected size";
        return false;
    }
    std::vector<unsigned char> table;
    if (!file.read(phoff, phnum * entrySize, table, error)) {
        error = "the program headers lie beyond the end of the file";
        return false;
    }
    std::vector<Segment> segments;
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t at = static_cast<size_t>(i * entrySize);
        Segment s{};
        s.type = layout.word(table, at);
        // The 64-bit entry has its flags directly after the type, so the file offset starts at 8;
        // the 32-bit entry keeps its flags later, and the offset starts at 4.
        s.offset = layout.addr(table, at + (layout.wide ? 8 : 4));
        s.vaddr = layout.addr(table, at + (layout.wide ? 16 : 8));
        s.filesz = layout.addr(table, at + (layout.wide ? 32 : 16));
        segments.push_back(s);
    }
    const auto dynamicSegment =
        std::find_if(segments.begin(), segments.end(), [](const Segment& s) { return s.type == PT_DYNAMIC; });
    if (dynamicSegment == segments.end())
        return true; // linked statically: it loads nothing
    if (dynamicSegment->filesz > kMaxDynamicBytes) {
        error = "the dynamic segment is too large";
        return false;
    }
    std::vector<unsigned char> dynamic;
    if (!file.read(dynamicSegment->offset, dynamicSegment->filesz, dynamic, error)) {
        error = "the dynamic segment lies beyond the end of the file";
        return false;
    }
    const size_t dynSize = layout.wide ? sizeof(Elf64_Dyn) : sizeof(Elf32_Dyn);
    const size_t valueAt = layout.wide ? 8 : 4;
    uint64_t strtab = 0, strsz = 0;
    bool haveStrtab = false, haveStrsz = false;
    // String positions are only collected in the loop, since the entry that names the string table
    // may come after those that refer to it.
    std::vector<uint64_t> needed;
    uint64_t rpath = 0, runpath = 0;
    // Stops at the last complete entry: 40 bytes with 16-byte entries are read at 0 and 16, and
    // the remaining 8 are ignored. If a tag repeats, the last value wins, except that needed
    // libraries add up.
    for (size_t at = 0; at + dynSize <= dynamic.size(); at += dynSize) {
        const uint64_t tag = layout.addr(dynamic, at);
        const uint64_t value = layout.addr(dynamic, at + valueAt);
        if (tag == DT_NULL)
            break;
        switch (tag) {
        case DT_STRTAB:
            strtab = value;
            haveStrtab = true;
            break;
        case DT_STRSZ:
            strsz = value;
            haveStrsz = true;
            break;
        case DT_NEEDED:
            if (needed.size() >= kMaxNeeded) {
                error = "the dynamic segment names too many libraries";
                return false;
            }
            needed.push_back(value);
            break;
        case DT_RPATH:
            rpath = value;
            names.hasRpath = true;
            break;
        case DT_RUNPATH:
            runpath = value;
            names.hasRunpath = true;
            break;
        default:
            break;
        }
    }
    // With no string to look up, a missing string table is no error.
    if (needed.empty() && !names.hasRpath && !names.hasRunpath)
        return true;
    if (!haveStrtab || !haveStrsz) {
        error = "the dynamic segment names no string table";
        return false;
    }
    // The table is given as a memory address, while reads need a file offset. Its full size must
    // be backed by file bytes, not just its start.
    uint64_t tableOffset = 0;
    if (!fileOffsetOf(segments, strtab, strsz, tableOffset)) {
        error = "the dynamic string table lies outside the file's loaded segments";
        return false;
    }
    if (names.hasRpath && !stringAt(file, tableOffset, strsz, rpath, names.rpath, error))
        return false;
    if (names.hasRunpath && !stringAt(file, tableOffset, strsz, runpath, names.runpath, error))
        return false;
    for (const uint64_t index : needed) {
        std::string name;
        if (!stringAt(file, tableOffset, strsz, index, name, error))
            return false;
        names.needed.push_back(name);
    }
    return true;
}

Expansion expansionFor(const std::string& origin)
{
    Expansion expansion;
    expansion.origin = origin;
    // Where the loader's libraries live ($LIB): Debian's multiarch folder,
    // and the names other builds of the loader use.
    expansion.libValues = {"lib", "lib64", "lib32", "libx32"};
#if defined(__x86_64__)
    expansion.libValues.push_back("lib/x86_64-linux-gnu");
    expansion.platforms = {"x86_64", "haswell", "xeon_phi"};
#elif defined(__aarch64__)
    expansion.libValues.push_back("lib/aarch64-linux-gnu");
    expansion.platforms = {"aarch64"};
#elif defined(__i386__)
    expansion.libValues.push_back("lib/i386-linux-gnu");
    expansion.platforms = {"i386", "i486", "i586", "i686"};
#endif
    // The platform the kernel names to this process.
    if (const char* platform = reinterpret_cast<const char*>(::getauxval(AT_PLATFORM)))
        expansion.platforms.emplace_back(platform);
    // The kernel's name is often one already listed, and unique() drops only neighbouring repeats,
    // so the sort must come first.
    std::sort(expansion.platforms.begin(), expansion.platforms.end());
    expansion.platforms.erase(std::unique(expansion.platforms.begin(), expansion.platforms.end()),
                              expansion.platforms.end());
    return expansion;
}

namespace {

// The length of the dynamic string token `name` at `at` ($NAME or
// ${NAME}), 0 when it is not there. As the loader reads it, $NAME ends
// where a character that may not be in a name follows.
size_t tokenAt(const std::string& text, size_t at, const std::string& name)
{
    // Callers pass a position inside the text. Each later comparison starts at most at the text's
    // end, which compare() accepts, because the character before it has already matched.
    if (text.compare(at, 1, "$") != 0)
        return 0;
    // The braced form needs no check of what follows, as the brace ends the name. For LIB the
    // result is 6 with braces and 4 without; an unclosed brace gives 0 and the text stays literal.
    if (text.compare(at + 1, 1, "{") == 0)
        return text.compare(at + 2, name.size() + 1, name + "}") == 0 ? name.size() + 3 : 0;
    if (text.compare(at + 1, name.size(), name) != 0)
        return 0;
    const size_t after = at + 1 + name.size();
    if (after < text.size()) {
        const char c = text[after];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            return 0;
    }
    return name.size() + 1;
}

// Every expansion of one element.
std::vector<std::string> expandElement(const std::string& element, const Expansion& expansion)
{
    // Holds every partial result so far. It starts with one empty string, not as an empty list,
    // because each step extends what is already there.
    std::vector<std::string> done{""};
    size_t at = 0;
    while (at < element.size()) {
        const std::pair<const char*, std::vector<std::string>> tokens[] = {
            {"ORIGIN", {expansion.origin}}, {"LIB", expansion.libValues}, {"PLATFORM", expansion.platforms}};
        bool matched = false;
        for (const auto& [name, values] : tokens) {
            const size_t length = tokenAt(element, at, name);
            if (length == 0)
                continue;
            // Each partial result is combined with each value, so an element with two $LIB values
            // and three platforms yields six strings. A token with no values leaves none at all.
            // Inserted values are not scanned again, so a '$' within the origin stays as it is.
            std::vector<std::string> next;
            for (const std::string& before : done)
                for (const std::string& value : values)
                    next.push_back(before + value);
            done.swap(next);
            at += length;
            matched = true;
            break;
        }
        if (!matched) {
            for (std::string& before : done)
                before += element[at];
            ++at;
        }
    }
    return done;
}

// Compares exact text and keeps the first position, so search order survives, while "/a" and "/a/"
// count as two folders.
void addOnce(std::vector<std::string>& folders, const std::string& folder)
{
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
}

} // namespace

std::vector<std::string> expand(const std::string& path, const Expansion& expansion)
{
    std::vector<std::string> folders;
    size_t at = 0;
    while (true) {
        // Splitting comes before expansion, so a ':' inside the origin does not cut a folder in
        // two. For "/a:" the first element ends at 2 and the next starts at 3, the end of the
        // text, which gives the empty last element.
        const size_t end = std::min(path.find(':', at), path.size());
        for (const std::string& folder : expandElement(path.substr(at, end - at), expansion))
            addOnce(folders, folder);
        if (end >= path.size())
            break;
        at = end + 1;
    }
    return folders;
}

std::vector<std::string> searchFolders(const DynamicNames& names, const Expansion& expansion)
{
    std::vector<std::string> folders;
    // The flag matters even when the text is empty: expanding an empty path yields one empty
    // element, the working folder, so an absent run path must be skipped rather than expanded.
    if (names.hasRpath)
        for (const std::string& folder : expand(names.rpath, expansion))
            addOnce(folders, folder);
    if (names.hasRunpath)
        for (const std::string& folder : expand(names.runpath, expansion))
            addOnce(folders, folder);
    // A needed name with a '/' is loaded as that path, from the working
    // folder when relative, its tokens expanded as in a run path.
    for (const std::string& name : names.needed) {
        if (name.find('/') == std::string::npos)
            continue;
        for (const std::string& path : expandElement(name, expansion)) {
            // A slash is certain to be found, since tokens contain none and expansion keeps the
            // one seen above. For "/libw.so" it is at 0, where the cut would leave an empty string
            // and so mean the working folder instead of the root.
            const size_t slash = path.rfind('/');
            addOnce(folders, slash == 0 ? std::string("/") : path.substr(0, slash));
        }
    }
    return folders;
}

} // namespace ElfSearchPath
} // namespace OM
