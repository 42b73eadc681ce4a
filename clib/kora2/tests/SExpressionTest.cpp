// The three text forms of S-expressions: reading, writing, printing,
// hashing and list editing, as tables of texts with their outcomes.
#include "clib/kora2/tests/Kora2TestKit.h"

#include "tests/support/TempDir.h"

#include <cstring>

namespace kora2test {
namespace {

using OMKora2::ByteString;
using OMKora2::DExpression;
using OMKora2::SExpression;

// Both helpers pass the parsed list to a Held, so a test need not free it, and both check that a
// failed read hands out no half-built list.
class SExpressionTest : public Kora2Test {
protected:
    // ParseCanonical over the whole text: code, bytes consumed, the list.
    int parseCanonical(const std::string& text, unsigned& pos, Held<SExpression>& list)
    {
        DExpression* out = nullptr;
        pos = 0;
        const int result = SExpression::ParseCanonical(out, reinterpret_cast<const unsigned char*>(text.data()),
                                                       static_cast<unsigned>(text.size()), pos, context);
        if (result != KORA2_SUCCESS) {
            EXPECT_EQ(out, nullptr) << "output must stay null after a failure";
        }
        // Runs after failures too, so the caller's list becomes null and does not keep an earlier
        // value. The cast is unchecked: use this helper for texts that yield a list or an error.
        list.reset(static_cast<SExpression*>(out));
        return result;
    }

    int importStored(const std::string& text, Held<SExpression>& list)
    {
        // A named local, so that the buffer behind it lives until Import has finished reading.
        Cursor cursor(text);
        SExpression* out = nullptr;
        const int result = SExpression::Import(out, cursor.get(), context);
        if (result != KORA2_SUCCESS) {
            EXPECT_EQ(out, nullptr);
        }
        list.reset(out);
        return result;
    }
};

// Lists inside lists, each beginning with an atom: (1:a(1:a(...))).
std::string nested(size_t depth)
{
    // A level costs five bytes, four for "(1:a" and one for ")". nested(64) is therefore 320 bytes
    // long, the 64 * 5 that the canonical table expects to be consumed.
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "(1:a";
    return text + std::string(depth, ')');
}

TEST_F(SExpressionTest, CanonicalTextsParseToTheirListOrTheirError)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::string canonical; // of the parsed list
        unsigned consumed;
    };
    // The consumed count includes white space before and inside the list but stops right after its
    // closing parenthesis, which gives 19 for the spaced text. The NUL case passes its length of
    // 7, or the string would end before the NUL. A list directly after an opening parenthesis is
    // refused at once, so a million bare parentheses give another code than a million nested
    // lists, which get as far as the depth limit.
    const Case cases[] = {
        {"two atoms", "(3:abc4:defg)", 0, "(3:abc4:defg)", 13},
        {"empty list", "()", 0, "()", 2},
        {"nested and spaced", " ( 3:abc (1:x) 0: ) trailing", 0, "(3:abc(1:x)0:)", 19},
        {"missing close before NUL", std::string("(3:abc\0", 7), KORA2_ERR_INVALID_S_EXPRESSION, "", 0},
        {"missing close at the end", "(3:abc", KORA2_ERR_INVALID_S_EXPRESSION, "", 0},
        {"letter after the length", "(3x abc)", KORA2_ERR_UNEXPECTED_CHAR, "", 0},
        {"no opening", "3:abc", KORA2_ERR_UNEXPECTED_CHAR, "", 0},
        {"length past the data", "(5:ab)", KORA2_ERR_BUFFER_OVERFLOW, "", 0},
        {"length that overflows 64 bits", "(99999999999999999999999999:a)", KORA2_ERR_BUFFER_OVERFLOW, "", 0},
        {"64 levels", nested(64), 0, nested(64), 64 * 5},
        {"65 levels", nested(65), KORA2_ERR_INVALID_S_EXPRESSION, "", 0},
        {"a million nested lists", nested(1000000), KORA2_ERR_INVALID_S_EXPRESSION, "", 0},
        {"a million opening parentheses", std::string(1000000, '('), KORA2_ERR_UNEXPECTED_CHAR, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned pos = 0;
        Held<SExpression> list;
        // Has to be an ASSERT: after a wrong code the list may be null, and the lines below
        // dereference it.
        ASSERT_EQ(parseCanonical(c.text, pos, list), c.code);
        if (c.code != KORA2_SUCCESS)
            continue;
        EXPECT_EQ(pos, c.consumed);
        EXPECT_EQ(list->CanonicalLength(), c.canonical.size());
        EXPECT_EQ(canonicalOf(list.get()), c.canonical);
    }
}

TEST_F(SExpressionTest, StoredFormKeepsTypeWordsThatHashingCanIgnore)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("typed.sexp");
    ASSERT_TRUE(testsupport::writeFile(path, "([bin]3:abc)"));
    // The wide copy belongs to the test, which frees it with delete[] further down.
    wchar_t* wide = OMsysutil::om_atof_copy(path.c_str());
    int error = -1;
    OMsysutil::OmBuffer* buffer = OMsysutil::om_buffer_wrap_file(wide, &error);
    ASSERT_NE(buffer, nullptr);
    SExpression* read = nullptr;
    ASSERT_EQ(SExpression::Import(read, buffer, context), 0);
    // Freed before the list is examined, so the atoms need their own copy of the bytes.
    OMsysutil::om_buffer_free(buffer);
    Held<SExpression> list(read);
    auto* atom = static_cast<ByteString*>(list->First());
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->Type(), ByteString::TYPE_BIN);

    // Written back to its store file in the stored form.
    list->SetStorageType(SExpression::STORE_PATH);
    const std::string copy = dir.file("copy.sexp");
    wchar_t* copyWide = OMsysutil::om_atof_copy(copy.c_str());
    EXPECT_EQ(list->Export(copyWide), 0);
    EXPECT_EQ(testsupport::readFile(copy), "([bin]3:abc)");
    delete[] copyWide;
    delete[] wide;

    unsigned char* digest = nullptr;
    unsigned length = 0;
    // The last argument chooses what is hashed: true leaves the type words out and hashes
    // "(3:abc)", false keeps them and hashes "([bin]3:abc)". Each call allocates a digest that the
    // caller frees with delete[], hence the reset to null in between.
    ASSERT_EQ(list->ComputeHash(digest, length, OMCLM_HASH_SHA256, true), 0);
    EXPECT_EQ(toHex(digest, length), sha256Hex("(3:abc)"));
    delete[] digest;
    digest = nullptr;
    ASSERT_EQ(list->ComputeHash(digest, length, OMCLM_HASH_SHA256, false), 0);
    EXPECT_EQ(toHex(digest, length), sha256Hex("([bin]3:abc)"));
    delete[] digest;
    // The canonical form drops the type word, but the atom still has its type: printing shows
    // "abc" as base64 because it is binary.
    EXPECT_EQ(canonicalOf(list.get()), "(3:abc)");
    EXPECT_EQ(printed(list.get()), "|YWJj|");
}

