/*
 * Hands out data blocks embedded as sections in this library's own image. A getter passes a cache
 * name and a section name to the private object, which reads the section on first request, caches
 * it under its lock and returns a pointer into the cache. One instance serves the whole process.
 */
#include "customization/OmVpnCustomization.h"
#include "customization/OmVpnCustomizationPrivate.h"

#include "platform/sections/OmSections.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Programming errors stop the process whatever the build type.
#define OMVPN_CUSTOMIZATION_ASSERT(condition, function)                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n",     \
                         #condition, function, "OmVpnCustomization.cpp", __LINE__);               \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace {

// Shared by the process and set by each instance() call. Its address also serves to find this
// library's image.
std::atomic<bool> gUseCurrentModuleAsDataSource{false};

const char kCustomizationCacheName[] = "customization";
const char kCustomizationSection[] = "__omvpnconfig";
const char kCaCacheName[] = "ca";
const char kCaSection[] = "__vel102";

// Reading the calling module's own sections would need the caller's image,
// which this library is never given.
OmSections::Range getSectionHeader()
{
    // Always aborts, so the return below just satisfies the signature.
    OMVPN_CUSTOMIZATION_ASSERT(false, "getSectionHeader");
    return {};
}

} // namespace

// Copies the section into target. When the section is absent or empty it returns false and leaves
// target as it was.
bool OmVpnCustomizationPrivate::getEmbeddedDataFromBinary(std::vector<uint8_t>& target, const char* dataSectionIdStr)
{
    if (gUseCurrentModuleAsDataSource)
        getSectionHeader();
    OMVPN_CUSTOMIZATION_ASSERT(dataSectionIdStr != nullptr, "getEmbeddedDataFromBinary");
    // Any address inside this library selects this library's image, whichever
    // program loaded it.
    OmSections::Range range = OmSections::sectionInImageOf(&gUseCurrentModuleAsDataSource, dataSectionIdStr);
    if (!range.data || range.size == 0)
        return false;
    target.assign(range.data, range.data + range.size);
    return true;
}

bool OmVpnCustomizationPrivate::ensureInitializedEmbeddedDataForName(const std::string& cacheName,
                                                                      const char* sectionName)
{
    auto found = m_cache.find(cacheName);
    if (found == m_cache.end()) {
        // The entry is made before reading and stays when nothing is found, so a missing section
        // is looked up once and its empty vector answers later requests.
        found = m_cache.emplace(cacheName, std::vector<uint8_t>()).first;
        getEmbeddedDataFromBinary(found->second, sectionName);
    }
    return !found->second.empty();
}

// The result points into the cached vector, so the caller must not free it. For a missing section
// it is null with size 0.
const uint8_t* OmVpnCustomizationPrivate::getData(const char* cacheName, const char* sectionName, size_t& size)
{
    // Covers lookup and first load, so two threads cannot fill the same entry at once.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!ensureInitializedEmbeddedDataForName(cacheName, sectionName)) {
        size = 0;
        return nullptr;
    }
    const std::vector<uint8_t>& data = m_cache.at(cacheName);
    size = data.size();
    return data.data();
}

OmVpnCustomization::OmVpnCustomization() : d(new OmVpnCustomizationPrivate()) {}

OmVpnCustomization::~OmVpnCustomization()
{
    delete d;
}

// The latest call decides the flag for everyone. With true, the next read of a section not yet
// cached aborts in getSectionHeader; cached ones are still served.
OmVpnCustomization* OmVpnCustomization::instance(bool useCurrentModuleAsDataSource)
{
    static OmVpnCustomization theInstance;
    gUseCurrentModuleAsDataSource = useCurrentModuleAsDataSource;
    return &theInstance;
}

const uint8_t* OmVpnCustomization::getCustomizationData(size_t& size)
{
    return d->getData(kCustomizationCacheName, kCustomizationSection, size);
}

const uint8_t* OmVpnCustomization::getCaData(size_t& size)
{
    return d->getData(kCaCacheName, kCaSection, size);
}

// No section backs this block: callers get null and size 0, the same answer as for a missing
// section.
const uint8_t* OmVpnCustomization::getKora2AclData(size_t& size)
{
    size = 0;
    return nullptr;
}

const uint8_t* OmVpnCustomization::getKora2RevokeAclData(size_t& size)
{
    size = 0;
    return nullptr;
}
