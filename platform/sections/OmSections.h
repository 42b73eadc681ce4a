// OmSections: data that the build places into named ELF sections of a
// library or program, and the look-up of such a section at run time.
//
// The build puts a file's bytes into a section of its own with
// OM_SECTION_INCBIN (an assembler include); the section is allocated and
// read-only, so it is mapped with the image. At run time sectionInImageOf()
// finds the section by name in the image that holds a given address (the
// caller passes an address of its own code or data, so it always reads its
// own image, whichever program loaded it) by reading the image file's section
// table. A section that is absent, empty or not mapped gives an empty range;
// the image file is outside input and is bounds-checked throughout.
#pragma once

#include <cstddef>
#include <cstdint>

// Places the bytes of `file` (a string literal) into the allocated read-only
// section `section` and brackets them with the hidden symbols
// <symbol>_start and <symbol>_end. Use once per section, at namespace scope.
#define OM_SECTION_INCBIN(section, symbol, file)                                                   \
    __asm__(".pushsection " section ", \"a\", @progbits\n"                                        \
            ".balign 16\n"                                                                         \
            ".globl " symbol "_start\n"                                                            \
            ".hidden " symbol "_start\n" symbol "_start:\n"                                       \
            ".incbin \"" file "\"\n"                                                               \
            ".globl " symbol "_end\n"                                                              \
            ".hidden " symbol "_end\n" symbol "_end:\n"                                           \
            ".popsection\n")

class OmSections {
public:
    struct Range {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    // The mapped bytes of section `sectionName` of the loaded image (program
    // or shared library) that contains `addressInImage`. Empty when the
    // address belongs to no image, the name is null, or the section is
    // missing, empty, not allocated or outside the image's mapped segments.
    static Range sectionInImageOf(const void* addressInImage, const char* sectionName);
};
