#include "engine/provisioning/ProtectionLog.h"

#include "common/Log.h"
#include "common/VELStringUtil.h"

#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace {

const char* const kCategories[] = {"trackingCookies", "trackingBlocks", "unsafeBlocks"};

// A JSON integer as a signed 64-bit value; an unsigned one beyond the range
// saturates. Anything else is a reply of the wrong shape.
int64_t readInteger(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        const uint64_t raw = value.get<uint64_t>();
        return raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                : static_cast<int64_t>(raw);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    throw std::invalid_argument("triple element is not an integer");
}

int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return a > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

int64_t countOf(const nlohmann::json& t) { return t.size() >= 1 ? readInteger(t[0]) : 0; }
int64_t firstOf(const nlohmann::json& t) { return t.size() >= 2 ? readInteger(t[1]) : 0; }
int64_t lastOf(const nlohmann::json& t) { return t.size() >= 3 ? readInteger(t[2]) : firstOf(t); }

bool isEmptyValue(const nlohmann::json& value)
{
    return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// A category or entry: an object, or an empty value standing for one.
const nlohmann::json& asObject(const nlohmann::json& value, const nlohmann::json& emptyObject)
{
    if (value.is_object())
        return value;
    if (isEmptyValue(value))
        return emptyObject;
    throw std::invalid_argument("category or entry is not an object");
}

} // namespace

ProtectionLog::ProtectionLog()
{
    OM::Log(OM::LogDebug, "ProtectionLog") << "create prot log data";
    clear();
}

nlohmann::json ProtectionLog::emptyData()
{
    return nlohmann::json{{"next", 0},
                          {"referers", nlohmann::json::array()},
                          {"trackingBlocks", nlohmann::json::object()},
                          {"trackingCookies", nlohmann::json::object()},
                          {"unsafeBlocks", nlohmann::json::object()}};
}

void ProtectionLog::clear()
{
    OMLOG(OM::LogDebug) << "clear prot log data";
    data = std::make_shared<nlohmann::json>(emptyData());
    config = std::make_shared<nlohmann::json>(nlohmann::json::object());
    clientInfo = ProtLogClientInfo();
}

bool ProtectionLog::hasData() const
{
    for (const char* name : {"referers", "trackingBlocks", "trackingCookies", "unsafeBlocks"}) {
        const auto it = data->find(name);
        if (it != data->end() && !isEmptyValue(*it))
            return true;
    }
    return false;
}

bool ProtectionLog::canBeQueried(int64_t systemNowMicros) const
{
    int64_t logExp = 0;
    const auto it = data->find("logExp");
    if (it != data->end() && it->is_number_integer())
        logExp = it->get<int64_t>();
    // Saturating: a hostile "logExp" must not overflow the difference.
    int64_t expMicros = 0;
    if (__builtin_mul_overflow(logExp, int64_t(1000000), &expMicros))
        expMicros = logExp > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    int64_t diff = 0;
    if (__builtin_sub_overflow(systemNowMicros, expMicros, &diff))
        diff = expMicros > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    OMLOG(OM::LogDebug) << "Secs till expiration:" << static_cast<long long>(diff / 1000000);
    return diff > -1000000;
}

