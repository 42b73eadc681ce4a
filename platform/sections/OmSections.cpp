/*
 * Looks up an ELF section by name in a loaded image and returns the memory it is mapped to.
 * dl_iterate_phdr with findImage picks the image whose load segments hold the given address and
 * records its load bias, path and segments. ImageFile then reads that image's file on disk, and
 * findSectionHeader searches its section table. The section's address plus the load bias gives the
 * pointer, which is returned only when a single segment holds the whole section.
 */
#include "platform/sections/OmSections.h"

#include "platform/process/ProcFs.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Half-open range of addresses in this process: `end` is the first byte after the segment.
struct Segment {
    uintptr_t start;
    uintptr_t end;
};

// Carries the question into the dl_iterate_phdr callback and the answer out: the caller sets
// `address`, and findImage fills the rest on a match.
struct ImageInfo {
    uintptr_t address = 0;
    bool found = false;
    uintptr_t loadBias = 0;
    std::string path;
    std::vector<Segment> segments;
};

// Called for one loaded image after another until it returns non-zero. Segments are gathered in a
// local vector and moved out only on a match, so images passed over leave nothing in the result.
int findImage(struct dl_phdr_info* info, size_t, void* context)
{
    auto* image = static_cast<ImageInfo*>(context);
    std::vector<Segment> segments;
    bool contains = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        // p_memsz rather than p_filesz, so that an address in zero-filled data, which takes no
        // room in the file, still identifies its image.
        Segment segment{info->dlpi_addr + header.p_vaddr, info->dlpi_addr + header.p_vaddr + header.p_memsz};
        segments.push_back(segment);
        if (image->address >= segment.start && image->address < segment.end)
            contains = true;
    }
    if (!contains)
        return 0;
    image->found = true;
    image->loadBias = info->dlpi_addr;
    // The main program is listed without a name.
    image->path = (info->dlpi_name && info->dlpi_name[0]) ? info->dlpi_name : OM::ProcFs::ownExecutableFile();
    image->segments = std::move(segments);
    return 1;
}

// Owns the descriptor, so copying is deleted: two owners would close it twice. m_size stays 0
// unless the path opens as a regular file, and then any read of one or more bytes fails, so
// callers need no separate check for a failed open.
class ImageFile {
public:
    explicit ImageFile(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat info {};
        if (m_fd >= 0 && fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode))
            m_size = static_cast<uint64_t>(info.st_size);
    }
    ~ImageFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Reads exactly `length` bytes at `offset`; false when they are not all
    // inside the file.
    bool read(uint64_t offset, void* target, uint64_t length) const
    {
        // Written as a subtraction because offset + length could wrap. With a size of 100, an
        // offset of 90 and a length of 20, 20 > 10 is refused. Testing the offset first keeps the
        // difference from going below zero.
        if (m_fd < 0 || offset > m_size || length > m_size - offset)
            return false;
        auto* out = static_cast<char*>(target);
        // pread may deliver less than asked, so the loop goes on from where it stopped. A result
        // of 0 means the file has become shorter since its size was taken.
        while (length > 0) {
            ssize_t got = pread(m_fd, out, length, static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int m_fd;
    uint64_t m_size = 0;
};

// Finds the named section's header in the image file's section table.
bool findSectionHeader(const ImageFile& file, const char* name, ElfW(Shdr)& found)
{
    ElfW(Ehdr) header{};
    if (!file.read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return false;
    // An e_shoff of 0 means there is no section table. The entry size must match because the table
    // is read straight into an array of ElfW(Shdr).
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(ElfW(Shdr)))
        return false;

    uint64_t count = header.e_shnum;
    uint64_t namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        // Large tables keep their real count and name-table index in entry 0.
        ElfW(Shdr) first{};
        if (!file.read(header.e_shoff, &first, sizeof first))
            return false;
        if (count == 0)
            count = first.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.sh_link;
    }
    // Checked before the vector is allocated, so a corrupt count cannot demand unbounded memory,
    // and sections[namesIndex] stays in range.
    if (count == 0 || namesIndex >= count || count > (1u << 24))
        return false;

    std::vector<ElfW(Shdr)> sections(count);
    if (!file.read(header.e_shoff, sections.data(), count * sizeof(ElfW(Shdr))))
        return false;
    const ElfW(Shdr)& namesSection = sections[namesIndex];
    if (namesSection.sh_type != SHT_STRTAB || namesSection.sh_size > (64u << 20))
        return false;
    // The extra zero byte ends the last name even when the table does not, so strcmp stays inside
    // the buffer for any offset below sh_size.
    std::vector<char> names(namesSection.sh_size + 1, '\0');
    if (!file.read(namesSection.sh_offset, names.data(), namesSection.sh_size))
        return false;

    for (const ElfW(Shdr)& section : sections) {
        if (section.sh_name >= namesSection.sh_size)
            continue;
        if (std::strcmp(names.data() + section.sh_name, name) == 0) {
            found = section;
            return true;
        }
    }
    return false;
}

} // namespace

OmSections::Range OmSections::sectionInImageOf(const void* addressInImage, const char* sectionName)
{
    if (!addressInImage || !sectionName)
        return {};
    ImageInfo image;
    image.address = reinterpret_cast<uintptr_t>(addressInImage);
    dl_iterate_phdr(findImage, &image);
    if (!image.found)
        return {};

    ImageFile file(image.path);
    ElfW(Shdr) section{};
    if (!findSectionHeader(file, sectionName, section))
        return {};
    // Without SHF_ALLOC a section exists only in the file, as .comment does; SHT_NOBITS is the
    // reverse, memory without bytes in the file, as .bss.
    if (!(section.sh_flags & SHF_ALLOC) || section.sh_type == SHT_NOBITS || section.sh_size == 0)
        return {};

    // Only hand out bytes that really are mapped: a section table that points
    // elsewhere must not become a wild pointer.
    uintptr_t start = image.loadBias + section.sh_addr;
    // Unsigned sums wrap: a start below the bias shows that adding sh_addr overflowed. The second
    // test stops `end` from wrapping to a small value that would pass the segment check below.
    if (start < image.loadBias || section.sh_size > UINTPTR_MAX - start)
        return {};
    uintptr_t end = start + section.sh_size;
    for (const Segment& segment : image.segments) {
        if (start >= segment.start && end <= segment.end)
            return {reinterpret_cast<const uint8_t*>(start), static_cast<size_t>(section.sh_size)};
    }
    return {};
}
