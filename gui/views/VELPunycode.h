// Internationalised domain names for display: labels in the ACE form
// ("xn--" and an RFC 3492 Punycode string) turned back into UTF-8, with the
// Punycode decoder and the UTF-8 / UTF-32 converters underneath. Nothing here
// keeps state; every function may run on any thread.
//
// Code-point strings are heap arrays of int32_t with a separate count, no
// terminator; UTF-8 texts end with a NUL byte. Arrays and texts these
// functions return are freed by the caller with free(). Every function
// reports one of the VELPunycodeStatus codes and frees whatever it allocated
// when it fails; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum VELPunycodeStatus : int {
    VELPunycodeSuccess = 0,
    // Output capacity too small; the length needed has been stored.
    VELPunycodeBigOutput = 1,
    // An invalid UTF-8 sequence, or a code point above U+10FFFF or in the
    // surrogate range U+D800..U+DFFF.
    VELPunycodeBadUtf = 2,
    VELPunycodeOutOfMemory = 3,
    // Not Punycode: a non-basic code point before the last delimiter, a
    // character that is no base-36 digit, input ending inside a number, a
    // value beyond 2^31 - 1, or a decoded surrogate (U+D800..U+DFFF).
    VELPunycodeBadInput = 4,
};

class VELPunycode {
public:
    // Writes the display form of `domain` to `out`: every label starting with
    // exactly "xn--" (and longer than that) decoded, the others unchanged.
    // True when at least one label was decoded; false when none was, or when
    // one failed (logged), and then `out` is `domain` unchanged.
    static bool toUnicode(const std::string& domain, std::string& out);
};

// Decodes `input` into a new array of exactly the decoded length (null when
// that is 0, or on failure).
int punycode_decode(const int32_t* input, size_t inputLength, int32_t** output, size_t* outputLength);

// Decodes into the caller's `output` of `*outputLength` cells (null when the
// capacity is 0); on return `*outputLength` is the decoded length, also when
// it did not fit (VELPunycodeBigOutput).
int punycode_decode_into(int32_t* output, size_t* outputLength, const int32_t* input, size_t inputLength);

// The code points of the NUL-terminated UTF-8 `text` in a new array (null
// when there are none, or on failure).
int utf8_to_utf32(int32_t** output, size_t* count, const char* text);

// The UTF-8 form of `count` code points as a new NUL-terminated text.
int utf32_to_utf8(char** output, const int32_t* codePoints, size_t count);

// Decodes the sequence at `position`, of at most `remaining` bytes: stores the
// code point (unless `codePoint` is null) and the status, and returns the
// position after it, or `position` itself when the sequence is invalid.
const char* utf8_decode_char(const char* position, size_t remaining, int32_t* codePoint, int* status);