TEST_F(SExpressionTest, StoredAtomsAreBoundedAndTyped)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
        unsigned length;
    };
    const std::string full = "8192:" + std::string(8192, 'x');
    // The limit is tested on both sides, 8192 and 8193 bytes. A prefix of 40 nines would not fit
    // in 64 bits and has to give the same error instead of wrapping round to a small length.
    // Length() counts bytes, not characters, so the single UTF-8 letter has length 2.
    const Case cases[] = {
        {"8192 bytes", full, 0, 8192},
        {"8193 bytes", "8193:" + std::string(8193, 'x'), KORA2_ERR_MAX_BYTE_STRING, 0},
        {"five digits", "12345:abc", KORA2_ERR_MAX_BYTE_STRING, 0},
        {"a huge prefix", std::string(40, '9') + ":", KORA2_ERR_MAX_BYTE_STRING, 0},
        {"typed utf-8", "[utf-8]2:\xc3\xa9", 0, 2},
        {"typed num", "[num]1:\x07", 0, 1},
        {"unknown type word", "[text]3:abc", KORA2_ERR_PARSE_FILE, 0},
        {"type word of 11 bytes", "[abcdefghijk]3:abc", KORA2_ERR_PARSE_FILE, 0},
        {"unterminated type word", "[bin", KORA2_ERR_PARSE_FILE, 0},
        {"fewer bytes than announced", "4:abc", KORA2_ERR_PARSE_FILE, 0},
        {"no colon", "3abc", KORA2_ERR_INVALID_DATA, 0},
        {"no length", ":abc", KORA2_ERR_PARSE_FILE, 0},
        {"ends after the digits", "3", KORA2_ERR_FILE_OPEN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held<ByteString> atom;
        ASSERT_EQ(importAs(c.text, context, atom), c.code);
        if (c.code == KORA2_SUCCESS) {
            EXPECT_EQ(atom->Length(), c.length);
        }
    }
}

