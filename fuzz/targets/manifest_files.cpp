// Signed update manifests, verified as the updater verifies a downloaded
// version: the input is the manifest file, checked against a fixed update
// folder and a global store whose trusted ACL entries signed the seeds
// (fuzz/data/manifest, written with the seeds). Verification reads the
// whole signed structure (version, type, signature block with its chain,
// CRL sequences, body) before it compares the body with the folder; only a
// manifest with the store's signatures verifies.
//
// Links: omkora2
#include "fuzz/support/FuzzInput.h"
#include "kora2/kora2.h"
#include "kora2/kora2manifest.h"
#include "omclm/omclm_module.h"

#include <cstdio>
#include <string>

namespace {

Kora2ContextStruct* g_context = nullptr;
std::string g_manifest;
const std::string kData = OMVPN_FUZZ_DATA_DIR "/manifest";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OMVPN_FUZZ_CHECK(omclm_InitializeModule(1, 1) == 0);
    int error = -1;
    g_context = kora2_create(&error);
    OMVPN_FUZZ_CHECK(g_context != nullptr && error == 0);
    kora2_set_log_callback(g_context, nullptr, nullptr);
    OMVPN_FUZZ_CHECK(kora2_set_global_directory(g_context, (kData + "/store").c_str()) == 0);
    g_manifest = omfuzz::scratchFolder("manifest") + "/tavelo-mac.mf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(g_manifest.c_str(), "wb");
    OMVPN_FUZZ_CHECK(file != nullptr);
    OMVPN_FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    OMVPN_FUZZ_CHECK(std::fclose(file) == 0);
    int error = -1;
    Kora2ManifestStruct* manifest = kora2_manifest_context_create(g_context, (kData + "/update").c_str(),
                                                                  g_manifest.c_str(), "(update tavelo)", &error);
    OMVPN_FUZZ_CHECK(manifest != nullptr && error == 0);
    kora2_verify_manifest(manifest, 0, 0);
    kora2_manifest_context_destroy(manifest);
    return 0;
}
