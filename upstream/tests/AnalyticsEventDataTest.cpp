// What the agent makes of client data: error-data dictionaries as error
// packages (with the warnings that name the defect, never the values), and
// XPC values as JSON.
#include "upstream/AnalyticsEventData.h"

#include "common/Log.h"
#include "upstream/framework/OMUErrorPackage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using OM::Xpc::Value;
using OM::Xpc::ValueList;
using OM::Xpc::ValueMap;

namespace {

// Collects log lines for as long as it lives by replacing the log's line sink. The destructor puts
// back the console sink, not whichever sink was set before, so captures must not be nested.
class LogCapture {
public:
    LogCapture()
    {
        // The sink keeps a pointer to this object. The destructor body detaches it before the
        // members it writes to are destroyed.
        OM::Log::setLineSink([this](OM::LogLevel, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { OM::Log::restoreConsoleSink(); }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& line : m_lines)
            all += line + "\n";
        return all;
    }

private:
    // Mutable so that the const text() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Error data with all six keys present and of the right kind. Every text in it contains "secret",
// so one search of the log finds any of them that leaks; the number 42 is not covered by that
// search.
ValueMap complete()
{
    return {{"reason", Value("secret-reason")},
            {"code", Value(42)},
            {"category", Value("secret-category")},
            {"message", Value("secret-message")},
            {"stacktrace", Value("secret-frame")},
            {"context", Value(ValueMap{{"k", Value("secret-context")}})}};
}

// The map is taken by value, so each row edits its own copy of complete().
ValueMap without(ValueMap map, const std::string& key)
{
    map.erase(key);
    return map;
}

ValueMap with(ValueMap map, const std::string& key, Value value)
{
    // Overwrites the key if it is there and adds it if not.
    map[key] = std::move(value);
    return map;
}

TEST(AnalyticsErrorPackage, FromErrorData)
{
    struct Row {
        const char* name;
        Value errorData;
        bool package;
        const char* warning;  // "" for none
        // The two expected JSON values are compared only when a package is made; rows without one
        // fill them with nullptr.
        nlohmann::json stacktrace;
        nlohmann::json context;
    };
    const nlohmann::json fullContext = {{"k", "secret-context"}};
    // The rows show three outcomes. A bad code, category or message gives a warning and no
    // package. A bad stacktrace or context gives a warning and a package with an empty string or
    // empty object in its place. A missing reason, or input that is no dictionary, gives no
    // warning.
    const Row rows[] = {
        {"complete", Value(complete()), true, "", "secret-frame", fullContext},
        {"no dictionary", Value(), false, "", nullptr, nullptr},
        {"a text is no dictionary", Value("code"), false, "", nullptr, nullptr},
        {"without code", Value(without(complete(), "code")), false, "Invalid code", nullptr, nullptr},
        {"code of the wrong kind", Value(with(complete(), "code", Value(true))), false, "Invalid code", nullptr,
         nullptr},
        {"without category", Value(without(complete(), "category")), false, "Invalid category", nullptr, nullptr},
        {"without message", Value(without(complete(), "message")), false, "Invalid message", nullptr, nullptr},
        {"without stacktrace", Value(without(complete(), "stacktrace")), true, "Invalid stacktrace", "", fullContext},
        {"context is a list", Value(with(complete(), "context", Value(ValueList{Value(1)}))), true,
         "Invalid context", "secret-frame", nlohmann::json::object()},
        {"without context", Value(without(complete(), "context")), true, "Invalid context", "secret-frame",
         nlohmann::json::object()},
        {"without reason", Value(without(complete(), "reason")), true, "", "secret-frame", fullContext},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew for each row, so the text checked below holds only this row's lines.
        LogCapture log;
        const auto package = AnalyticsEventData::toErrorPackage(row.errorData);
        ASSERT_EQ(package != nullptr, row.package);
        const std::string logged = log.text();
        // Tests the first character, which is the terminating zero when no warning is expected.
        if (*row.warning) {
            EXPECT_NE(logged.find(std::string("toErrorPackage: ") + row.warning), std::string::npos) << logged;
        } else {
            EXPECT_EQ(logged, "");
        }
        EXPECT_EQ(logged.find("secret"), std::string::npos) << "values never logged: " << logged;
        if (!package)
            continue;
        // Constants suffice here, since every row that yields a package leaves code, category and
        // message as complete() set them.
        EXPECT_EQ(package->code(), 42);
        EXPECT_EQ(package->category(), "secret-category");
        EXPECT_EQ(package->message(), "secret-message");
        EXPECT_EQ(package->stacktrace(), row.stacktrace);
        EXPECT_EQ(package->context(), row.context);
    }
}

TEST(AnalyticsEventData, ValuesAsJson)
{
    const Value value(ValueMap{{"b", Value(true)},
                               {"i", Value(-7)},
                               {"s", Value("t")},
                               {"n", Value()},
                               {"a", Value(ValueList{Value(1), Value("x")})},
                               {"bytes", Value(OM::Xpc::Bytes{1, 2})}});
    const nlohmann::json json = AnalyticsEventData::toJson(value);
    EXPECT_EQ(json["b"], true);
    EXPECT_EQ(json["i"], -7);
    EXPECT_EQ(json["s"], "t");
    EXPECT_TRUE(json["n"].is_null());
    EXPECT_EQ(json["a"], nlohmann::json::array({1, "x"}));
    // Bytes stay a binary value and do not turn into an array of numbers.
    EXPECT_TRUE(json["bytes"].is_binary());
    // Null counts as 0, not as the four characters of its JSON text. The text abc counts as 5:
    // three letters and two quotes.
    EXPECT_EQ(AnalyticsEventData::jsonSize(Value()), 0u);
    EXPECT_EQ(AnalyticsEventData::jsonSize(Value("abc")), 5u);

    // Nesting beyond the cut ends in null instead of recursing on.
    Value deep(ValueMap{{"leaf", Value(1)}});
    // Wraps the map in 100 lists, one inside the other.
    for (int i = 0; i < 100; ++i)
        deep = Value(ValueList{deep});
    nlohmann::json node = AnalyticsEventData::toJson(deep);
    int depth = 0;
    // Walks down the first elements until something is not an array. Without a cut it would stop
    // at the leaf map with depth 100, and both checks below would fail.
    while (node.is_array()) {
        // Assignment takes its argument by value, so the child is copied before the parent holding
        // it is released.
        node = node[0];
        ++depth;
    }
    EXPECT_TRUE(node.is_null());
    EXPECT_LT(depth, 100);
}

} // namespace
