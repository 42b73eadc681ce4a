// The manifest context: its lifetime, the ignore list and the whole
// verification (signed part first, then the files).
#include "clib/kora2/Manifest.h"

#include "clib/kora2/ErrorText.h"
#include "clib/kora2/KoraParts.h"

#include <cassert>
#include <string>

namespace OMKora2 {

namespace {

const char kManifestUnit[] = "Manifest";

} // namespace

Manifest::Manifest(Kora2ContextStruct* dctx) : context(dctx)
{
    assert(dctx != nullptr);
}

// Paths are plain arrays, while expressions go through release and their own Free. The context is
// only borrowed and stays.
Manifest::~Manifest()
{
    delete[] directory;
    delete[] manifestPath;
    release(authTag);
    ReleaseParsed();
    ClearEntries(this);
    FileItemDelete(ignoredNames);
}

void Manifest::ReleaseParsed()
{
    release(versionExpr);
    release(typeExpr);
    release(timeOfSigning);
}

// Empties the four result lists but not ignoredNames, so the ignore list survives from one
// verification to the next. Each head is set to null, or a later clear would free the same items
// twice.
void Manifest::ClearEntries(Manifest* manifest)
{
    assert(manifest != nullptr);
    FileItem** const lists[] = {&manifest->verifiedItems, &manifest->mismatchedItems, &manifest->missingItems,
                                &manifest->extraItems};
    for (FileItem** list : lists) {
        FileItemDelete(*list);
        *list = nullptr;
    }
}

// May be called again to replace the paths and tag. The old paths are freed before the new ones
// are copied, so the arguments must not point to this object's own directory or manifestPath.
int Manifest::Initialize(const wchar_t* updateDirectory, const wchar_t* manifestFile, const char* authorisationTag)
{
    if (!updateDirectory || !manifestFile || !authorisationTag)
        return KORA2_ERR_INVALID_PARAM;
    delete[] directory;
    delete[] manifestPath;
    directory = OMsysutil::om_omtrdup(updateDirectory);
    manifestPath = OMsysutil::om_omtrdup(manifestFile);
    // If just one copy succeeded, it stays in its member and the destructor frees it.
    if (!directory || !manifestPath)
        return KORA2_ERR_MEM_ALLOC;
    telemetry.clear();
    release(authTag);
    return SExpression::ParseTagAdvanced(authTag, authorisationTag, "tag", context);
}

// Adding "a" and then "b" gives the list b, a. Duplicates are kept, and the order does not matter
// because Verify sorts the names.
int Manifest::IgnoreName(const char* name)
{
    if (!name) {
        FileItemDelete(ignoredNames);
        ignoredNames = nullptr;
        return KORA2_SUCCESS;
    }
    FileItem* item = FileItemCreate(nullptr, name);
    if (!item)
        return KORA2_ERR_MEM_ALLOC;
    item->next = ignoredNames;
    ignoredNames = item;
    return KORA2_SUCCESS;
}

// The directory is compared only after ReadManifest has accepted the signed part; its error is
// returned as it is.
int Manifest::VerifyManifest(time_t notBefore, time_t notAfter)
{
    OMsysutil::OmBuffer* body = nullptr;
    int result = ReadManifest(true, notBefore, notAfter, &body);
    if (result != KORA2_SUCCESS) {
        OMsysutil::om_buffer_free(body);
        return result;
    }
    // Verify adds its findings to the front of these lists, so without clearing, a second run
    // would mix in the results of the first.
    ClearEntries(this);
    context->logger.LogInfo(kManifestUnit, __LINE__, L"Verification of files and directories.");
    result = Verify(body, directory);
    // Extra entries are reported only as the worst finding: with one file missing and one extra,
    // the result is the missing file's and neither summary line is written.
    if (result == KORA2_ERR_EXTRA_FILES) {
        const std::wstring line = std::wstring(L"Verification of ") + manifestPath + L" detected extra entries.";
        context->logger.LogError(kManifestUnit, __LINE__, line.c_str());
    } else if (result == KORA2_SUCCESS) {
        const std::wstring line = std::wstring(L"Verification of ") + manifestPath + L" succeeded.";
        context->logger.LogInfo(kManifestUnit, __LINE__, line.c_str());
    }
    OMsysutil::om_buffer_free(body);
    return result;
}

} // namespace OMKora2