TEST_F(SExpressionTest, StoredListsAreBoundedInDepth)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    // This reader is stricter than the canonical one in one way, as it refuses white space between
    // elements. It also lets a list open directly inside another, so a million bare parentheses
    // run into the depth limit here instead of being an unexpected character.
    const Case cases[] = {
        {"64 levels", nested(64), 0},
        {"65 levels", nested(65), KORA2_ERR_INVALID_S_EXPRESSION},
        {"a million opening parentheses", std::string(1000000, '('), KORA2_ERR_INVALID_S_EXPRESSION},
        {"missing close", "(3:abc", KORA2_ERR_FILE_OPEN},
        {"whitespace", "(3:abc 1:d)", KORA2_ERR_PARSE_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held<SExpression> list;
        EXPECT_EQ(importStored(c.text, list), c.code);
    }
}

TEST_F(SExpressionTest, ReadableTagsParseExportAndPrint)
{
    SExpression* out = nullptr;
    // The text has no outer list of its own; the parser wraps its elements in one that begins with
    // the given name, here "tag".
    ASSERT_EQ(SExpression::ParseTagAdvanced(out, "(ftp host) (* set a b)", "tag", context), 0);
    Held<SExpression> tag(out);
    EXPECT_EQ(canonicalOf(tag.get()), "(3:tag(3:ftp4:host)(1:*3:set1:a1:b))");
    EXPECT_EQ(printed(tag.get(), 1), "(tag (ftp host) (* set a b))");
    // Given the list's own name, the export leaves out that name and the outer parentheses; a null
    // name, as below, keeps them, and a different name gives null. The returned arrays are the
    // caller's to free with delete[].
    unsigned char* text = tag->ExportTag("tag");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "(ftp host) (* set a b)");
    delete[] text;
    wchar_t* wide = tag->ExportTagW(nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide, L"(tag (ftp host) (* set a b))");
    delete[] wide;
    EXPECT_EQ(tag->ExportTag("other"), nullptr);

    SExpression* bare = nullptr;
    ASSERT_EQ(SExpression::Create(bare, "tag", context), 0);
    Held<SExpression> bareHeld(bare);
    EXPECT_EQ(bare->ExportTag("tag"), nullptr) << "nothing after the name";

    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    // The wrapping tag list counts as a level, so 64 parentheses in the text already make 65.
    const Case failures[] = {
        {"unclosed list", "(ftp host", KORA2_ERR_INVALID_S_EXPRESSION},
        {"stray closing parenthesis", "ftp )", KORA2_ERR_UNEXPECTED_CHAR},
        {"65 levels", std::string(64, '(') + "x" + std::string(64, ')'), KORA2_ERR_INVALID_S_EXPRESSION},
        {"a million opening parentheses", std::string(1000000, '('), KORA2_ERR_INVALID_S_EXPRESSION},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        SExpression* failed = nullptr;
        EXPECT_EQ(SExpression::ParseTagAdvanced(failed, c.text.c_str(), "tag", context), c.code);
        EXPECT_EQ(failed, nullptr);
    }
}

