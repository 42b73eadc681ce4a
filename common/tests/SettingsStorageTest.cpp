// VELSettingsStorage and VELSettingsCache: typed reads of stored forms,
// modes, and the cache's no-conversion rule.
#include "SettingsTestSupport.h"

#include "common/VELSettingsCache.h"
#include "common/VELSettingsStorage.h"

using namespace settingstest;
using OM::PrefValue;

namespace {

// Checks how stored values answer typed reads, what the storage mode permits, and how cache items
// treat foreign types. The storage tests run on the fixture's real files: values are seeded or
// written, read through a VELSettingsStorage, and judged by result and by the number of type
// warnings. The cache test needs neither files nor helper and therefore runs without the fixture.
class SettingsStorageTest : public SettingsFixture {};

TEST_F(SettingsStorageTest, StoredFormsReadAsTheTypedGettersSay)
{
    struct Row {
        const char* key;
        PrefValue stored;
        bool asBool;            // getBool with default false
        // getBool tries boolean, then integer, then string, and each type that does not fit logs
        // one warning. A boolean gives 0, a number 1, a text 2, and a list, which fits none, 3.
        size_t boolWarnings;    // getValue warnings while reading it as a boolean
        std::string asString;   // getString with default "dflt"
    };
    // A number is true when its 32-bit value is not zero. A text is true only when it is exactly
    // "true", so "True" gives false without being a further type error.
    const std::vector<Row> rows = {
        {"BoolTrue", PrefValue::boolean(true), true, 0, "dflt"},
        {"Number2", PrefValue::integer(2), true, 1, "dflt"},
        {"Number0", PrefValue::integer(0), false, 1, "dflt"},
        {"Wide", PrefValue::integer64(1LL << 40), false, 1, "dflt"}, // low 32 bits are 0
        {"TextTrue", PrefValue::string("true"), true, 2, "true"},
        {"TextTitle", PrefValue::string("True"), false, 2, "True"},
        {"List", PrefValue::stringList({"true"}), false, 3, "dflt"},
    };
    OM::Preferences::ValueMap seedValues;
    for (const auto& row : rows)
        seedValues[row.key] = row.stored;
    seed(seedValues);
    // Mode 3 opens the any-user scope, the one seed writes to, for reading only.
    auto storage = VELSettingsStorage::create(kDomain, 3);
    ASSERT_TRUE(storage);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        m_log.clear();
        EXPECT_EQ(storage->getBool(row.key, false), row.asBool);
        // Counted before getString runs, because that read logs a warning of its own for values
        // that are not text.
        EXPECT_EQ(countLog(OM::LogWarning, "has invalid type"), row.boolWarnings);
        EXPECT_EQ(storage->getString(row.key, "dflt"), row.asString);
        EXPECT_TRUE(storage->hasValue(row.key));
    }
    m_log.clear();
    EXPECT_TRUE(storage->getBool("Missing", true));
    EXPECT_FALSE(storage->hasValue("Missing"));
    EXPECT_EQ(countLog(OM::LogWarning, "has invalid type"), 0u);
    storage->getString("Number2", "d");
    EXPECT_NE(allLog().find("getValue: key 'Number2' has invalid type integer expected string"), std::string::npos)
        << allLog();
}

TEST_F(SettingsStorageTest, ModesSetScopeAndWriteAccess)
{
    struct Row {
        // Of the modes 0 to 3, 2 and 3 select the any-user scope, and 1 and 3 are read-only.
        // Values outside that range act like 0, even 7.
        int32_t mode;
        bool anyUser;
        bool readOnly;
    };
    const Row rows[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}, {7, false, false}, {-1, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        auto storage = VELSettingsStorage::create(kDomain, row.mode);
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->isAnyUser(), row.anyUser);
        EXPECT_EQ(storage->isReadOnly(), row.readOnly);
        // The mode is part of the key, as several modes share a scope and would otherwise find
        // each other's value.
        const std::string key = "Mode" + std::to_string(row.mode);
        EXPECT_EQ(storage->setBool(key, true), !row.readOnly);
        EXPECT_EQ(storage->setString(key + "s", "v"), !row.readOnly);
        EXPECT_EQ(storage->remove(key + "s"), !row.readOnly);
        EXPECT_EQ(storage->synchronize(), !row.readOnly);
        // Drops the values held in memory, so the next read shows what synchronize really put in
        // the file.
        OM::Preferences::resetProcessState();
        EXPECT_EQ(storage->getBool(key, false), !row.readOnly) << "written to disk only when writable";
    }
    // A domain name that would lead out of the preference directory yields no storage at all.
    EXPECT_EQ(VELSettingsStorage::create("../elsewhere", 2), nullptr);
}

TEST(SettingsCacheTest, ItemsAnswerOnlyTheirOwnType)
{
    using C = VELSettingsCache;
    const std::vector<std::pair<const char*, C::ItemPtr>> items = {
        {"string", std::make_shared<C::CacheItemString>("s")}, {"int", std::make_shared<C::CacheItemInt>(5)},
        {"int64", std::make_shared<C::CacheItemInt64>(6)},     {"bool", std::make_shared<C::CacheItemBool>(true)},
        {"list", std::make_shared<C::CacheItemStringList>(C::StringList{"l"})},
        {"bytes", std::make_shared<C::CacheItemByteArray>(C::Bytes{7})},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i].second;
        SCOPED_TRACE(items[i].first);
        // The type number is the position in the list plus one, from 1 for string to 6 for bytes,
        // so the order of the entries above matters.
        EXPECT_EQ(item->type(), int32_t(i + 1));
        // Every getter is called on every item with a default that differs from the stored value.
        // Only the getter at the item's own position may return the content; the int item 5, for
        // example, answers getInt64 with -1.
        EXPECT_EQ(item->getString("d"), i == 0 ? "s" : "d");
        EXPECT_EQ(item->getInt(-1), i == 1 ? 5 : -1);
        EXPECT_EQ(item->getInt64(-1), i == 2 ? 6 : -1);
        EXPECT_EQ(item->getBool(false), i == 3);
        EXPECT_EQ(item->getStringList({"d"}), i == 4 ? C::StringList{"l"} : C::StringList{"d"});
        EXPECT_EQ(item->getByteArray({1}), i == 5 ? C::Bytes{7} : C::Bytes{1});
    }
}

} // namespace
