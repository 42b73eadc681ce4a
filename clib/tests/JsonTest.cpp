// JSON documents: what the parser accepts and refuses (with the message of
// each refusal), fetching by path, the integer conversions, the setters and
// the exact output layout.
#include "clib/tests/LogCapture.h"
#include "om/ommemory.h"
#include "om/omjson.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

using clibtest::LogCapture;

// The innermost pair is itself an empty array, so nested(3) is "[[[]]]" and counts as three
// levels.
std::string nested(int levels)
{
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

// How the writer lays out `levels` nested empty arrays.
std::string nestedOutput(int levels)
{
    // For three levels the first loop gives "[ [ ", the middle step adds "[ ]" and the last loop
    // closes with " ] ]", together "[ [ [ ] ] ]".
    std::string text;
    for (int i = 1; i < levels; ++i)
        text += "[ ";
    text += "[ ]";
    for (int i = 1; i < levels; ++i)
        text += " ]";
    return text;
}

// Each test gets its own fixture object and so its own empty document, created by the member
// initializer before SetUp runs. A failed check in SetUp skips the test body, and TearDown
// releases the document even when a test stops at a fatal check.
class ClibJson : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(doc, nullptr); }
    void TearDown() override { om_json_destroy(doc); }

    std::string output()
    {
        char* text = om_json_output(doc);
        if (!text)
            return "<null>";
        std::string result(text);
        om_free(text);
        return result;
    }

    om_json* doc = om_json_create();
};

// An empty message marks a row as accepted; the loop below decides by that field alone, so a
// refused row must name its reason.
struct ParseRow {
    const char* name;
    std::string text;
    // Accepted: the document written back out; refused: empty.
    std::string output;
    // Refused: the message naming the reason.
    std::string message;
};