TEST_F(SExpressionTest, AtomsPrintRawOrAsBase64ByType)
{
    struct Case {
        const char* name;
        std::string bytes;
        ByteString::BsType type;
        std::string printedText;
    };
    // Without a type the bytes decide: printable ones appear as they are, others as base64 between
    // bars. TYPE_BIN gives base64 even for "abc". A number is read as signed, so the byte 0xfe
    // prints as 254 - 256 = -2. The first row passes its length because its text begins with a
    // NUL.
    const Case cases[] = {
        {"unprintable untyped", std::string("\x00\x01", 2), ByteString::TYPE_NONE, "|AAE=|"},
        {"printable untyped", "host", ByteString::TYPE_NONE, "host"},
        {"binary", "abc", ByteString::TYPE_BIN, "|YWJj|"},
        {"utf-8", "\xc3\xa9", ByteString::TYPE_UTF8, "\xc3\xa9"},
        {"number", "\xfe", ByteString::TYPE_NUM, "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held<ByteString> atom(new ByteString(context));
        ASSERT_EQ(atom->Set(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                            static_cast<unsigned>(c.bytes.size()), c.type),
                  0);
        EXPECT_EQ(printed(atom.get()), c.printedText);
    }
}

TEST_F(SExpressionTest, ListEditingKeepsReferencesStraight)
{
    Held<SExpression> list(new SExpression(context));
    EXPECT_EQ(list->Insert(nullptr), KORA2_ERR_PARAM_NULL);
    EXPECT_EQ(list->Insert(nullptr, ByteString::TYPE_NONE), KORA2_ERR_INVALID_PARAM);
    ASSERT_EQ(list->Insert("abc", ByteString::TYPE_BIN), 0);
    DExpression* only = list->First();
    Held<ByteString> stranger(new ByteString(context));
    EXPECT_EQ(list->Remove(stranger.get()), KORA2_ERR_NOT_IN_LIST);
    ASSERT_EQ(list->Remove(only), 0);
    // With the only element gone both ends have to be null; a stale one would still point at an
    // element the list no longer holds.
    EXPECT_EQ(list->First(), nullptr);
    EXPECT_EQ(list->Last(), nullptr);
    Held<DExpression> removed(only); // the reference came back to us

    // Types do not take part in comparisons.
    Held<ByteString> untyped(new ByteString(context));
    ASSERT_EQ(untyped->Set(reinterpret_cast<const unsigned char*>("abc"), 3, ByteString::TYPE_NONE), 0);
    // The removed atom is binary and this one untyped, yet equal bytes are enough. The whole
    // length counts, so "ab" does not match although it is a prefix.
    EXPECT_TRUE(untyped->IsEqual(only));
    EXPECT_TRUE(untyped->IsEqual("abc"));
    EXPECT_FALSE(untyped->IsEqual("ab"));
    // The cast picks the overload, since a plain nullptr would fit the text version as well.
    EXPECT_FALSE(untyped->IsEqual(static_cast<DExpression*>(nullptr)));
    EXPECT_EQ(untyped->Set(reinterpret_cast<const unsigned char*>("x"), 0, ByteString::TYPE_NONE),
              KORA2_ERR_INVALID_PARAM);
    std::string big(8193, 'x');
    EXPECT_EQ(untyped->Set(reinterpret_cast<const unsigned char*>(big.data()), 8193, ByteString::TYPE_NONE),
              KORA2_ERR_MAX_BYTE_STRING);

    // An element shared by two lists lives until both let go.
    Held<SExpression> other(new SExpression(context));
    // Insert takes over a reference, so the list needs one besides the one untyped holds. The
    // count goes from 1 to 2 here and is back at 1 once the other list is gone; without this line
    // both would release the same reference.
    untyped->IncrementRefCount();
    ASSERT_EQ(other->Insert(untyped.get()), 0);
    other.reset();
    EXPECT_EQ(untyped->RefCount(), 1);
}

TEST_F(SExpressionTest, ExportFailsWithoutRoomInsteadOfWritingPastIt)
{
    unsigned pos = 0;
    Held<SExpression> list;
    ASSERT_EQ(parseCanonical("(3:abc4:defg)", pos, list), 0);
    // The list takes 13 bytes, so each size from 0 to 12 is too small, including those that cut it
    // inside an atom or just before the last parenthesis.
    for (unsigned size = 0; size < 13; ++size) {
        SCOPED_TRACE(size);
        // One byte more than Export is told about serves as a guard: it has to keep its 0xEE. It
        // also gives size 0 a real buffer.
        std::vector<unsigned char> room(size + 1, 0xEE);
        unsigned at = 0;
        EXPECT_EQ(list->Export(room.data(), at, size), KORA2_ERR_BUFFER_OVERFLOW);
        EXPECT_EQ(room[size], 0xEE) << "wrote past the size";
    }
}

TEST_F(SExpressionTest, GeneratedTextsRoundTripAndSexpConvAgrees)
{
    const char* const files[] = {"issuer.pub", "dsa.pub",   "rsa.cert",  "dsa.cert",       "pss_sha256.sig",
                                 "dsa.sig",    "full.acl",  "hash.acl",  "threshold.acl",  "k2of3.subj",
                                 "minimal.acl", "minimal.cert", "one_entry.aclset"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture(name);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(sexpConvAccepts(bytes));
        unsigned pos = 0;
        Held<SExpression> list;
        ASSERT_EQ(parseCanonical(bytes, pos, list), 0);
        // The file has to end with its list; trailing bytes would go unnoticed without this check.
        EXPECT_EQ(pos, bytes.size());
        EXPECT_EQ(canonicalOf(list.get()), bytes);
        Held<SExpression> stored;
        // The same bytes suit both readers, because canonical text without type words or white
        // space is also valid in the stored form.
        ASSERT_EQ(importStored(bytes, stored), 0);
        EXPECT_EQ(canonicalOf(stored.get()), bytes);
    }
    // And sexp-conv refuses what the parser refuses.
    EXPECT_FALSE(sexpConvAccepts("(3:abc"));
    EXPECT_FALSE(sexpConvAccepts("(5:ab)"));
}

} // namespace
} // namespace kora2test
