/*
 * Builds a (hash name digest) list in one of two ways and hashes files on the side. Computing runs
 * Init, then any number of Update calls, then Finalize, all sharing one library context that Init
 * allocates and the destructor frees. Import reads a finished list from a buffer and never creates
 * that context, so an object that was only imported refuses Update and Finalize. HashFile and
 * HashStream are static, use their own context and touch no object state.
 */
#include "clib/kora2/Hash.h"

#include <cstring>
#include <new>

namespace OMKora2 {

namespace {

struct HashName {
    const char* name;
    OmclmHashID id;
    int digestLength;
};

// Init searches these rows by id and Lookup by name. Only Lookup hands out digestLength; Init asks
// the crypto library for the size instead.
const HashName kHashNames[] = {
    {"sha1", OMCLM_HASH_SHA1, 20},
    {"sha256", OMCLM_HASH_SHA256, 32},
    {"rmd160", OMCLM_HASH_RMD160, 20},
};

const HashName* byId(OmclmHashID id)
{
    for (const HashName& row : kHashNames)
        if (row.id == id)
            return &row;
    return nullptr;
}

const unsigned kFileChunk = 32768;
const unsigned kSha256Length = 32;

} // namespace

Hash::Hash(Kora2ContextStruct* dctx)
    : Principal(dctx), digestLength_(0), hashContext_(nullptr), hashId_(static_cast<OmclmHashID>(-1)),
      digestValue_(nullptr)
{
}

// digestValue_ is not freed here: it points to an atom that Insert has already taken into the
// list.
Hash::~Hash()
{
    if (hashContext_)
        omclm_HashFree(hashContext_, nullptr);
}

// On false, id and digestLength are left untouched, so a caller gives them a start value, as
// Import does.
bool Hash::Lookup(const ByteString* name, OmclmHashID& id, int& digestLength)
{
    if (!name)
        return false;
    for (const HashName& row : kHashNames) {
        if (name->IsEqual(row.name)) {
            id = row.id;
            digestLength = row.digestLength;
            return true;
        }
    }
    return false;
}

int Hash::Init(OmclmHashID id)
{
    const HashName* row = byId(id);
    if (!row)
        return KORA2_ERR_HASH_ID;
    // A repeated Init starts over: the earlier context is freed before its pointer is overwritten,
    // or it would leak.
    if (hashContext_) {
        omclm_HashFree(hashContext_, nullptr);
        hashContext_ = nullptr;
    }
    int result = omclm_HashAlloc(&hashContext_, id, nullptr);
    if (result != 0) {
        // The destructor frees any non-null context, so a failed allocation must leave null here.
        hashContext_ = nullptr;
        return result;
    }
    OMCLMHashInfo info;
    std::memset(&info, 0, sizeof(info));
    // The library is told the structure's size before it fills it in.
    info.size = sizeof(info);
    result = omclm_HashInfo(id, &info);
    if (result != 0)
        return result;
    digestLength_ = static_cast<int>(info.digestSize);
    hashId_ = id;
    // Empties the list first; otherwise a second Init would append another "hash" and name behind
    // the old ones.
    DeleteNodes();
    result = Insert("hash", ByteString::TYPE_NONE);
    if (result == KORA2_SUCCESS)
        result = Insert(row->name, ByteString::TYPE_NONE);
    return result;
}

int Hash::Update(SExpression* expression)
{
    if (!expression)
        return KORA2_ERR_PARAM_NULL;
    if (!hashContext_)
        return KORA2_ERR_INVALID_PARAM;
    return expression->UpdateHash(hashContext_, false);
}

// Input accumulates across calls: "ab" followed by "c" gives the same digest as "abc" in one call.
int Hash::Update(const unsigned char* bytes, unsigned length)
{
    if (!hashContext_)
        return KORA2_ERR_INVALID_PARAM;
    return omclm_HashUpdate(hashContext_, bytes, length, nullptr);
}

// For sha256 this takes a 32-byte buffer, wraps the digest in an atom and extends (hash sha256) to
// (hash sha256 digest). Each step runs only while result is 0, so the first failure is the one
// returned.
int Hash::Finalize()
{
    if (!hashContext_ || digestLength_ <= 0)
        return KORA2_ERR_INVALID_PARAM;
    auto* digest = new (std::nothrow) unsigned char[static_cast<unsigned>(digestLength_)];
    if (!digest)
        return KORA2_ERR_MEM_ALLOC;
    int result = omclm_HashFinal(hashContext_, digest, nullptr);
    auto* atom = result == 0 ? new (std::nothrow) ByteString(dctx_) : nullptr;
    if (result == 0 && !atom)
        result = KORA2_ERR_MEM_ALLOC;
    if (result == 0)
        result = atom->Set(digest, static_cast<unsigned>(digestLength_), ByteString::TYPE_NONE);
    delete[] digest;
    if (result == 0)
        result = Insert(atom);
    // Until Insert succeeds the atom belongs to this method and is freed here; afterwards the list
    // owns it.
    if (result != 0) {
        if (atom)
            atom->Free();
        return result;
    }
    digestValue_ = atom;
    return KORA2_SUCCESS;
}

// Accepts, for example, (4:hash6:sha25632:...) with 32 digest bytes. Nodes read before a failure
// stay in the list, so the object is usable only when the result is success.
int Hash::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    int result = buffer->Expect("(4:hash", -1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    result = Insert("hash", ByteString::TYPE_NONE);
    if (result != KORA2_SUCCESS)
        return result;
    auto* name = new (std::nothrow) ByteString(dctx_);
    if (!name)
        return KORA2_ERR_MEM_ALLOC;
    result = name->Import(buffer);
    if (result == KORA2_SUCCESS)
        result = Insert(name);
    if (result != KORA2_SUCCESS) {
        name->Free();
        return result;
    }
    OmclmHashID id = static_cast<OmclmHashID>(-1);
    int expected = 0;
    // No Free for an unknown name: the atom is already in the list.
    if (!Lookup(name, id, expected))
        return KORA2_ERR_HASH_ID;
    auto* digest = new (std::nothrow) ByteString(dctx_);
    if (!digest)
        return KORA2_ERR_MEM_ALLOC;
    result = digest->Import(buffer);
    // The name dictates the length: "sha1" followed by 32 bytes is refused, since 20 are expected.
    if (result == KORA2_SUCCESS && digest->Length() != static_cast<unsigned>(expected))
        result = KORA2_ERR_INVALID_HASH;
    if (result == KORA2_SUCCESS)
        result = Insert(digest);
    if (result != KORA2_SUCCESS) {
        digest->Free();
        return result;
    }
    hashId_ = id;
    digestLength_ = expected;
    digestValue_ = digest;
    // The fields are already set when the closing parenthesis is checked, so they alone do not
    // prove a complete import.
    return buffer->Expect(")", 1, 0);
}

int Hash::HashFile(const wchar_t* path, unsigned char* digest, unsigned& length, Kora2ContextStruct* dctx)
{
    if (!path || !digest) {
        length = 0;
        return KORA2_ERR_INVALID_PARAM;
    }
    // A length of 0 skips the size check, and the caller then guarantees 32 bytes of room; 20 is
    // refused, 32 or more passes.
    if (length != 0 && length < kSha256Length) {
        length = 0;
        return KORA2_ERR_BUFFER_OVERFLOW;
    }
    FILE* file = OMsysutil::om_open(path, 2);
    if (!file) {
        length = 0;
        return KORA2_ERR_FILE_OPEN;
    }
    return HashStream(file, digest, length, dctx);
}

// Takes over the file: it is closed on every path, refused arguments included, so the caller must
// not close it again.
int Hash::HashStream(FILE* file, unsigned char* digest, unsigned& length, Kora2ContextStruct* /*dctx*/)
{
    if (!file || !digest || (length != 0 && length < kSha256Length)) {
        if (file)
            OMsysutil::om_close(file);
        length = 0;
        return !file || !digest ? KORA2_ERR_INVALID_PARAM : KORA2_ERR_BUFFER_OVERFLOW;
    }
    length = kSha256Length;
    OMCLMHashContextData* context = nullptr;
    int result = omclm_HashAlloc(&context, OMCLM_HASH_SHA256, nullptr);
    auto* chunk = result == 0 ? new (std::nothrow) unsigned char[kFileChunk] : nullptr;
    if (result == 0 && !chunk)
        result = KORA2_ERR_MEM_ALLOC;
    // With full reads, 70000 bytes arrive as 32768, 32768 and 4464, and the next read of 0 ends
    // the loop. An empty file leaves at once and gets the digest of no input.
    while (result == 0) {
        const size_t count = OMsysutil::om_read(file, chunk, kFileChunk);
        if (count == 0)
            break;
        result = omclm_HashUpdate(context, chunk, static_cast<unsigned>(count), nullptr);
    }
    // A read error also ends the reads: it must not pass for the end.
    if (result == 0 && std::ferror(file))
        result = KORA2_ERR_READ_FILE;
    if (result == 0)
        result = omclm_HashFinal(context, digest, nullptr);
    delete[] chunk;
    if (context)
        omclm_HashFree(context, nullptr);
    OMsysutil::om_close(file);
    if (result != 0)
        length = 0;
    return result;
}

} // namespace OMKora2
