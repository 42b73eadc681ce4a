// Shared pieces of the update transport's tests: a context in a temporary
// data folder, and header documents written where the transport reads them.
#pragma once

#include "clib/lumo2/omlumo2_internal.h"
#include "om/omlumo2.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

namespace lumotest {

struct Lumo2Deleter {
    void operator()(om_lumo2* lumo2) const { om_lumo2_destroy(lumo2); }
};
using Lumo2 = std::unique_ptr<om_lumo2, Lumo2Deleter>;

// A parsed header. A download made for a header, or patching from it as its
// previous version, points into it: the header is declared before the
// download's holder, so it goes after it.
struct HeaderDeleter {
    void operator()(om_lumo2_header* header) const { om_lumo2_header_destroy(header); }
};
using Header = std::unique_ptr<om_lumo2_header, HeaderDeleter>;

// A header document with the files given as a JSON array text.
inline std::string headerJson(const std::string& type, long long version, const std::string& cookie = "ck",
                              const std::string& files = "[]")
{
    return "{\"type\": \"" + type + "\", \"version\": " + std::to_string(version) + ", \"title\": \"t\", \"cookie\": \"" +
           cookie + "\", \"files\": " + files + "}";
}

// A context whose data folder is a fresh temporary folder.
class LumoContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        lumo2.reset(om_lumo2_create());
        ASSERT_TRUE(lumo2);
        ASSERT_EQ(om_lumo2_set_datadir_utf8(lumo2.get(), data.path().c_str()), 0);
    }

    std::string channelPath(const std::string& channel, const std::string& name = std::string()) const
    {
        return data.file(channel) + (name.empty() ? "" : "/" + name);
    }
    // Writes <data>/<folder>/<name>, making the folder.
    void writeChannelFile(const std::string& folder, const std::string& name, const std::string& content) const
    {
        ::mkdir(data.file(folder).c_str(), 0755);
        ASSERT_TRUE(testsupport::writeFile(channelPath(folder, name), content));
    }

    testsupport::TempDir data;
    Lumo2 lumo2;
};

} // namespace lumotest