TEST_F(ClibJson, AcceptsAndRefusesAsTheGrammarSays)
{
    const ParseRow rows[] = {
        {"99 levels of nesting", nested(99), nestedOutput(99), ""},
        {"100 levels of nesting", nested(100), "", "maximum parsing depth 100 reached"},
        {"empty array", "[]", "[ ]", ""},
        {"comma before the closing bracket", "[1,]", "[ 1 ]", ""},
        {"comma before the closing brace", "{\"a\":1,}", "{ \"a\": 1 }", ""},
        {"lone comma", "[,]", "", "unimplemented ','"},
        {"two leading zeros", "[00]", "", "a number cannot start with two consecutive zeros"},
        {"leading zero before a digit", "[01]", "[ 1 ]", ""},
        {"zero after a leading zero further on", "[0.05, 10, -0]", "[ 0.05, 10, 0 ]", ""},
        {"dot without a digit", "[1.]", "", "the next character after a dot must be a digit but was ']'"},
        {"dot at the end of the text", "[1.", "", "expected a digit after a dot in a number"},
        {"exponent", "[1e5]", "", "unimplemented 'e'"},
        {"plus sign", "[+1]", "", "unimplemented '+'"},
        {"two dots", "[1.2.3]", "", "a number containing two dots not allowed"},
        {"minus dot five", "[-.5]", "[ -0.5 ]", ""},
        {"lone minus", "[-]", "", "invalid syntax while parsing a number"},
        {"number at the end of the text", "[12", "", "got end-of-data in the middle of a number"},
        {"surrogate pair", "[\"\\ud83d\\ude00\"]", "[ \"\xF0\x9F\x98\x80\" ]", ""},
        {"upper-case escape digits", "[\"\\u00E9\\u0041\"]", "[ \"\xC3\xA9" "A\" ]", ""},
        {"lone second half", "[\"\\ude00\"]", "",
         "unexpected occurrence of a second part of the surrogate 0xde00 without a preceeding first part"},
        {"first half at the end", "[\"\\ud83d\"]", "", "got end-of-data after a first part of a surrogate pair"},
        {"first half before a plain character", "[\"\\ud83dx\"]", "",
         "expected the second part of a surrogate pair but got no escape character"},
        {"first half before another escape", "[\"\\ud83d\\n\"]", "",
         "expected the escaped second part of a surrogate pair but got '\\n'"},
        {"first half before a non-surrogate", "[\"\\ud83d\\u0041\"]", "",
         "expected a second part of the surrogate pair but got 0x0041"},
        {"byte order mark", "\xEF\xBB\xBF{}", "", "expecting '{' or '[' but got '\xEF'"},
        {"top-level number", "5", "", "expecting '{' or '[' but got '5'"},
        {"top-level string", "\"s\"", "", "expecting '{' or '[' but got '\"'"},
        {"empty text", "", "", "expecting JSON but got an empty string"},
        {"whitespace only", " \t\r\n", "", "expecting JSON but got an empty string"},
        {"text after the value", "{} x", "", "expected end-of-data but got 'x'"},
        {"keyword prefix", "[truex]", "", "expecting ',' or ']' but got 'x'"},
        {"keywords", "[true,false,null]", "[ true, false, null ]", ""},
        {"unknown keyword", "[nul]", "", "unimplemented 'n'"},
        {"missing colon", "{\"a\" 1}", "", "expecting a colon, got '1'"},
        {"missing comma between members", "{\"a\":1 \"b\":2}", "", "expecting ',' or '}' but got '\"'"},
        {"number as a key", "{1:2}", "", "unexpected character '1', expecting a string or '}'"},
        {"end before a colon", "{\"a\"", "", "got end-of-data in an object when expecting a colon"},
        {"end before a value", "{\"a\":", "", "got end-of-data in an object when expecting a value for a key"},
        {"unclosed object", "{\"a\":true", "", "got end-of-data in the middle of an object"},
        {"unclosed array after a comma", "[1, ", "", "got end-of-data in the middle of an array"},
        {"unclosed string", "[\"abc", "", "got end-of-data in the middle of a string"},
        {"unknown escape", "[\"\\x\"]", "", "unexpected escape sequence '\\x'"},
        {"bad unicode digit", "[\"\\u12g4\"]", "",
         "unexpected character 'g' in the middle of a unicode character escape sequence"},
        {"unicode escape at the end", "[\"\\u12", "", "got end-of-data in a unicode character escape sequence"},
        {"backslash at the end", "[\"\\", "", "got end-of-data after an escaping backslash"},
        {"raw control bytes in a string", "[\"a\tb\x01\"]", "[ \"a\\tb\\u0001\" ]", ""},
        {"last of two equal keys wins", "{\"a\":1,\"a\":2}", "{ \"a\": 2 }", ""},
    };
    // The same document serves all rows, so accepted text also follows refused text and the other
    // way round; neither may leave anything behind for the next parse.
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh capture for each row keeps a message logged by an earlier row from satisfying
        // this one.
        LogCapture log;
        const bool accept = row.message.empty();
        ASSERT_EQ(om_json_parse(doc, row.text.c_str()), accept ? 0 : -1) << log.all();
        if (accept) {
            EXPECT_EQ(output(), row.output);
            continue;
        }
        EXPECT_EQ(doc->root, nullptr) << "a failed parse leaves the document empty";
        EXPECT_EQ(log.levelOf(row.message), 6) << log.all();
    }
}

