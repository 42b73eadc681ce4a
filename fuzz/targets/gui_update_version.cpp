// The update information an update carries ("TaveloUpdate.json": a JSON
// object, or any text whose first line is the version), read as both update
// mechanisms read it, and the version numbers in it.
//
// A failed read leaves the caller's version as it was; every read resets the
// system limits first. A version that reads prints as a text that reads back
// to the same version. The order of versions is antisymmetric and its strict
// part transitive over the versions of the input (the update's, the minimum
// system's and the excluded ones). Whether the running system may take the
// update is answered for each of them as the running system.
//
// Links: omvpn_common Qt5::Core
// Sources: gui/updater/UpdateVersionConfig.cpp gui/updater/VersionNumber.cpp
#include "fuzz/support/FuzzInput.h"
#include "gui/updater/UpdateVersionConfig.h"
#include "gui/updater/VersionNumber.h"

#include <string>
#include <vector>

namespace {

bool same(const VersionNumber& a, const VersionNumber& b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.build == b.build;
}

void checkRoundTrip(const VersionNumber& version)
{
    VersionNumber back;
    OMVPN_FUZZ_CHECK(parseVersion(versionToString(version), back));
    // A build below 0 is no build: it does not print.
    VersionNumber expected = version;
    if (expected.build < 0)
        expected.build = -1;
    OMVPN_FUZZ_CHECK(same(back, expected));
}

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

void checkOrder(const std::vector<VersionNumber>& versions)
{
    for (const VersionNumber& a : versions) {
        OMVPN_FUZZ_CHECK(compareVersions(a, a) == 0);
        for (const VersionNumber& b : versions) {
            OMVPN_FUZZ_CHECK(sign(compareVersions(a, b)) == -sign(compareVersions(b, a)));
            for (const VersionNumber& c : versions)
                if (a < b && b < c)
                    OMVPN_FUZZ_CHECK(a < c);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const VersionNumber sentinel{7, 7, 7, 7};
    UpdateVersionConfig config;
    config.version = sentinel;
    config.minOsVersion = VersionNumber{1, 2, 3, 4};
    config.excludedOsVersions.push_back(sentinel);
    const bool read = parseVersionConfig(text, config);
    if (!read) {
        OMVPN_FUZZ_CHECK(same(config.version, sentinel));
        OMVPN_FUZZ_CHECK(same(config.minOsVersion, (VersionNumber{10, 9, 0, -1})));
        OMVPN_FUZZ_CHECK(config.excludedOsVersions.empty());
        return 0;
    }
    std::vector<VersionNumber> versions = {config.version, config.minOsVersion};
    versions.insert(versions.end(), config.excludedOsVersions.begin(), config.excludedOsVersions.end());
    if (versions.size() > 12)
        versions.resize(12);
    for (const VersionNumber& version : versions)
        checkRoundTrip(version);
    checkOrder(versions);
    for (const VersionNumber& version : versions) {
        const VersionNumber current{version.major, version.minor, version.patch, -1};
        const bool supported = isCurrentOSSupported(current, config.minOsVersion, config.excludedOsVersions);
        // An unknown system may; one below the minimum may not.
        if (current.major == 0)
            OMVPN_FUZZ_CHECK(supported);
        else if (current < config.minOsVersion)
            OMVPN_FUZZ_CHECK(!supported);
    }
    return 0;
}
