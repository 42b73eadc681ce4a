// A job's property list as the supervisor and the helper read it. A list the
// reader accepts must be written out again in a form the reader takes back
// as the same value.
//
// Links: platform_launchd
#include "fuzz/support/FuzzInput.h"
#include "platform/launchd/PropertyList.h"

#include <cmath>

using OM::PlistValue;
using OM::PropertyList;

namespace {

// Equal values, with a NaN equal to a NaN (the only real that is not equal
// to itself, yet written and read back as itself).
bool same(const PlistValue& a, const PlistValue& b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case PlistValue::Type::Real:
        return (std::isnan(a.asReal()) && std::isnan(b.asReal())) || a.asReal() == b.asReal();
    case PlistValue::Type::Array: {
        const auto& x = a.asArray();
        const auto& y = b.asArray();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!same(x[i], y[i]))
                return false;
        }
        return true;
    }
    case PlistValue::Type::Dictionary: {
        const auto& x = a.asDictionary();
        const auto& y = b.asDictionary();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !same(i->second, j->second))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > PropertyList::kMaxFileSize)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    PlistValue root;
    std::string error;
    if (!PropertyList::decode(text, root, error))
        return 0;
    const std::string written = PropertyList::encode(root);
    PlistValue again;
    if (!PropertyList::decode(written, again, error)) {
        std::fprintf(stderr, "written list refused: %s\n%s\n", error.c_str(), written.c_str());
        std::abort();
    }
    OMVPN_FUZZ_CHECK(same(root, again));
    return 0;
}
