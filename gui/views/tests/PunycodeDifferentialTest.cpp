// The decoder against outside implementations: thousands of random labels
// encoded by Python's punycode codec and by Debian's idn2 decode to the text
// they were made from, as idn2 decodes them; random malformed labels fail or
// succeed as they do in Python's codec, with the same text; labels with a
// surrogate half fail as they do for Python's UTF-8 codec and for idn2.
#include "gui/render3d/OM3DLog.h"
#include "gui/views/VELPunycode.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TextChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::pair<std::string, std::string> columns(const std::string& line)
{
    const size_t tab = line.find('\t');
    return {line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1)};
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += item + "\n";
    return text;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Debian's idn2 over one label per line, in a UTF-8 locale.
std::vector<std::string> idn2(const std::vector<std::string>& args, const std::vector<std::string>& input)
{
    testsupport::RunOptions options;
    options.input = joined(input);
    options.env["LC_ALL"] = "C.UTF-8";
    std::vector<std::string> argv = {"idn2"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = testsupport::run(argv, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return testsupport::textLines(result.out);
}

class QuietEngineLog : public ::testing::Test {
protected:
    void SetUp() override { om3dLogCallback = [](OM3DLogLevel, const char*, const char*) {}; }
    void TearDown() override { om3dLogCallback = om3dDefaultLogCallback; }
};

using PunycodeAgainstPythonAndIdn2 = QuietEngineLog;

TEST_F(PunycodeAgainstPythonAndIdn2, RandomLabelsDecodeToTheirText)
{
    const auto made = testsupport::run({"/usr/bin/python3", OMVPN_PUNYCODE_LABELS, "valid", "3000", "20240"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> texts;
    std::vector<std::string> pythonAce;
    for (const auto& line : testsupport::textLines(made.out)) {
        auto [text, ace] = columns(line);
        texts.push_back(text);
        pythonAce.push_back(ace);
    }
    ASSERT_EQ(texts.size(), 3000u);

    const auto idn2Ace = idn2({}, texts);
    const auto idn2Text = idn2({"--decode"}, pythonAce);
    ASSERT_EQ(idn2Ace.size(), texts.size());
    ASSERT_EQ(idn2Text.size(), texts.size());

    size_t mismatches = 0;
    for (size_t i = 0; i < texts.size() && mismatches < 10; ++i) {
        std::string fromPython;
        std::string fromIdn2;
        const bool decodedPython = VELPunycode::toUnicode("www." + pythonAce[i] + ".example", fromPython);
        const bool decodedIdn2 = VELPunycode::toUnicode(idn2Ace[i], fromIdn2);
        const bool same = decodedPython && decodedIdn2 && fromPython == "www." + texts[i] + ".example" &&
                          fromIdn2 == texts[i] && idn2Text[i] == texts[i];
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << texts[i] << ": python " << pythonAce[i] << " -> " << fromPython << ", idn2 " << idn2Ace[i]
                          << " -> " << fromIdn2 << ", idn2 decodes " << idn2Text[i];
        }
    }
}

using PunycodeAgainstPython = QuietEngineLog;

// Python's verdicts on random labels of one kind (punycode_labels.py): each
// label with the hex of its UTF-8 decoding, or "!" where Python refuses it.
std::vector<std::pair<std::string, std::string>> pythonVerdicts(const char* mode, size_t count, const char* seed)
{
    const auto made =
        testsupport::run({"/usr/bin/python3", OMVPN_PUNYCODE_LABELS, mode, std::to_string(count), seed});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& line : testsupport::textLines(made.out))
        rows.push_back(columns(line));
    EXPECT_EQ(rows.size(), count);
    return rows;
}

// The hex of the label's display form, or "!" when it does not decode (it
// is then shown as it came).
std::string decodedHex(const std::string& label)
{
    std::string out;
    if (VELPunycode::toUnicode(label, out))
        return hex(out);
    EXPECT_EQ(out, label);
    return "!";
}

TEST_F(PunycodeAgainstPython, MalformedLabelsFailAsTheyDoThere)
{
    size_t failures = 0;
    size_t mismatches = 0;
    for (const auto& [label, expected] : pythonVerdicts("garbage", 5000, "777")) {
        const std::string got = decodedHex(label);
        failures += got == "!";
        if (got != expected && ++mismatches <= 10)
            ADD_FAILURE() << label << ": python " << expected << ", here " << got;
    }
    // Both kinds are well represented.
    EXPECT_GT(failures, 500u);
    EXPECT_LT(failures, 4500u);
}

using PunycodeAroundSurrogates = QuietEngineLog;

// Labels with a surrogate half or one of its neighbours: a surrogate is no
// text here, for Python's UTF-8 codec and for idn2 alike; its neighbours
// decode as both decode them.
TEST_F(PunycodeAroundSurrogates, AgreeWithPythonAndIdn2)
{
    size_t refused = 0;
    size_t mismatches = 0;
    for (const auto& [label, expected] : pythonVerdicts("edges", 120, "4242")) {
        const std::string got = decodedHex(label);
        // idn2 stops at a label it refuses: one run per label.
        testsupport::RunOptions options;
        options.input = label + "\n";
        options.env["LC_ALL"] = "C.UTF-8";
        const auto idn2 = testsupport::run({"idn2", "--decode"}, options);
        const std::string fromIdn2 = idn2.exitCode == 0 ? hex(testsupport::textLines(idn2.out).at(0)) : "!";
        refused += expected == "!";
        if ((got != expected || fromIdn2 != expected) && ++mismatches <= 10)
            ADD_FAILURE() << label << ": python " << expected << ", idn2 " << fromIdn2 << ", here " << got;
    }
    // Both kinds are well represented.
    EXPECT_GT(refused, 30u);
    EXPECT_LT(refused, 90u);
}

} // namespace
