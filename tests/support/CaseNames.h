// Readable names for the cases of a parameterised test, so that ctest lists
// "Suite/Test/RefusedWhenUnsigned" rather than "Suite/Test/3". Rows of a table
// carry a `name` member; NameOfRow turns it into a test name (GoogleTest
// allows only letters, digits and underscores there).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// Letters, digits and underscores kept (so a name that is already valid
// stays as it is), every other run of characters one underscore.
inline std::string caseName(const std::string& text)
{
    std::string out;
    bool replaced = false;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            out += c;
            replaced = false;
        } else if (!replaced && !out.empty()) {
            out += '_';
            replaced = true;
        }
    }
    if (replaced)
        out.pop_back();
    return out.empty() ? "unnamed" : out;
}

// INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, ::testing::ValuesIn(kRows), testsupport::NameOfRow());
struct NameOfRow {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return caseName(info.param.name);
    }
};

// For rows that are plain texts: the text is the name.
struct NameOfText {
    template <typename Text>
    std::string operator()(const ::testing::TestParamInfo<Text>& info) const
    {
        return caseName(info.param);
    }
};

} // namespace testsupport
