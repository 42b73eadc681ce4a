// The CRL store: one file per revocation tag in the global store's "cert"
// directory, holding the newest valid sequence seen for that tag. The store
// is written without locking: one verification runs at a time.
#include "clib/kora2/AclEntry.h"
#include "clib/kora2/CrlSequence.h"
#include "clib/kora2/ErrorText.h"
#include "clib/kora2/KoraUtil.h"

#include <new>
#include <string>

namespace OMKora2 {

namespace {

const char kCrlStoreUnit[] = "CrlSequence";
const unsigned kDigestLength = 32;

// The length is passed explicitly, so the copy does not depend on a terminator in the stamp's
// data; a missing stamp or one without data gives an empty string.
std::string stampText(const TimeStamp* stamp)
{
    if (!stamp || !stamp->Data())
        return std::string();
    return std::string(reinterpret_cast<const char*>(stamp->Data()), stamp->Length());
}

// An ACL entry of a revocation authority: its tag ends in (revoke ...).
bool isRevocationAuthority(AclEntry* entry)
{
    // Only the last element of the tag is looked at: a (revoke ...) list anywhere else does not
    // make the entry an authority. A missing tag, an empty result from Last or a plain string in
    // last place all answer false.
    SExpression* tag = entry->Tag();
    DExpression* last = tag ? tag->Last() : nullptr;
    if (!last || !last->IsList())
        return false;
    DExpression* head = static_cast<SExpression*>(last)->First();
    // The head may be cast to ByteString only once IsList has ruled out a nested list.
    return head && !head->IsList() && static_cast<ByteString*>(head)->IsEqual("revoke");
}

} // namespace

// Walks the ACL entries, derives a store name from each revocation authority's tag and reads the
// file of that name. An authority without a readable file is skipped, so success can come with no
// sequence found at all. Both out and statistic are assigned only at the end; on an error return
// the caller's values are unchanged.
int CrlSequence::ImportStore(SExpression*& out, SExpression* aclEntries, Kora2ContextStruct* dctx,
                             CrlFileDigests& statistic, StorageType type)
{
    if (out || !dctx)
        return KORA2_ERR_INVALID_PARAM;
    SExpression* imported = nullptr;
    if (!aclEntries) {
        // An ACL read here is owned by this call and kept in imported, so it can be released later
        // without touching a list the caller passed in.
        std::string ignored;
        const int result = AclEntry::Import(imported, dctx, ignored, nullptr);
        if (result != KORA2_SUCCESS)
            return result;
        aclEntries = imported;
    } else if (aclEntries->Count() < 2) {
        return KORA2_ERR_INVALID_PARAM;
    }
    auto* list = new (std::nothrow) SExpression(dctx);
    int result = list ? KORA2_SUCCESS : KORA2_ERR_MEM_ALLOC;
    CrlFileDigests found;
    // The walk starts at the second node because the first element is the list's head, not an
    // entry; that is also why a caller's list needs a count of at least 2.
    for (const Node* node = aclEntries->FirstNode()->next; node && result == KORA2_SUCCESS; node = node->next) {
        auto* entry = static_cast<AclEntry*>(node->element);
        if (!entry->IsList() || !isRevocationAuthority(entry))
            continue;
        wchar_t* printed = entry->Tag()->ExportTagW("tag");
        const std::string tag = korautil_narrow(printed);
        dctx->logger.LogDebug(kCrlStoreUnit, __LINE__, ("CRL store check for (" + tag + ").").c_str());
        auto* sequence = new (std::nothrow) CrlSequence(dctx, type);
        if (!sequence) {
            delete[] printed;
            result = KORA2_ERR_MEM_ALLOC;
            break;
        }
        // The same rule as for writing: a tag whose printed form is no plain
        // file name is never looked up.
        const bool plain = IsPlainStoreName(printed);
        const int read = plain ? sequence->Import(printed) : KORA2_ERR_INVALID_REVOCATION_TAG;
        delete[] printed;
        // Any read failure, not just a missing file, ends here: the sequence is dropped and the
        // next authority is tried, so one bad file does not fail the whole import.
        if (read != KORA2_SUCCESS) {
            dctx->logger.LogDebug(kCrlStoreUnit, __LINE__, "CRL was not found in CRL store.");
            sequence->Free();
            continue;
        }
        dctx->logger.LogDebug(kCrlStoreUnit, __LINE__, ("CRL (" + tag + ") was found in CRL store.").c_str());
        // After a successful insert the list answers for the sequence, and this method frees it
        // only when the insert failed.
        result = list->Insert(sequence);
        if (result != KORA2_SUCCESS) {
            sequence->Free();
            break;
        }
        unsigned char digest[kDigestLength];
        unsigned length = kDigestLength;
        // A file that cannot be hashed is left out of the digests, but its sequence stays in the
        // list; found may therefore be shorter than the list.
        if (Hash::HashFile(sequence->FileName(), digest, length, dctx) == KORA2_SUCCESS) {
            // Two hex digits per byte and the terminator: 2 * 32 + 1 = 65 characters.
            char hex[2 * kDigestLength + 1];
            OMsysutil::om_binhex(hex, digest, kDigestLength);
            found.emplace_back(korautil_narrow(sequence->BaseName()), hex);
        }
    }
    // The entries were borrowed from this list during the loop, so it is released only now, on
    // success and failure alike.
    if (imported)
        imported->Free();
    if (result != KORA2_SUCCESS) {
        if (list)
            list->Free();
        return result;
    }
    std::string text;
    // The separator is added before every member but the first, giving for example "a.crl":
    // "0f...", "b.crl": "9c..." when two files were hashed.
    for (const auto& member : found)
        text += (text.empty() ? "" : ", ") + ("\"" + member.first + "\": \"" + member.second + "\"");
    dctx->logger.LogDebug(kCrlStoreUnit, __LINE__, ("passing CRL Entries statistic : " + text).c_str());
    statistic = found;
    out = list;
    return KORA2_SUCCESS;
}

// Works in stages: read the stored sequence for the same tag, decide from the validity bounds
// whether this one should replace it, let a failed VerifySelf call that off, and only then write.
// Keeping the stored sequence counts as success.
int CrlSequence::UpdateStore(SExpression* aclEntries)
{
    wchar_t* name = StoreName(cert_);
    if (!name) {
        dctx_->logger.LogError(kCrlStoreUnit, __LINE__, "Crl tag cannot be used as a store name, not written.");
        return KORA2_ERR_INVALID_PARAM;
    }
    const std::string tag = korautil_narrow(name);
    auto* stored = new (std::nothrow) CrlSequence(dctx_, STORE_GLOBAL);
    if (!stored) {
        delete[] name;
        return KORA2_ERR_MEM_ALLOC;
    }
    // This result matters beyond the test for found: if nothing is stored and nothing gets
    // written, the import's error code can be what the caller receives.
    int result = stored->Import(name);
    const bool found = result == KORA2_SUCCESS;
    bool overwrite = !found;
    if (!found) {
        dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__,
                               ("Crl (" + tag + ") was not found in CRL store or it was corrupted.").c_str());
    } else {
        dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, ("Crl (" + tag + ") was found in CRL store.").c_str());
        Cert* old = stored->GetCert();
        if (old->NotAfter())
            dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, ("Old cert not_after is " + stampText(old->NotAfter())).c_str());
        if (cert_->NotAfter())
            dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, ("New cert not_after is " + stampText(cert_->NotAfter())).c_str());
        auto* now = new (std::nothrow) TimeStamp(dctx_);
        const bool bounded = old->NotBefore() && old->NotAfter() && cert_->NotBefore() && cert_->NotAfter();
        // A certificate without both bounds never takes the place of another.
        if (now && bounded && now->Set(OMsysutil::omsysutil_time(nullptr)) == KORA2_SUCCESS &&
            !now->IsBefore(cert_->NotBefore())) {
            if (now->IsBefore(old->NotBefore())) {
                dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, "Old CRL is not yet valid -> overwrite it.");
                overwrite = true;
            } else if (cert_->NotAfter()->IsAfterOrEqual(old->NotAfter())) {
                dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, "New CRL is valid at least as long as old CRL -> overwrite it.");
                overwrite = true;
            }
        }
        if (now)
            now->Free();
        result = KORA2_SUCCESS;
    }
    // Repeated outside the comparison because it must also hold when the store has no file for the
    // tag, where overwrite started out true.
    if (overwrite && (!cert_->NotBefore() || !cert_->NotAfter()))
        overwrite = false;
    dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, "Check the signature.");
    if (overwrite && !crl_->AuthorityTag()) {
        const int verified = VerifySelf(aclEntries);
        if (verified != KORA2_SUCCESS) {
            dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, "Verification did not pass through, do not overwrite it.");
            overwrite = false;
            // A rejected sequence is no error for the caller while a stored one remains to be
            // used; with nothing stored, the verification code is returned.
            if (found) {
                dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, "The one which was found in store will be tried.");
                result = KORA2_SUCCESS;
            } else {
                result = verified;
            }
        } else {
            dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, "Verification passed through -> overwrite it.");
        }
    }
    // The comparison above used the stored certificate through a borrowed pointer, so the stored
    // sequence must live until here.
    stored->Free();
    if (overwrite) {
        // Set before Export and not restored, so this object counts as belonging to the global
        // store afterwards, even if the write fails.
        storageType_ = STORE_GLOBAL;
        dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__,
                               found ? "Crl was found in CRL store, overwrite it."
                                     : "Crl was not found in store, we will put it there.");
        dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, (std::wstring(L"Crl ") + name + L" will be written on disc").c_str());
        result = Export(name);
        if (result != KORA2_SUCCESS) {
            dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, ("Crl " + tag + " was not written on disc, openfile failed.").c_str());
        } else {
            std::string line = "Crl " + tag + " was written on disc";
            if (filePath_)
                line += " as " + korautil_narrow(filePath_);
            dctx_->logger.LogDebug(kCrlStoreUnit, __LINE__, line.c_str());
        }
    }
    delete[] name;
    return result;
}

} // namespace OMKora2
