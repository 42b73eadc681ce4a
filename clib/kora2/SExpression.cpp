// Lists: editing, the canonical and readable forms, printing and hashing.
#include "clib/kora2/SExpression.h"

#include <cstring>
#include <new>

namespace OMKora2 {

SExpression::SExpression(Kora2ContextStruct* dctx)
    : DExpression(dctx), first_(nullptr), last_(nullptr), filePath_(nullptr), storageType_(STORE_HOME)
{
}

SExpression::~SExpression()
{
    // Releases the list's reference to each element; an element that is also held elsewhere lives
    // on.
    DeleteNodes();
    delete[] filePath_;
}

int SExpression::Create(SExpression*& out, const char* name, Kora2ContextStruct* dctx)
{
    // The cast picks the ByteString overload; a bare nullptr would fit the const char* one equally
    // well and not compile.
    return Create(out, name, static_cast<ByteString*>(nullptr), dctx);
}

int SExpression::Create(SExpression*& out, const char* name, const char* value, Kora2ContextStruct* dctx)
{
    int result = Create(out, name, dctx);
    if (result == KORA2_SUCCESS && value) {
        result = out->Insert(value, ByteString::TYPE_NONE);
        if (result != KORA2_SUCCESS) {
            // A list without its value must not reach the caller, so out is null again on failure.
            out->Free();
            out = nullptr;
        }
    }
    return result;
}

// On success the list takes over the caller's reference to value. On failure value was not
// inserted, so freeing the list leaves it alone and the caller still owns it.
int SExpression::Create(SExpression*& out, const char* name, ByteString* value, Kora2ContextStruct* dctx)
{
    out = nullptr;
    auto* list = new (std::nothrow) SExpression(dctx);
    if (!list)
        return KORA2_ERR_MEM_ALLOC;
    int result = list->Insert(name, ByteString::TYPE_NONE);
    if (result == KORA2_SUCCESS && value)
        result = list->Insert(value);
    if (result != KORA2_SUCCESS) {
        list->Free();
        return result;
    }
    out = list;
    return KORA2_SUCCESS;
}

// Takes over the caller's reference without adding one. On failure the element stays with the
// caller. Putting an element in a second list needs an IncrementRefCount first, as each list frees
// what it holds.
int SExpression::Insert(DExpression* element)
{
    if (!element)
        return KORA2_ERR_PARAM_NULL;
    auto* node = new (std::nothrow) Node{nullptr, last_, element};
    if (!node)
        return KORA2_ERR_MEM_ALLOC;
    if (last_)
        last_->next = node;
    else
        first_ = node;
    last_ = node;
    return KORA2_SUCCESS;
}

int SExpression::Insert(const char* text, ByteString::BsType type)
{
    if (!text)
        return KORA2_ERR_INVALID_PARAM;
    auto* atom = new (std::nothrow) ByteString(dctx_);
    if (!atom)
        return KORA2_ERR_MEM_ALLOC;
    int result = atom->Set(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(std::strlen(text)),
                           type);
    if (result == KORA2_SUCCESS)
        result = Insert(atom);
    // Covers a failed Set as well as a failed Insert; in both cases no list holds the atom yet.
    if (result != KORA2_SUCCESS)
        atom->Free();
    return result;
}

// Finds the element by pointer, not by content, and unlinks its first occurrence. The element is
// not freed: the list's reference passes back to the caller.
int SExpression::Remove(DExpression* element)
{
    if (!element)
        return KORA2_ERR_PARAM_NULL;
    for (Node* node = first_; node; node = node->next) {
        if (node->element != element)
            continue;
        (node->prev ? node->prev->next : first_) = node->next;
        (node->next ? node->next->prev : last_) = node->prev;
        delete node;
        return KORA2_SUCCESS;
    }
    return KORA2_ERR_NOT_IN_LIST;
}

unsigned SExpression::Count() const
{
    unsigned count = 0;
    for (const Node* node = first_; node; node = node->next)
        ++count;
    return count;
}

void SExpression::DeleteNodes()
{
    Node* node = first_;
    // The list is made empty before any element is freed, so it never shows nodes that are already
    // gone.
    first_ = last_ = nullptr;
    while (node) {
        Node* next = node->next;
        node->element->Free();
        delete node;
        node = next;
    }
}

int SExpression::UpdateHash(OMCLMHashContextData* context, bool ignoreTypes)
{
    // The parentheses are hashed along with the elements, so the nesting counts: (a b) and (a (b))
    // give different input. The first non-zero code stops the walk and is returned as it is.
    int result = omclm_HashUpdate(context, "(", 1, nullptr);
    for (Node* node = first_; node && result == 0; node = node->next)
        result = node->element->UpdateHash(context, ignoreTypes);
    if (result == 0)
        result = omclm_HashUpdate(context, ")", 1, nullptr);
    return result;
}

unsigned SExpression::CanonicalLength()
{
    // Two bytes for the parentheses; canonical form has no separators. The list (3:crl) takes 2 +
    // 5 = 7.
    unsigned length = 2;
    for (Node* node = first_; node; node = node->next)
        length += node->element->CanonicalLength();
    return length;
}

unsigned SExpression::AdvancedLength()
{
    // Two parentheses and the closing NUL, plus a space before each element but the first. A
    // nested list counts its own NUL too, though the text that follows overwrites it, so the sum
    // is an upper limit rather than the exact length.
    unsigned length = 3;
    for (Node* node = first_; node; node = node->next)
        length += node->element->AdvancedLength() + (node == first_ ? 0 : 1);
    return length;
}

// pos is a cursor shared with the nested calls and is checked against size before each byte
// written here. On an error it and the buffer keep the partial output. No NUL is added.
int SExpression::Export(unsigned char* buf, unsigned& pos, unsigned size)
{
    if (!buf)
        return KORA2_ERR_INVALID_PARAM;
    if (pos >= size)
        return KORA2_ERR_BUFFER_OVERFLOW;
    buf[pos++] = '(';
    for (Node* node = first_; node; node = node->next) {
        const int result = node->element->Export(buf, pos, size);
        if (result != KORA2_SUCCESS)
            return result;
    }
    if (pos >= size)
        return KORA2_ERR_BUFFER_OVERFLOW;
    buf[pos++] = ')';
    return KORA2_SUCCESS;
}

int SExpression::ExportAdvanced(unsigned char* buf, unsigned& pos, unsigned size)
{
    if (!buf)
        return KORA2_ERR_INVALID_PARAM;
    // Asking for two bytes keeps room for a NUL behind each character written here.
    if (pos >= size || size - pos < 2)
        return KORA2_ERR_BUFFER_OVERFLOW;
    buf[pos++] = '(';
    for (Node* node = first_; node; node = node->next) {
        if (node != first_) {
            if (size - pos < 2)
                return KORA2_ERR_BUFFER_OVERFLOW;
            buf[pos++] = ' ';
        }
        const int result = node->element->ExportAdvanced(buf, pos, size);
        if (result != KORA2_SUCCESS)
            return result;
    }
    // The ")" and the NUL after it.
    if (pos >= size || size - pos < 2)
        return KORA2_ERR_BUFFER_OVERFLOW;
    buf[pos++] = ')';
    // pos stays on the NUL, so an enclosing list writes its space or parenthesis over it and only
    // the outermost NUL remains.
    buf[pos] = 0;
    return KORA2_SUCCESS;
}

int SExpression::PrintAdvanced(PrintFunction out, void* user, int depth)
{
    if (!out)
        return KORA2_ERR_INVALID_PARAM;
    // The outermost list is printed bare at depth 0 and nested ones get parentheses: (tag (a b))
    // comes out as tag (a b).
    if (depth > 0)
        out("(", 1, user);
    for (Node* node = first_; node; node = node->next) {
        if (node != first_)
            out(" ", 1, user);
        const int result = node->element->PrintAdvanced(out, user, depth + 1);
        if (result != KORA2_SUCCESS)
            return result;
    }
    if (depth > 0)
        out(")", 1, user);
    return KORA2_SUCCESS;
}

int SExpression::PrintCanonical(FILE* file)
{
    if (!file)
        return KORA2_ERR_INVALID_PARAM;
    // Each write is checked, so a full disk shows up as an error; what was already written stays
    // in the file.
    if (std::fputc('(', file) == EOF)
        return KORA2_ERR_WRITE_FILE;
    for (Node* node = first_; node; node = node->next) {
        const int result = node->element->PrintCanonical(file);
        if (result != KORA2_SUCCESS)
            return result;
    }
    return std::fputc(')', file) == EOF ? KORA2_ERR_WRITE_FILE : KORA2_SUCCESS;
}

int SExpression::Export(unsigned char*& out, unsigned& length)
{
    // out must be null on entry, which keeps an earlier buffer from being overwritten and leaked.
    // On success the caller owns the new array and releases it with delete[].
    if (out)
        return KORA2_ERR_INVALID_PARAM;
    const unsigned size = CanonicalLength();
    auto* bytes = new (std::nothrow) unsigned char[size];
    if (!bytes)
        return KORA2_ERR_MEM_ALLOC;
    unsigned pos = 0;
    int result = Export(bytes, pos, size);
    // Even an empty list writes two bytes, so one or none means the output cannot be right.
    if (result == KORA2_SUCCESS && pos <= 1)
        result = KORA2_ERR_BUFFER_OVERFLOW;
    if (result != KORA2_SUCCESS) {
        delete[] bytes;
        return result;
    }
    out = bytes;
    length = pos;
    return KORA2_SUCCESS;
}

// Gives the readable text of the list, or with a name just the part between "(name " and the last
// ")". Returns null on lack of memory, on a failed export or when the list does not begin with
// that name. The caller releases the text with delete[].
unsigned char* SExpression::ExportTag(const char* name)
{
    const unsigned size = AdvancedLength() + 1;
    auto* text = new (std::nothrow) unsigned char[size];
    if (!text)
        return nullptr;
    unsigned pos = 0;
    if (ExportAdvanced(text, pos, size) != KORA2_SUCCESS) {
        delete[] text;
        return nullptr;
    }
    if (!name)
        return text;
    const size_t n = std::strlen(name);
    const size_t total = pos;
    // The length test comes first so the reads after it stay inside the text. For the name tag,
    // "(tag)" has total 5, not above 3 + 2, and is refused because nothing follows the name.
    const bool framed = total > n + 2 && text[0] == '(' && std::memcmp(text + 1, name, n) == 0 &&
                        text[n + 1] == ' ' && text[total - 1] == ')';
    if (!framed) {
        delete[] text;
        return nullptr;
    }
    // For "(tag (a b))" total is 11 and n is 3, so 5 characters are kept, starting at offset 5:
    // "(a b)".
    const size_t inner = total - n - 3;
    // Source and target lie in the same buffer and may overlap, which memcpy does not allow.
    std::memmove(text, text + n + 2, inner);
    text[inner] = 0;
    return text;
}

wchar_t* SExpression::ExportTagW(const char* name)
{
    unsigned char* text = ExportTag(name);
    if (!text)
        return nullptr;
    // The wide text is a separate copy, so the narrow one can be deleted right after.
    wchar_t* wide = OMsysutil::om_atof_copy(reinterpret_cast<const char*>(text));
    delete[] text;
    return wide;
}

} // namespace OMKora2