bool ProtectionLog::updateData(nlohmann::json reply, int64_t backendNow)
{
    const char* const record = "updateData";
    if (!reply.is_object()) {
        OM::Log(OM::LogWarning, record) << "invalid data";
        return false;
    }
    reply["now"] = backendNow;
    int64_t next = 0;
    const auto nextIt = reply.find("next");
    if (nextIt != reply.end()) {
        if (!nextIt->is_number_integer()) {
            OM::Log(OM::LogWarning, record) << "invalid data";
            return false;
        }
        next = readInteger(*nextIt);
    }
    if (next == 0) {
        OM::Log(OM::LogWarning, record) << "invalid data";
        return false;
    }

    // Checked whole before anything changes, so a refused reply leaves the
    // store as it was and the merge itself cannot fail half-way. Merging in
    // place keeps a long log from being copied for every reply.
    nlohmann::json& document = *data;
    const bool storeChecked =
        !m_checkedData.expired() && !m_checkedData.owner_before(data) && !data.owner_before(m_checkedData);
    try {
        if (document.contains("referers") && !document["referers"].is_null() && !document["referers"].is_array())
            throw std::invalid_argument("stored referers are not a list");
        if (reply.contains("referers") && !isEmptyValue(reply["referers"]) && !reply["referers"].is_array())
            throw std::invalid_argument("reply referers are not a list");
        for (const char* category : kCategories) {
            if (!storeChecked && document.contains(category))
                validateCategory(document[category]);
            if (reply.contains(category))
                validateCategory(reply[category]);
        }
    } catch (const std::exception& error) {
        // The reason names a shape, never the reply's content.
        OM::Log(OM::LogWarning, record) << "unusable reply:" << error.what();
        return false;
    }

    document["next"] = next;
    if (backendNow > 0)
        document["now"] = backendNow;
    if (!document.contains("referers") || document["referers"].is_null())
        document["referers"] = nlohmann::json::array();
    nlohmann::json& merged = document["referers"];
    const nlohmann::json noSites = nlohmann::json::array();
    const auto sites = reply.find("referers");
    const nlohmann::json& replyReferers = sites != reply.end() && sites->is_array() ? *sites : noSites;

    // The site index lives as long as the document, so a reply costs time
    // for its own sites and entries, not for the whole stored list.
    std::unordered_map<std::string, size_t>& indexOfSite = m_siteIndex;
    if (!storeChecked) {
        indexOfSite.clear();
        indexOfSite.reserve(merged.size() + replyReferers.size());
        for (size_t i = 0; i < merged.size(); ++i) {
            if (merged[i].is_string())
                indexOfSite.emplace(merged[i].get_ref<const std::string&>(), i);
        }
    }
    std::vector<std::string> siteIdOfReplyIndex;
    siteIdOfReplyIndex.reserve(replyReferers.size());
    for (const auto& site : replyReferers) {
        if (!site.is_string()) {
            OM::Log(OM::LogWarning, record) << "referer not string";
            siteIdOfReplyIndex.push_back("-1");
            continue;
        }
        const std::string& name = site.get_ref<const std::string&>();
        auto found = indexOfSite.find(name);
        if (found == indexOfSite.end()) {
            found = indexOfSite.emplace(name, merged.size()).first;
            merged.push_back(name);
        }
        siteIdOfReplyIndex.push_back(std::to_string(found->second));
    }
    for (const char* category : kCategories) {
        nlohmann::json& store = document[category];
        if (!store.is_object())
            store = nlohmann::json::object();
        const auto incoming = reply.find(category);
        if (incoming != reply.end())
            mergeCategory(siteIdOfReplyIndex, store, *incoming);
    }
    m_checkedData = data;
    return true;
}

void ProtectionLog::validateCategory(const nlohmann::json& category)
{
    const nlohmann::json emptyObject = nlohmann::json::object();
    for (const auto& item : asObject(category, emptyObject).items()) {
        for (const auto& entry : asObject(item.value(), emptyObject).items()) {
            const nlohmann::json& triple = entry.value();
            if (isEmptyValue(triple))
                continue;
            if (!triple.is_array())
                throw std::invalid_argument("triple is not a list");
            countOf(triple);
            lastOf(triple);
        }
    }
}

void ProtectionLog::mergeCategory(const std::vector<std::string>& siteIdOfReplyIndex, nlohmann::json& store,
                                  nlohmann::json& incoming)
{
    // Shapes were checked by validateCategory; nothing here can throw. The
    // reply is ours: its triples are moved into the store, not copied.
    if (!incoming.is_object())
        return;  // an empty value: nothing to merge
    nlohmann::json emptyObject = nlohmann::json::object();
    for (auto& item : incoming.items()) {
        nlohmann::json& target = store[item.key()];
        if (!target.is_object())
            target = nlohmann::json::object();
        nlohmann::json& entries = item.value().is_object() ? item.value() : emptyObject;
        for (auto& entry : entries.items()) {
            nlohmann::json& triple = entry.value();
            static const std::string kUnknownSite = "-1";
            const int32_t i = stringToInt(entry.key());
            const std::string& siteId = i >= 0 && static_cast<size_t>(i) < siteIdOfReplyIndex.size()
                                            ? siteIdOfReplyIndex[static_cast<size_t>(i)]
                                            : kUnknownSite;
            const auto old = target.find(siteId);
            if (old != target.end() && !isEmptyValue(*old)) {
                const int64_t c = saturatingAdd(countOf(*old), countOf(triple));
                const int64_t f = std::min(firstOf(*old), firstOf(triple));
                const int64_t l = std::max(lastOf(*old), lastOf(triple));
                if (old->size() == 3) {
                    (*old)[0] = c;
                    (*old)[1] = f;
                    (*old)[2] = l;
                } else {
                    *old = nlohmann::json::array({c, f, l});
                }
            } else {
                target[siteId] = std::move(triple);
            }
        }
    }
}
