// The engine context, its arena and its free lists, and the keyword table.
#include "clib/kora2/ReductionEngine.h"

#include <cstring>
#include <new>

namespace OMKora2 {

namespace {

// Hands out zeroed records for the reduction and maps keywords to numbers and back. PoolTake
// reuses a record that PoolGive put back and otherwise calls ArenaAllocate, which moves an offset
// through the current block and links in a new block when the request does not fit. All state
// hangs off the context, so CreateReductionContext has to succeed first, and
// DestroyReductionContext frees everything by walking the block list. The table is indexed by the
// ReductionKeyword values, so a word and its constant must stand at the same position.
const char* const kKeywords[kKwCount] = {
    "name", "display", "c", "alpha", "a", "*", "acl", "b", "and", "binary", "crl", "cert", "canceled",
    "comment", "date", "d", "delta-crl", "issuer", "entry", "dsa-sha1", "do", "e", "ge", "g", "hash", "l",
    "k-of-n", "issuer-info", "keyholder", "md5", "le", "n", "rsa-pkcs1", "p", "numeric", "not-before",
    "not-after", "null", "one-time", "object-hash", "online", "public-key", "private-key", "prefix",
    "propagate", "range", "q", "reval", "subject", "sequence", "rsa-pkcs1-sha1", "rsa-pkcs1-md5",
    "rsa-pkcs1-sig", "sha1", "set", "signature", "sha256", "uri", "tag", "subject-info", "time", "version",
    "valid"};

void* newArray(void*, size_t bytes)
{
    // The nothrow form turns lack of memory into null, which the callers test for.
    return new (std::nothrow) unsigned char[bytes];
}

void deleteArray(void*, void* memory)
{
    // The cast restores the type used in newArray; deleting through a void pointer would be
    // undefined.
    delete[] static_cast<unsigned char*>(memory);
}

// total includes the header, which sits at the start of the same memory. With 8-byte pointers the
// header takes 24 bytes, so a block of 4096 has 4072 usable.
ReductionBlock* newBlock(ReductionArena* arena, uint32_t total)
{
    void* memory = arena->allocator.allocate(arena->allocatorContext, total);
    if (!memory)
        return nullptr;
    ReductionBlock* block = static_cast<ReductionBlock*>(memory);
    block->next = nullptr;
    block->data = static_cast<unsigned char*>(memory) + kReductionBlockHeader;
    block->usable = total - kReductionBlockHeader;
    return block;
}

} // namespace

const char* KeywordText(int32_t keyword)
{
    return keyword >= 0 && keyword < kKwCount ? kKeywords[keyword] : nullptr;
}

int32_t LookupKeyword(const unsigned char* bytes, size_t length)
{
    for (int32_t i = 0; i < kKwCount; ++i) {
        // Comparing lengths first keeps memcmp inside both texts and rules out prefixes: "ta" does
        // not match "tag". The input needs no terminator.
        if (std::strlen(kKeywords[i]) == length && std::memcmp(kKeywords[i], bytes, length) == 0)
            return i;
    }
    return kKwNone;
}

const ReductionAllocator& DefaultReductionAllocator()
{
    static const ReductionAllocator allocator = {newArray, deleteArray, nullptr};
    return allocator;
}

int CreateReductionContext(ReductionContext* context, const ReductionAllocator& allocator)
{
    if (!context || !allocator.allocate || !allocator.release)
        return kReductionCreateFailed;
    // Whatever the context held is overwritten, so a live one must be destroyed before it is
    // created again.
    std::memset(context, 0, sizeof(*context));
    void* memory = allocator.allocate(allocator.context, sizeof(ReductionArena));
    if (!memory)
        return kReductionCreateFailed;
    ReductionArena* arena = static_cast<ReductionArena*>(memory);
    std::memset(arena, 0, sizeof(*arena));
    arena->allocator = allocator;
    arena->allocatorContext = allocator.context;
    ReductionBlock* block = newBlock(arena, kReductionBlockSize);
    if (!block) {
        allocator.release(allocator.context, arena);
        return kReductionCreateFailed;
    }
    arena->first = arena->last = arena->current = block;
    context->arena = arena;
    return kReductionOk;
}

void DestroyReductionContext(ReductionContext* context)
{
    if (!context)
        return;
    ReductionArena* arena = context->arena;
    if (arena) {
        // Copied out because the allocator is stored inside the arena, which the last release call
        // frees.
        const ReductionAllocator allocator = arena->allocator;
        for (ReductionBlock* block = arena->first; block;) {
            ReductionBlock* next = block->next;
            allocator.release(arena->allocatorContext, block);
            block = next;
        }
        allocator.release(allocator.context, arena);
    }
    std::memset(context, 0, sizeof(*context));
}

void* ArenaAllocate(ReductionContext* context, uint32_t bytes)
{
    ReductionArena* arena = context ? context->arena : nullptr;
    // The limit leaves room for rounding up and for the block header, so neither addition below
    // can wrap in computing the size of a new block.
    if (!arena || bytes > UINT32_MAX - kReductionBlockHeader - 8)
        return nullptr;
    // Rounds up to a multiple of 8 to keep the next record aligned: 13 becomes 20 and then 16.
    const uint32_t size = (bytes + 7u) & ~7u;
    // An exact fit also moves on to a new block. A request too large for a standard block gets one
    // of its own size: 5000 bytes plus a 24-byte header make 5024.
    if (arena->used + size >= arena->current->usable) {
        const uint32_t total = size + kReductionBlockHeader > kReductionBlockSize ? size + kReductionBlockHeader
                                                                                 : kReductionBlockSize;
        ReductionBlock* block = newBlock(arena, total);
        if (!block)
            return nullptr;
        // Appended after the current block so that the list stays whole
        // for destruction.
        block->next = arena->current->next;
        arena->current->next = block;
        if (arena->last == arena->current)
            arena->last = block;
        // The unused rest of the previous block is given up, since allocation only ever looks at
        // the current one.
        arena->current = block;
        arena->used = 0;
    }
    void* memory = arena->current->data + arena->used;
    arena->used += size;
    return memory;
}

void* PoolTake(ReductionContext* context, ReductionPool pool, size_t size)
{
    // A record must be able to hold a PoolLink, because the free list is kept inside the records
    // themselves.
    if (!context || pool < 0 || pool >= kPoolCount || size < sizeof(PoolLink) || size > UINT32_MAX)
        return nullptr;
    void* record = context->freeLists[pool];
    // The stored record's size is not checked, so each pool must be used with one size throughout.
    if (record)
        context->freeLists[pool] = context->freeLists[pool]->next;
    else
        record = ArenaAllocate(context, static_cast<uint32_t>(size));
    if (record)
        std::memset(record, 0, size);
    return record;
}

void PoolGive(ReductionContext* context, ReductionPool pool, void* record, size_t size)
{
    if (!context || !record || pool < 0 || pool >= kPoolCount)
        return;
    // Clearing has to come before the link is written, or it would wipe the link and cut off the
    // rest of the free list.
    std::memset(record, 0, size);
    PoolLink* link = static_cast<PoolLink*>(record);
    link->next = context->freeLists[pool];
    context->freeLists[pool] = link;
}

} // namespace OMKora2
