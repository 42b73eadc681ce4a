/*
 * Turns atoms into bytes and back in three notations: the stored form with an optional type word,
 * the canonical form without one, and a readable form. Import, ParseCanonical and ParseAdvanced
 * fill data_ and length_, which the hashing, length and output methods then read. length_ alone
 * gives the size: the bytes may include NUL, an extra NUL after them is not counted, and data_ may
 * be null when length_ is 0. CanonicalLength and AdvancedLength give the room that Export and
 * ExportAdvanced need, so each pair must change together.
 */
#include "clib/kora2/ByteString.h"

#include "omclm/omclm_base64.h"

#include <cctype>
#include <cstring>
#include <new>

namespace OMKora2 {

namespace {

// The words carry their brackets and match what readTypeWord accepts. An untyped atom gives an
// empty string, so PrintCanonical needs no separate case for it.
const char* typeWord(ByteString::BsType type)
{
    switch (type) {
    case ByteString::TYPE_BIN: return "[bin]";
    case ByteString::TYPE_UTF8: return "[utf-8]";
    case ByteString::TYPE_NUM: return "[num]";
    default: return "";
    }
}

// The longest type word the stored form allows between the brackets.
const int kMaxTypeWord = 10;

int readTypeWord(OMsysutil::OmBuffer* buffer, ByteString::BsType& type)
{
    buffer->Char(true);
    char word[kMaxTypeWord + 1];
    int count = 0;
    for (;;) {
        const int byte = buffer->Char(true);
        if (byte < 0)
            return KORA2_ERR_PARSE_FILE;
        if (byte == ']')
            break;
        if (count == kMaxTypeWord)
            return KORA2_ERR_PARSE_FILE;
        word[count++] = static_cast<char>(byte);
    }
    word[count] = '\0';
    if (std::strcmp(word, "bin") == 0)
        type = ByteString::TYPE_BIN;
    else if (std::strcmp(word, "utf-8") == 0)
        type = ByteString::TYPE_UTF8;
    else if (std::strcmp(word, "num") == 0)
        type = ByteString::TYPE_NUM;
    else
        return KORA2_ERR_PARSE_FILE;
    return KORA2_SUCCESS;
}

bool printable(const unsigned char* data, unsigned length)
{
    for (unsigned i = 0; i < length; ++i)
        if (!std::isprint(data[i]))
            return false;
    return true;
}

} // namespace

ByteString::ByteString(Kora2ContextStruct* dctx) : DExpression(dctx), type_(TYPE_NONE), length_(0), data_(nullptr)
{
}

ByteString::~ByteString()
{
    Clear();
}

void ByteString::Clear()
{
    delete[] data_;
    data_ = nullptr;
    length_ = 0;
}

// For "[bin]3:abc" the type word is consumed, the digit gives value 3, the colon is matched and
// three bytes are read, with a NUL at data_[3]. The old bytes go first, so a failed import leaves
// the atom empty.
int ByteString::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_PARAM_NULL;
    Clear();
    BsType type = TYPE_NONE;
    if (buffer->Char(false) == '[') {
        const int result = readTypeWord(buffer, type);
        if (result != KORA2_SUCCESS)
            return result;
    }
    unsigned value = 0;
    int digits = 0;
    for (int byte = buffer->Char(false); byte >= '0' && byte <= '9'; byte = buffer->Char(false)) {
        // Four digits cap value at 9999, so the arithmetic cannot overflow before the 8192 limit
        // is tested: "8193:" fails there, "10000:" already here.
        if (++digits > 4)
            return KORA2_ERR_MAX_BYTE_STRING;
        value = value * 10 + static_cast<unsigned>(byte - '0');
        buffer->Char(true);
    }
    // A length prefix is never empty in the stored form.
    if (digits == 0)
        return KORA2_ERR_PARSE_FILE;
    if (value > kMaxByteString)
        return KORA2_ERR_MAX_BYTE_STRING;
    int result = buffer->Expect(":", 1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    // Room for a terminator after the bytes lets a time stamp be read as text.
    data_ = new (std::nothrow) unsigned char[value + 1];
    if (!data_)
        return KORA2_ERR_MEM_ALLOC;
    if (value > 0 && buffer->Read(data_, value, true) != static_cast<int>(value)) {
        Clear();
        return KORA2_ERR_PARSE_FILE;
    }
    data_[value] = 0;
    length_ = value;
    type_ = type;
    return KORA2_SUCCESS;
}

int ByteString::Set(const unsigned char* data, unsigned length, BsType type)
{
    if (!data || length == 0)
        return KORA2_ERR_INVALID_PARAM;
    if (length > kMaxByteString)
        return KORA2_ERR_MAX_BYTE_STRING;
    auto* copy = new (std::nothrow) unsigned char[length + 1];
    if (!copy)
        return KORA2_ERR_MEM_ALLOC;
    // Copying before Clear keeps the old content when allocation fails and lets data point into
    // this atom's own bytes.
    std::memcpy(copy, data, length);
    copy[length] = 0;
    Clear();
    data_ = copy;
    length_ = length;
    type_ = type;
    return KORA2_SUCCESS;
}

// The type plays no part. An atom holding a NUL byte never matches, since strlen stops text before
// one.
bool ByteString::IsEqual(const char* text) const
{
    if (!text)
        return false;
    const size_t count = std::strlen(text);
    return count == length_ && (count == 0 || std::memcmp(data_, text, count) == 0);
}

// Takes no type word: on "[bin]3:abc" the digit loop finds nothing and the result is
// KORA2_ERR_UNEXPECTED_CHAR. pos moves past the atom on success, but may also have moved when an
// error is returned.
int ByteString::ParseCanonical(DExpression*& out, const unsigned char* data, unsigned length, unsigned& pos,
                               Kora2ContextStruct* dctx)
{
    if (out || !data || length == 0)
        return KORA2_ERR_INVALID_PARAM;
    while (pos < length && std::isspace(data[pos]))
        ++pos;
    unsigned long long value = 0;
    int digits = 0;
    while (pos < length && data[pos] >= '0' && data[pos] <= '9') {
        value = value * 10 + (data[pos] - '0');
        ++digits;
        ++pos;
        // Past the data's own length it cannot fit; stopping here also keeps
        // the number from overflowing however many digits follow.
        if (value > length)
            return KORA2_ERR_BUFFER_OVERFLOW;
    }
    if (digits == 0)
        return pos < length ? KORA2_ERR_UNEXPECTED_CHAR : KORA2_ERR_BUFFER_OVERFLOW;
    int result = Expect(":", data, length, pos);
    if (result != KORA2_SUCCESS)
        return result;
    // The announced bytes must lie between pos and the end. For "4:abc" length is 5 and pos is 2
    // here, so 4 > 3 is refused, while "3:abc" fits exactly.
    if (value > length - pos)
        return KORA2_ERR_BUFFER_OVERFLOW;
    auto* atom = new (std::nothrow) ByteString(dctx);
    if (!atom)
        return KORA2_ERR_MEM_ALLOC;
    if (value > 0) {
        atom->data_ = new (std::nothrow) unsigned char[value + 1];
        if (!atom->data_) {
            atom->Free();
            return KORA2_ERR_MEM_ALLOC;
        }
        std::memcpy(atom->data_, data + pos, value);
        atom->data_[value] = 0;
        atom->length_ = static_cast<uint32_t>(value);
    }
    pos += static_cast<unsigned>(value);
    out = atom;
    return KORA2_SUCCESS;
}

// text must end in NUL, as no length bounds the scan. A token runs to white space or a bracket:
// "tag (x" gives "tag" and leaves pos at 3. On a bracket the atom is empty and pos stays there, so
// a calling loop must consume brackets itself.
int ByteString::ParseAdvanced(DExpression*& out, const char* text, unsigned& pos, Kora2ContextStruct* dctx)
{
    if (out || !text)
        return KORA2_ERR_INVALID_PARAM;
    while (text[pos] != '\0' && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    const unsigned start = pos;
    while (text[pos] != '\0' && text[pos] != '(' && text[pos] != ')' &&
           !std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    auto* atom = new (std::nothrow) ByteString(dctx);
    if (!atom)
        return KORA2_ERR_MEM_ALLOC;
    const unsigned count = pos - start;
    if (count > 0) {
        atom->data_ = new (std::nothrow) unsigned char[count + 1];
        if (!atom->data_) {
            atom->Free();
            return KORA2_ERR_MEM_ALLOC;
        }
        std::memcpy(atom->data_, text + start, count);
        atom->data_[count] = 0;
        atom->length_ = count;
    }
    out = atom;
    return KORA2_SUCCESS;
}

// Feeds type word, length prefix and bytes in that order, so a [bin] atom "abc" hashes as
// "[bin]3:abc", or with ignoreTypes as "3:abc", which is what Export writes. After a failing
// update the rest are skipped.
int ByteString::UpdateHash(OMCLMHashContextData* context, bool ignoreTypes)
{
    int result = 0;
    if (!ignoreTypes && type_ != TYPE_NONE) {
        const char* word = typeWord(type_);
        result = omclm_HashUpdate(context, word, static_cast<unsigned>(std::strlen(word)), nullptr);
    }
    char prefix[16];
    const int prefixLength = std::snprintf(prefix, sizeof(prefix), "%u:", length_);
    if (result == 0)
        result = omclm_HashUpdate(context, prefix, static_cast<unsigned>(prefixLength), nullptr);
    if (result == 0 && length_ > 0)
        result = omclm_HashUpdate(context, data_, length_, nullptr);
    return result;
}

unsigned ByteString::CanonicalLength()
{
    char prefix[16];
    return static_cast<unsigned>(std::snprintf(prefix, sizeof(prefix), "%u:", length_)) + length_;
}

unsigned ByteString::AdvancedLength()
{
    return length_ + 1;
}

int ByteString::Export(unsigned char* buf, unsigned& pos, unsigned size)
{
    if (!buf)
        return KORA2_ERR_INVALID_PARAM;
    char prefix[16];
    const unsigned prefixLength = static_cast<unsigned>(std::snprintf(prefix, sizeof(prefix), "%u:", length_));
    // Each subtraction is guarded by the test before it, so none can wrap. Nothing is written and
    // pos stays put when the atom does not fit.
    if (pos > size || prefixLength > size - pos || length_ > size - pos - prefixLength)
        return KORA2_ERR_BUFFER_OVERFLOW;
    std::memcpy(buf + pos, prefix, prefixLength);
    pos += prefixLength;
    if (length_ > 0)
        std::memcpy(buf + pos, data_, length_);
    pos += length_;
    return KORA2_SUCCESS;
}

int ByteString::ExportAdvanced(unsigned char* buf, unsigned& pos, unsigned size)
{
    if (!buf)
        return KORA2_ERR_INVALID_PARAM;
    // The bytes and the NUL after them must fit.
    if (pos >= size || length_ >= size - pos)
        return KORA2_ERR_BUFFER_OVERFLOW;
    if (length_ > 0)
        std::memcpy(buf + pos, data_, length_);
    // pos stops on the NUL rather than after it, so a further export at pos overwrites it and the
    // pieces join into one string.
    pos += length_;
    buf[pos] = 0;
    return KORA2_SUCCESS;
}

int ByteString::PrintAdvanced(PrintFunction out, void* user, int /*depth*/)
{
    if (!out)
        return KORA2_ERR_INVALID_PARAM;
    // A number is shown from its first byte alone, read as signed: 0xFF prints as -1. The longest
    // text, "-128", fits number with room for its NUL.
    if (type_ == TYPE_NUM) {
        char number[8];
        const int count = std::snprintf(number, sizeof(number), "%d",
                                        length_ > 0 ? static_cast<int>(static_cast<signed char>(data_[0])) : 0);
        out(number, static_cast<unsigned long>(count), user);
        return KORA2_SUCCESS;
    }
    if (type_ == TYPE_UTF8 || (type_ == TYPE_NONE && printable(data_, length_))) {
        out(data_ ? reinterpret_cast<const char*>(data_) : "", length_, user);
        return KORA2_SUCCESS;
    }
    unsigned room = 0;
    int result = omclm_GetBase64Length(length_, &room, 0, 0);
    if (result != 0)
        return result;
    char* text = new (std::nothrow) char[room + 1];
    if (!text)
        return KORA2_ERR_MEM_ALLOC;
    // With no bytes the encoder is not called, and this NUL makes the output "||".
    text[0] = '\0';
    unsigned written = room + 1;
    if (length_ > 0)
        result = omclm_EncodeBase64(data_, length_, text, &written, 0, 0);
    if (result == 0) {
        out("|", 1, user);
        out(text, std::strlen(text), user);
        out("|", 1, user);
    }
    delete[] text;
    return result;
}

// Unlike Export, this writes the type word too, giving the form that Import reads back.
int ByteString::PrintCanonical(FILE* file)
{
    if (!file)
        return KORA2_ERR_PARAM_NULL;
    const char* word = typeWord(type_);
    const size_t wordLength = std::strlen(word);
    if (wordLength > 0 && std::fwrite(word, 1, wordLength, file) != wordLength)
        return KORA2_ERR_WRITE_FILE;
    if (std::fprintf(file, "%u:", length_) < 0)
        return KORA2_ERR_WRITE_FILE;
    if (length_ > 0 && std::fwrite(data_, 1, length_, file) != length_)
        return KORA2_ERR_WRITE_FILE;
    return KORA2_SUCCESS;
}

wchar_t* ByteString::ToString()
{
    const char* text = data_ ? reinterpret_cast<const char*>(data_) : "";
    return OMsysutil::om_atof_copy_n(text, static_cast<int>(length_));
}

// out is set only on success, which lets callers such as ParseFile test it for null when cleaning
// up. Free is used on failure because ByteString's destructor is protected.
int readAtom(OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx, ByteString*& out)
{
    auto* atom = new (std::nothrow) ByteString(dctx);
    if (!atom)
        return KORA2_ERR_MEM_ALLOC;
    const int result = atom->Import(buffer);
    if (result != KORA2_SUCCESS) {
        atom->Free();
        return result;
    }
    out = atom;
    return KORA2_SUCCESS;
}

} // namespace OMKora2
