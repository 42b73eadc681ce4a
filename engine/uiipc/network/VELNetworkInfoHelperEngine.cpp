/*
 * Converts trusted networks between a binary blob and a list, and builds and tests lists of
 * interface addresses. Reader and writer share the magic number and the field order, so a change
 * to one must be made in the other. The reader checks how many bytes are left before its integer
 * and flag reads, so short data gives defaults and ends the loop early. The address helpers store
 * text in lower case, which the link-local test relies on.
 */
#include "engine/uiipc/network/VELNetworkInfoHelperEngine.h"

#include "common/Log.h"
#include "common/VELStreamString.h"
#include "common/VELStringUtil.h"
#include "common/VELWriteMemBuf.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace {

constexpr uint32_t kMagic = 46226799;
// The smallest entry: four empty strings, the flag and the type.
constexpr std::streamsize kMinimumEntrySize = 4 * 4 + 1 + 4;

// Measures by seeking to the end and back, so the read position is unchanged. tellg() gives -1 on
// a failed stream, which is reported as no data left.
std::streamsize remaining(std::istream& in)
{
    auto here = in.tellg();
    if (here < 0)
        return 0;
    in.seekg(0, std::ios::end);
    auto end = in.tellg();
    in.seekg(here);
    return end - here;
}

// With fewer than four bytes left it returns 0 and consumes nothing. The bytes 00 00 00 64 (hex)
// give 100.
uint32_t readUInt32(std::istream& in)
{
    if (remaining(in) < 4)
        return 0;
    unsigned char b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

} // namespace

VELNetworkInfoHelper::NetInfoList VELNetworkInfoHelper::deserializeTrustedNetworks(const uint8_t* begin, const uint8_t* end)
{
    NetInfoList list;
    if (begin == end || !begin || end < begin)
        return list;
    std::istringstream in(std::string(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end)));
    const uint32_t magic = readUInt32(in);
    const uint32_t version = readUInt32(in);
    OMLOG(OM::LogDebug) << "magic:" << magic << ", version:" << version;
    if (magic != kMagic) {
        OMLOG(OM::LogWarning) << "Invalid data";
        return list;
    }
    // Signed on purpose for the loop: a stored FFFFFFFF becomes -1 and no entry is read.
    const int32_t count = static_cast<int32_t>(readUInt32(in));
    OMLOG(OM::LogDebug) << "Num trusted net infos in datastream:" << count;
    for (int32_t i = 0; i < count; ++i) {
        if (remaining(in) < kMinimumEntrySize) {
            OMLOG(OM::LogWarning) << "Trusted network data ends after " << i << " of " << count << " entries";
            break;
        }
        auto info = std::make_shared<NetInfo>();
        info->signature = readStringFromStream(in);
        info->adapter = readStringFromStream(in);
        info->displayName = readStringFromStream(in);
        info->extraInfo = readStringFromStream(in);
        if (remaining(in) >= 1) {
            char flag = 0;
            in.get(flag);
            info->trusted = flag != 0;
        }
        info->networkType = static_cast<int32_t>(readUInt32(in));
        OMLOG(OM::LogDebug) << "Found trusted net:" << info->signature << ", adapter:" << info->adapter
                            << ", name:" << info->displayName;
        list.push_back(std::move(info));
    }
    return list;
}

namespace {

// The counterpart of readUInt32(): the most significant byte goes first whatever the machine's
// byte order.
void writeUInt32(std::ostream& out, uint32_t value)
{
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
    out.write(b, 4);
}

} // namespace

std::vector<uint8_t> VELNetworkInfoHelper::serializeTrustedNetworks(const NetInfoList& list)
{
    constexpr uint32_t kVersion = 100;
    // The reader takes the count as a signed 32-bit number, so 2^31 entries or more would read
    // back as negative.
    if (list.size() >= (size_t{1} << 31)) {
        OM::Log(OM::LogWarning, "serializeTrustedNetworks") << "invalid number of trusted networks";
        return {};
    }
    VELWriteMemBuf buffer(1000, 1000);
    std::ostream out(&buffer);
    writeUInt32(out, kMagic);
    writeUInt32(out, kVersion);
    writeUInt32(out, static_cast<uint32_t>(list.size()));
    for (const auto& info : list) {
        OM::Log(OM::LogDebug, "serializeTrustedNetworks") << "Storing trusted net:" << info->signature << ", adapter:"
                                                          << info->adapter << ", name:" << info->displayName;
        writeStringToStream(out, info->signature);
        writeStringToStream(out, info->adapter);
        writeStringToStream(out, info->displayName);
        writeStringToStream(out, info->extraInfo);
        // The byte is a constant and not info->trusted, so each entry written here reads back as
        // trusted.
        out.put(1);
        writeUInt32(out, static_cast<uint32_t>(info->networkType));
    }
    return buffer.written();
}

void VELNetworkInfoHelper::addAddresses(AddressList& list, const nlohmann::json* addresses, int family,
                                        const std::string& interfaceName)
{
    // A null pointer is allowed and adds nothing, so callers can pass the result of a failed
    // lookup directly.
    if (!addresses || !addresses->is_array())
        return;
    for (const auto& address : *addresses) {
        if (!address.is_string())
            continue;
        // Lower case lets an address such as "FE80::1" match the prefix in isLinkLocalAddress().
        AddressInfo info{toLowerCase(address.get<std::string>()), toLowerCase(interfaceName), family};
        OMLOG(OM::LogDebug) << "if:" << interfaceName << ", addr:" << info.address;
        list.push_back(std::move(info));
    }
}

bool isLinkLocalAddress(const VELNetworkInfoHelper::AddressInfo& info)
{
    return info.address.compare(0, 7, "169.254") == 0 || info.address.compare(0, 6, "fe80::") == 0;
}

// An empty list gives false, the same as a list of link-local addresses only.
bool hasUsableAddress(const VELNetworkInfoHelper::AddressList& list)
{
    for (const auto& info : list)
        if (!isLinkLocalAddress(info))
            return true;
    return false;
}
