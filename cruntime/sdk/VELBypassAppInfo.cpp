/*
 * Translates between a kind with its value and the prefixed identifier text, in both directions.
 * Both factories work out all three fields before they call the private constructor, and nothing
 * here changes an object afterwards.
 */
#include "cruntime/sdk/VELBypassAppInfo.h"

#include "common/Log.h"

namespace {

constexpr const char* kPathPrefix = "t1_";
constexpr const char* kIdPrefix = "t2_";

bool startsWith(const std::string& text, const char* prefix)
{
    // The 3 is the length of both prefixes, so a new prefix must have that length too; a shorter
    // text simply compares unequal.
    return text.compare(0, 3, prefix) == 0;
}

} // namespace

VELBypassAppInfo::VELBypassAppInfo(std::string ipcIdentifier, std::string value, int32_t kind)
    : m_ipcIdentifier(std::move(ipcIdentifier)), m_value(std::move(value)), m_kind(kind)
{
}

VELBypassAppInfo::~VELBypassAppInfo() = default;

std::shared_ptr<VELBypassAppInfo> VELBypassAppInfo::create(int32_t kind, const std::string& value)
{
    std::string identifier;
    if (kind == KindApplicationPath)
        identifier = kPathPrefix + value;
    else if (kind == KindApplicationId)
        identifier = kIdPrefix + value;
    return std::shared_ptr<VELBypassAppInfo>(new VELBypassAppInfo(identifier, value, kind));
}

std::shared_ptr<VELBypassAppInfo> VELBypassAppInfo::createFromIpcFormattedIdentifier(const std::string& identifier)
{
    int32_t kind = KindNone;
    if (startsWith(identifier, kPathPrefix))
        kind = KindApplicationPath;
    else if (startsWith(identifier, kIdPrefix))
        kind = KindApplicationId;
    if (kind == KindNone) {
        OMLOG(OM::LogWarning) << "Failed to parse app info:" << identifier;
        return nullptr;
    }
    // Drops the three prefix characters: "t1_/opt/x" gives the value "/opt/x", while a bare "t1_"
    // gives an empty value and an object whose isValid() is false.
    return std::shared_ptr<VELBypassAppInfo>(new VELBypassAppInfo(identifier, identifier.substr(3), kind));
}
