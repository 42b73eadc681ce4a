/*
 * Reads a revocation list from a buffer into two lists of items and offers it again as one
 * S-expression. Import hands each section to ImportList, which calls ImportItem for every item,
 * and BuildSExpression then assembles the nodes from the two finished lists. Both lists are
 * referenced by their field and by the nodes, so each side releases its own share. ItemHash and
 * ItemTime pick an item apart for the revocation search. The authority tag is no part of the
 * imported text; it is set from outside.
 */
#include "clib/kora2/Crl.h"

#include <new>

namespace OMKora2 {

namespace {

// Setting the pointer to null keeps a field from being freed twice, and lets BuildSExpression
// notice a list that was never read.
void release(SExpression*& list)
{
    if (list)
        list->Free();
    list = nullptr;
}

// The n-th element (0 = the name) of an (item hash time) list.
DExpression* itemPart(DExpression* item, int n)
{
    if (!item || !item->IsList())
        return nullptr;
    const SExpression::Node* node = static_cast<SExpression*>(item)->FirstNode();
    // Counts from the name: in (item hash time), 1 gives the hash and 2 the time. A list that is
    // too short ends the loop with a null node.
    for (int i = 0; node && i < n; ++i)
        node = node->next;
    return node ? node->element : nullptr;
}

} // namespace

Crl::Crl(Kora2ContextStruct* dctx)
    : SExpression(dctx), revokedCerts_(nullptr), revokedKeys_(nullptr), authorityTag_(nullptr)
{
    storageType_ = STORE_NONE;
}

Crl::~Crl()
{
    release(revokedCerts_);
    release(revokedKeys_);
    release(authorityTag_);
}

void Crl::SetAuthorityTag(SExpression* tag)
{
    // The first tag stays: later calls, and calls with null, change nothing.
    if (authorityTag_ || !tag)
        return;
    tag->IncrementRefCount();
    authorityTag_ = tag;
}

Hash* Crl::ItemHash(DExpression* item)
{
    DExpression* part = itemPart(item, 1);
    // The IsHash test guards the cast, so an item with some other list in this place gives null.
    return part && part->IsList() && static_cast<SExpression*>(part)->IsHash() ? static_cast<Hash*>(part) : nullptr;
}

TimeStamp* Crl::ItemTime(DExpression* item)
{
    // Only ImportItem builds items, with a TimeStamp in this place.
    DExpression* part = itemPart(item, 2);
    return part && !part->IsList() ? static_cast<TimeStamp*>(part) : nullptr;
}

int Crl::Import(OMsysutil::OmBuffer* buffer)
{
    if (!buffer)
        return KORA2_ERR_INVALID_PARAM;
    DeleteNodes();
    release(revokedCerts_);
    release(revokedKeys_);
    // Here the version is mandatory and part of the fixed opening, whereas Cert::Import accepts a
    // missing one.
    int result = buffer->Expect("(3:crl(7:version1:1)", -1, 0);
    if (result == KORA2_SUCCESS)
        result = ImportList(buffer, "(5:list1", "list1", revokedCerts_);
    if (result == KORA2_SUCCESS)
        result = ImportList(buffer, "(5:list2", "list2", revokedKeys_);
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    if (result == KORA2_SUCCESS)
        result = BuildSExpression();
    return result;
}

// The new list goes straight into the caller's field. If a later item fails, the items read so far
// stay there until the next Import or the destructor releases them.
int Crl::ImportList(OMsysutil::OmBuffer* buffer, const char* opening, const char* name, SExpression*& list)
{
    int result = buffer->Expect(opening, -1, 0);
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(list, name, dctx_);
    // The bracket is only peeked at, since ImportItem expects it as part of "(4:item". A section
    // without items is valid and gives a list with just its name.
    while (result == KORA2_SUCCESS && buffer->Char(false) == '(')
        result = ImportItem(buffer, list);
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    return result;
}

int Crl::ImportItem(OMsysutil::OmBuffer* buffer, SExpression* list)
{
    int result = buffer->Expect("(4:item", -1, 0);
    SExpression* item = nullptr;
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(item, "item", dctx_);
    if (result != KORA2_SUCCESS)
        return result;
    auto* hash = new (std::nothrow) Hash(dctx_);
    if (!hash) {
        item->Free();
        return KORA2_ERR_MEM_ALLOC;
    }
    result = hash->Import(buffer);
    if (result == KORA2_SUCCESS)
        result = item->Insert(hash);
    // The hash is not yet in the item, so both have to be freed.
    if (result != KORA2_SUCCESS) {
        hash->Free();
        item->Free();
        return result;
    }
    auto* stamp = new (std::nothrow) TimeStamp(dctx_);
    if (!stamp) {
        item->Free();
        return KORA2_ERR_MEM_ALLOC;
    }
    result = stamp->Import(buffer);
    if (result == KORA2_SUCCESS)
        result = item->Insert(stamp);
    // Drops only the stamp; the item, which already owns the hash, is freed by the last check.
    // Once the stamp is inserted it goes with the item as well.
    if (result != KORA2_SUCCESS)
        stamp->Free();
    if (result == KORA2_SUCCESS)
        result = buffer->Expect(")", 1, 0);
    // The item joins the list only after its closing bracket was read, so the list never holds a
    // partial item.
    if (result == KORA2_SUCCESS)
        result = list->Insert(item);
    if (result != KORA2_SUCCESS)
        item->Free();
    return result;
}

int Crl::BuildSExpression()
{
    if (!revokedCerts_ || !revokedKeys_)
        return KORA2_ERR_INVALID_PARAM;
    // Clearing first lets this be called again without doubling the elements. The fields keep the
    // two lists alive meanwhile.
    DeleteNodes();
    SExpression* version = nullptr;
    int result = Insert("crl", ByteString::TYPE_NONE);
    if (result == KORA2_SUCCESS)
        result = SExpression::Create(version, "version", "1", dctx_);
    if (result == KORA2_SUCCESS) {
        result = Insert(version);
        if (result != KORA2_SUCCESS)
            version->Free();
    }
    SExpression* const lists[] = {revokedCerts_, revokedKeys_};
    for (SExpression* list : lists) {
        if (result != KORA2_SUCCESS)
            break;
        list->IncrementRefCount();
        result = Insert(list);
        if (result != KORA2_SUCCESS)
            list->Free();
    }
    return result;
}

} // namespace OMKora2