TEST_F(ClibJson, AFailedParseEmptiesADocumentThatHeldATree)
{
    ASSERT_EQ(om_json_parse(doc, "{\"a\":[1,2]}"), 0);
    LogCapture log;
    // The text ends in a first surrogate half with no second one, so the failure comes from inside
    // a string, after the array has been opened. The tree from the earlier parse must be gone as
    // well, not kept as a fallback.
    EXPECT_EQ(om_json_parse(doc, "[\"\\ud800\"]"), -1);
    EXPECT_EQ(doc->root, nullptr);
    EXPECT_EQ(log.levelOf("unable to decode the string"), 7) << log.all();
    // The pointer starts as a non-null value that is never followed, so the check below can tell
    // that the failed fetch itself wrote null.
    const om_json_node* node = reinterpret_cast<const om_json_node*>(1);
    EXPECT_EQ(om_json_fetch_node_const(doc, &node, "a", NULL), -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(log.has("no JSON parsed"));
}

// A path is a list of variable arguments ended by NULL: a string steps into an object by key, and
// "#" says that the next argument is an array index.
TEST_F(ClibJson, FetchesByPathWithKeysAndArrayIndexes)
{
    ASSERT_EQ(om_json_parse(doc, "{\"a\":[1,2,3,],\"o\":{\"Key\":\"v\",\"e\":[]},\"s\":\"text\"}"), 0);
    int value = -1;
    // The index has to be a size_t. Variable arguments are not converted to the type the callee
    // reads, so a plain 1 would be passed as an int and misread where the two differ in size.
    EXPECT_EQ(om_json_fetch_int(doc, &value, "a", "#", size_t{1}, NULL), 0);
    EXPECT_EQ(value, 2);
    const char* text = nullptr;
    EXPECT_EQ(om_json_fetch_string(doc, &text, "o", "Key", NULL), 0);
    EXPECT_STREQ(text, "v");
    EXPECT_EQ(om_json_fetch_string(doc, &text, "a", NULL), -1) << "an array is not a string";
    // The pointer held "v" from the fetch before; a failed fetch clears it, so a caller cannot go
    // on with the old text by mistake.
    EXPECT_EQ(text, nullptr);

    // Walking an array from its first element.
    const om_json_node* element = nullptr;
    ASSERT_EQ(om_json_fetch_node_const(doc, &element, "a", "#", size_t{0}, NULL), 0);
    std::string seen;
    // The step past the last element yields null, which ends the loop. With NULL as the whole
    // path, the fetch reads the given node itself.
    for (; element; element = om_json_node_fetch_next_const(doc, element)) {
        ASSERT_EQ(om_json_node_fetch_int(doc, element, &value, NULL), 0);
        seen += std::to_string(value);
    }
    // Three elements, although the source text has a comma after the 3: a trailing comma adds no
    // empty element.
    EXPECT_EQ(seen, "123");

    const om_json_node* object = nullptr;
    ASSERT_EQ(om_json_fetch_node_const(doc, &object, "o", NULL), 0);
    // Here the path starts at the given node instead of the root, so "o" is not repeated.
    EXPECT_EQ(om_json_node_fetch_string(doc, object, &text, "Key", NULL), 0);
    EXPECT_STREQ(text, "v");

    // Data that is absent (an index past the end, an empty array, a missing key) is logged at
    // level 13, while a path that does not fit the node's type is logged at level 6. The lambdas
    // capture nothing, which lets them convert to the plain function pointer; that is why the
    // document comes in as a parameter.
    struct Miss {
        const char* name;
        int (*fetch)(om_json*);
        const char* message;
        int level;
    } misses[] = {
        {"beyond the end",
         [](om_json* d) {
             const om_json_node* n;
             return om_json_fetch_node_const(d, &n, "a", "#", size_t{3}, NULL);
         },
         "trying to access array beyond the end at index 2, looking for index 3", 13},
        {"empty array",
         [](om_json* d) {
             const om_json_node* n;
             return om_json_fetch_node_const(d, &n, "o", "e", "#", size_t{0}, NULL);
         },
         "trying to access an empty array, looking for index 0", 13},
        {"index into an object",
         [](om_json* d) {
             const om_json_node* n;
             return om_json_fetch_node_const(d, &n, "o", "#", size_t{0}, NULL);
         },
         "trying to access array but the node type is object", 6},
        {"key into a string",
         [](om_json* d) {
             const om_json_node* n;
             return om_json_fetch_node_const(d, &n, "s", "x", NULL);
         },
         "trying to access object but the node type is string", 6},
        {"keys are case-sensitive",
         [](om_json* d) {
             const om_json_node* n;
             return om_json_fetch_node_const(d, &n, "o", "key", NULL);
         },
         "did not find node named 'key' under an object", 13},
    };
    for (const Miss& miss : misses) {
        SCOPED_TRACE(miss.name);
        LogCapture log;
        EXPECT_EQ(miss.fetch(doc), -1);
        EXPECT_EQ(log.levelOf(miss.message), miss.level) << log.all();
    }
}

// A fraction of one half moves away from zero, so 2.5 gives 3 and -2.5 gives -3. Numeric strings
// and booleans convert too: "12.7" gives 13 and true gives 1. Null, objects, arrays and text
// without a finite number are refused.
TEST_F(ClibJson, IntegerFetchesRoundHalfAwayFromZeroAndCheckTheRange)
{
    ASSERT_EQ(om_json_parse(doc, "{\"half\":2.5,\"minushalf\":-2.5,\"text\":\"12.7\",\"t\":true,\"f\":false,"
                                 "\"big\":3000000000,\"max\":9223372036854775807,\"min\":-9223372036854775808,"
                                 "\"word\":\"abc\",\"infinite\":\"inf\",\"n\":null,\"o\":{},\"a\":[]}"),
              0);
    // 3000000000 is above the int limit of 2147483647 but well inside 64 bits, so only the int
    // fetch refuses it. The value columns of failed fetches are 0 because a failure writes zero to
    // the result.
    struct Row {
        const char* key;
        int intResult;
        int intValue;
        int int64Result;
        int64_t int64Value;
    } rows[] = {
        {"half", 0, 3, 0, 3},
        {"minushalf", 0, -3, 0, -3},
        {"text", 0, 13, 0, 13},
        {"t", 0, 1, 0, 1},
        {"f", 0, 0, 0, 0},
        {"big", -1, 0, 0, 3000000000},
        {"max", -1, 0, 0, INT64_MAX},
        {"min", -1, 0, 0, INT64_MIN},
        {"word", -1, 0, -1, 0},
        {"infinite", -1, 0, -1, 0},
        {"n", -1, 0, -1, 0},
        {"o", -1, 0, -1, 0},
        {"a", -1, 0, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        LogCapture log;
        // 99 is not an expected value in any row, so a fetch that left its result untouched would
        // be noticed.
        int value = 99;
        EXPECT_EQ(om_json_fetch_int(doc, &value, row.key, NULL), row.intResult);
        EXPECT_EQ(value, row.intValue);
        int64_t wide = 99;
        EXPECT_EQ(om_json_fetch_int64(doc, &wide, row.key, NULL), row.int64Result);
        EXPECT_EQ(wide, row.int64Value);
        // Only big, max and min reach this check: they are valid integers that are merely too wide
        // for an int. The other failures have no integer value to offer at either width.
        if (row.intResult != 0 && row.int64Result == 0) {
            EXPECT_EQ(log.levelOf("value too long to fit in an int variable"), 6) << log.all();
        }
    }
}

TEST_F(ClibJson, IntegersBeyond64BitsStayIntegersCarriedByTheirDouble)
{
    // The first number is 2^64, the second is one below the smallest 64-bit value.
    ASSERT_EQ(om_json_parse(doc, "[18446744073709551616, -9223372036854775809]"), 0);
    const om_json_node* big = doc->root->children;
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->nodetype, OM_JSON_TYPE_INTEGER);
    // 2^64 is a power of two, so the double holds it exactly. The integer field stops at the
    // nearest 64-bit limit, which means that it cannot by itself tell an overflowed number from a
    // real INT64_MAX; the double can.
    EXPECT_EQ(big->value.number.doublevalue, 18446744073709551616.0);
    EXPECT_EQ(big->value.number.integer, INT64_MAX);
    EXPECT_EQ(big->next->value.number.integer, INT64_MIN);
}

// A program may run under a locale whose decimal separator is a comma (a
// GUI's start-up adopts the user's); JSON numbers keep their dot both ways.
TEST_F(ClibJson, NumbersKeepTheirDotUnderADecimalCommaLocale)
{
    testsupport::TempDir dir;
    // Builds a small locale in the temporary folder, so the test does not depend on which locales
    // the machine has installed. Only the numeric category is defined, and setlocale finds the
    // result through LOCPATH.
    ASSERT_TRUE(testsupport::writeFile(dir.file("comma.src"), "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                                                              "grouping 3;3\nEND LC_NUMERIC\n"));
    auto made = testsupport::run(
        {"/usr/bin/localedef", "-c", "-i", dir.file("comma.src"), "-f", "ANSI_X3.4-1968", dir.file("xx_XX")});
    ASSERT_TRUE(made.exitCode == 0 || made.exitCode == 1) << made.err; // 1: warnings about absent categories
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "xx_XX"), nullptr);
    // Proves that the locale is in force. Under a dot locale strtod would stop at the comma and
    // return 0, and the rest of the test would show nothing.
    ASSERT_EQ(std::strtod("0,5", nullptr), 0.5) << "the locale reads a comma";

    // From here until the locale is restored, results go into plain variables without any fatal
    // check: an ASSERT returns from the test at once and would leave the comma locale and LOCPATH
    // in place for the tests that follow in this process.
    const bool parsed = om_json_parse(doc, "{\"d\":[0.5,-2.25],\"s\":\"12.7\"}") == 0;
    int rounded = 0;
    const int fetched = om_json_fetch_int(doc, &rounded, "s", NULL);
    const std::string written = parsed ? output() : "";
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");

    ASSERT_TRUE(parsed);
    EXPECT_EQ(doc->root->nodetype, OM_JSON_TYPE_OBJECT);
    const om_json_node* half = nullptr;
    ASSERT_EQ(om_json_fetch_node_const(doc, &half, "d", "#", size_t{0}, NULL), 0);
    EXPECT_EQ(half->value.number.doublevalue, 0.5);
    EXPECT_EQ(half->next->value.number.doublevalue, -2.25);
    EXPECT_EQ(fetched, 0);
    // A conversion that followed the locale would stop at the dot, read 12 and round to 12.
    // Getting 13 shows that the string fetch ignores the locale as well.
    EXPECT_EQ(rounded, 13);
    // Searches for the array alone, since the place of "d" among the members depends on the member
    // table.
    EXPECT_NE(written.find("[ 0.5, -2.25 ]"), std::string::npos) << written;
}

TEST_F(ClibJson, WritesMembersInTheOrderOfTheMemberTable)
{
    // Five slots: key a falls into slot 2 and key b into slot 3.
    ASSERT_EQ(om_json_node_set_object(doc, nullptr), 0);
    // An empty path fetches the root, which was turned into an object just above.
    om_json_node* root = nullptr;
    ASSERT_EQ(om_json_fetch_node(doc, &root, NULL), 0);
    // b goes in first and a second, yet the output below starts with a: slots decide the order,
    // and insertion order counts only within one slot.
    ASSERT_EQ(om_json_node_set_integer(doc, om_json_node_object_add(doc, root, "b"), 1), 0);
    om_json_node* a = om_json_node_object_add(doc, root, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nodetype, OM_JSON_TYPE_NULL) << "a new member starts as null";
    // A null member has no children, so changing its type alone is enough to make it an empty
    // array.
    a->nodetype = OM_JSON_TYPE_ARRAY;
    EXPECT_EQ(output(), "{ \"a\": [ ], \"b\": 1 }");

    // The download state: handled and contenturl share slot 0 in insertion
    // order, prevversion is in slot 1 and version in slot 4.
    om_json* state = om_json_create();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(om_json_node_set_object(state, nullptr), 0);
    // root now points into the second document; the object made earlier is no longer reachable
    // through it.
    ASSERT_EQ(om_json_fetch_node(state, &root, NULL), 0);
    // Members are added in the order version, prevversion, handled, contenturl, and come out as
    // handled, contenturl, prevversion, version.
    ASSERT_EQ(om_json_node_set_integer(state, om_json_node_object_add(state, root, "version"), 42), 0);
    ASSERT_EQ(om_json_node_set_integer(state, om_json_node_object_add(state, root, "prevversion"), 41), 0);
    ASSERT_EQ(om_json_node_set_integer(state, om_json_node_object_add(state, root, "handled"), 1048576), 0);
    ASSERT_EQ(om_json_node_set_string(state, om_json_node_object_add(state, root, "contenturl"), "https://h/p?q"),
              0);
    char* text = om_json_output(state);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{ \"handled\": 1048576, \"contenturl\": \"https://h/p?q\", \"prevversion\": 41, "
                       "\"version\": 42 }");
    om_free(text);
    // The fixture releases only its own document, so this one is destroyed here.
    om_json_destroy(state);
}

TEST_F(ClibJson, WritesStringsNumbersAndEmptyContainersInItsOwnLayout)
{
    struct Row {
        const char* name;
        const char* text;
        const char* output;
    } rows[] = {
        {"escapes", "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u001f\\u007f\xC3\xA9\"]",
         "[ \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u001f\x7f\xC3\xA9\" ]"},
        {"empty containers", "{\"o\":{}}", "{ \"o\": { } }"},
        {"a parsed 0.1", "[0.1]", "[ 0.1 ]"},
        {"a double of many digits", "[1234567.0]", "[ 1.23457e+06 ]"},
        {"64-bit extremes", "[-9223372036854775808,9223372036854775807]",
         "[ -9223372036854775808, 9223372036854775807 ]"},
        {"an escaped NUL ends the string", "[\"ab\\u0000cd\"]", "[ \"ab\" ]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(om_json_parse(doc, row.text), 0);
        EXPECT_EQ(output(), row.output);
    }
    // The writer's exponent form is not read back.
    LogCapture log;
    EXPECT_EQ(om_json_parse(doc, "[ 1.23457e+06 ]"), -1);
    EXPECT_TRUE(log.has("unimplemented 'e'"));
}

// A setter drops what the node held, here the object with its inner array, but keeps the node
// itself and its link to the next element. That is why the pointer second stays usable across both
// setters and the 3 still follows it.
TEST_F(ClibJson, SettersReplaceANodeInPlaceAndKeepItsPlaceInAnArray)
{
    ASSERT_EQ(om_json_parse(doc, "[1,{\"k\":[2,3]},3]"), 0);
    om_json_node* second = nullptr;
    ASSERT_EQ(om_json_fetch_node(doc, &second, "#", size_t{1}, NULL), 0);
    ASSERT_EQ(om_json_node_set_string(doc, second, "x"), 0);
    EXPECT_EQ(output(), "[ 1, \"x\", 3 ]");
    ASSERT_EQ(om_json_node_set_object(doc, second), 0);
    // The returned node is the member's value, ready to be handed to a setter.
    om_json_node* member = om_json_node_object_add(doc, second, "m");
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(om_json_node_set_integer(doc, member, -7), 0);
    EXPECT_EQ(output(), "[ 1, { \"m\": -7 }, 3 ]");
    // Adding the same key again destroys the old member at once.
    member = om_json_node_object_add(doc, second, "m");
    // The pointer from the first add now refers to a destroyed node; only the newly returned one
    // may be used from here on.
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(output(), "[ 1, { \"m\": null }, 3 ]");

    LogCapture log;
    om_json_node* first = nullptr;
    ASSERT_EQ(om_json_fetch_node(doc, &first, "#", size_t{0}, NULL), 0);
    // The first element is the integer 1. The refusal returns null and leaves the node as it was.
    EXPECT_EQ(om_json_node_object_add(doc, first, "k"), nullptr);
    EXPECT_EQ(log.levelOf("node is not an object"), 6);

    // A null node names the root.
    ASSERT_EQ(om_json_node_set_string(doc, nullptr, "root"), 0);
    // Setters can give the document a root that the parser refuses: text starting with a quote is
    // rejected at the top level, so this output cannot be parsed back. The array and the elements
    // fetched from it are gone after the call.
    EXPECT_EQ(doc->root->nodetype, OM_JSON_TYPE_STRING);
    EXPECT_EQ(output(), "\"root\"");
}

// A null text is a caller's error that ends the process, unlike the empty text, which is an
// ordinary refusal with a message. The death check runs its statement in a child process, so the
// document here is untouched and still has to be destroyed.
TEST(ClibJsonDeathTest, AssertionsNameTheFailedCondition)
{
    om_json* doc = om_json_create();
    ASSERT_NE(doc, nullptr);
    EXPECT_DEATH(om_json_parse(doc, nullptr), "json != NULL");
    om_json_destroy(doc);
}

} // namespace
