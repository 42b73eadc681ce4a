// The C entry points of the manifest context. Nothing here throws: an
// allocation failure is the result 3.
#include "clib/kora2/Manifest.h"

#include <cassert>
#include <new>
#include <string>

namespace {

const char kKora2ManifestApiUnit[] = "kora2";

// The handle is the base class of Manifest, so the cast needs no lookup. The null check is an
// assert and vanishes when NDEBUG is defined.
OMKora2::Manifest* manifestOf(Kora2ManifestStruct* handle)
{
    assert(handle != nullptr);
    return static_cast<OMKora2::Manifest*>(handle);
}

} // namespace

extern "C" {

// Returns either a fully initialised manifest or null with the reason in err, which is required
// here, unlike in kora2_create. A null authTag is not tested at this level: Initialize refuses it.
Kora2ManifestStruct* kora2_manifest_context_create(Kora2ContextStruct* context, const char* directory,
                                                   const char* manifestPath, const char* authTag, int* err)
{
    assert(err != nullptr);
    assert(context != nullptr);
    if (!directory || !manifestPath) {
        *err = KORA2_ERR_INVALID_PARAM;
        return nullptr;
    }
    auto* manifest = new (std::nothrow) OMKora2::Manifest(context);
    if (!manifest) {
        *err = KORA2_ERR_MEM_ALLOC;
        return nullptr;
    }
    wchar_t* wideDirectory = OMsysutil::om_atof_copy(directory);
    wchar_t* widePath = OMsysutil::om_atof_copy(manifestPath);
    *err = wideDirectory && widePath ? manifest->Initialize(wideDirectory, widePath, authTag)
                                     : static_cast<int>(KORA2_ERR_MEM_ALLOC);
    // Initialize makes its own duplicates of both paths, so these copies are freed whatever the
    // outcome; delete[] also takes the null of a failed conversion.
    delete[] wideDirectory;
    delete[] widePath;
    if (*err != KORA2_SUCCESS) {
        delete manifest;
        return nullptr;
    }
    return manifest;
}

// The cast back is needed because the handle type's destructor is protected and not virtual. Null
// is accepted.
void kora2_manifest_context_destroy(Kora2ManifestStruct* manifest)
{
    delete static_cast<OMKora2::Manifest*>(manifest);
}

int kora2_ignore_filename(Kora2ManifestStruct* manifest, const char* name)
{
    return manifestOf(manifest)->IgnoreName(name);
}

// The directory is stored in the context, not in the manifest, so it applies to every manifest
// made from the same context and replaces the one set before.
int kora2_set_extra_acl_directory(Kora2ManifestStruct* manifest, const char* directory)
{
    OMKora2::Manifest* self = manifestOf(manifest);
    assert(directory != nullptr);
    self->context->logger.LogDebug(kKora2ManifestApiUnit, __LINE__, "Set extra acl dir is called.");
    wchar_t* wide = OMsysutil::om_atof_copy(directory);
    if (!wide)
        return KORA2_ERR_MEM_ALLOC;
    self->context->extraAclDirectory = wide;
    delete[] wide;
    return KORA2_SUCCESS;
}

// Returns the verification's result unchanged. The telemetry is copied to the context after
// failures too, so it can be read there whatever the outcome, until the next verification
// overwrites it.
int kora2_verify_manifest(Kora2ManifestStruct* manifest, int64_t notBefore, int64_t notAfter)
{
    OMKora2::Manifest* self = manifestOf(manifest);
    Kora2ContextStruct* context = self->context;
    context->logger.LogDebug(kKora2ManifestApiUnit, __LINE__, "VerifyManifest from kora2 is called.");
    const int result = self->VerifyManifest(static_cast<time_t>(notBefore), static_cast<time_t>(notAfter));
    context->logger.LogDebug(kKora2ManifestApiUnit, __LINE__, ("Verification status: " + self->telemetry).c_str());
    context->telemetry = self->telemetry;
    context->logger.LogDebug(kKora2ManifestApiUnit, __LINE__,
                             ("Kora telemetry entries after last verification: " + context->telemetry).c_str());
    return result;
}

} // extern "C"
