// The tag algebra: relations and intersections of tags as a table written
// in the readable form, chains built element by element, and containment
// of library S-expressions.
#include "clib/kora2/TagAlgebra.h"
#include "clib/kora2/tests/Kora2TestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kora2test {
namespace {

using namespace OMKora2;

// "(tag (update x))" -> "(3:tag(6:update1:x))": atoms are runs of bytes
// other than space and parentheses.
std::string canon(const std::string& readable)
{
    std::string out;
    // The header has no increment because each branch moves i itself: by one for a parenthesis or
    // a space, to the end of the run for an atom.
    for (size_t i = 0; i < readable.size();) {
        const char c = readable[i];
        if (c == '(' || c == ')') {
            out += c;
            ++i;
        } else if (c == ' ') {
            ++i;
        } else {
            // An atom that runs to the end of the text has no delimiter after it, so the end of
            // the text closes it.
            size_t end = readable.find_first_of(" ()", i);
            if (end == std::string::npos)
                end = readable.size();
            // The run starts at a byte that is no delimiter, so it holds at least one byte. Empty
            // atoms and atoms with spaces cannot be written in the readable form; tests that need
            // them have to build them directly.
            out += std::to_string(end - i) + ":" + readable.substr(i, end - i);
            i = end;
        }
    }
    return out;
}

// Each test gets an engine of its own, which matters because the engine counts tag comparisons
// over its whole life. Parsed chains are collected here and released together, while results of
// IntersectTags are released by the test that asked for them.
class TagAlgebraTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateReductionContext(&engine, DefaultReductionAllocator()), kReductionOk); }
    void TearDown() override
    {
        // Chains go back to the engine that made them, so this has to happen before the engine is
        // destroyed.
        for (ExprNode* chain : chains)
            ReleaseNode(&engine, chain);
        DestroyReductionContext(&engine);
    }

    // A parsed chain whose text lives as long as the fixture.
    ExprNode* chain(const std::string& readable)
    {
        // The parsed nodes rely on the address of the text. Each string therefore sits in its own
        // allocation: if the vector held the strings directly, growing it would move them, and the
        // bytes of a short string would move along.
        texts.push_back(std::make_unique<std::string>(canon(readable)));
        const std::string& text = *texts.back();
        ExprNode* out = nullptr;
        // A gtest ASSERT cannot be used in a function that returns a value, so callers that need
        // the chain check it for themselves.
        EXPECT_EQ(ParseCanonicalNodes(&engine, reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<uint32_t>(text.size()), out),
                  kReductionOk)
            << readable;
        chains.push_back(out);
        return out;
    }

    std::string serialise(const ExprNode* c)
    {
        // The length is worked out first and the buffer is made exactly that large, so
        // SerialiseChain has to fill it completely for the comparison with the expected text to
        // hold.
        std::vector<unsigned char> buffer(ChainCanonicalLength(c));
        EXPECT_TRUE(SerialiseChain(c, buffer.data(), static_cast<uint32_t>(buffer.size())));
        return std::string(buffer.begin(), buffer.end());
    }

    ReductionContext engine;
    // Texts behind the parsed chains; they must outlive the nodes, which TearDown releases before
    // the members are destroyed.
    std::vector<std::unique_ptr<std::string>> texts;
    // Heads of chains to release; a node linked behind a head is not entered separately.
    std::vector<ExprNode*> chains;
};

TEST_F(TagAlgebraTest, RelationsAndIntersectionsOfTags)
{
    struct Case {
        const char* a;
        const char* b;
        // What a is to b: 0 equal, 1 a within b, 2 a contains b, 3 disjoint, 4 overlapping.
        int relation;
        const char* intersection; // "" when empty
    };
    // A longer list is the narrower tag: (update x y) lies within (update x), as further elements
    // restrict it. Some results are coarser than set theory would give. Two equal prefixes count
    // as 1 rather than 0, and the range 5 to 5 against 5 to 10 counts as 4 though it lies inside.
    // Malformed values match nothing: 007 has leading zeros, 2023-02-29 and 1900-02-29 are no leap
    // days, and a range with an unknown ordering or bound is disjoint from everything tried here.
    const Case cases[] = {
        {"(tag (update x))", "(tag (*))", 1, "(tag (update x))"},
        {"(tag (*))", "(tag (*))", 0, "(tag (*))"},
        {"(tag (*))", "(tag (update x))", 2, "(tag (update x))"},
        {"(tag (update x y))", "(tag (update x))", 1, "(tag (update x y))"},
        {"(tag (update))", "(tag (update x))", 2, "(tag (update x))"},
        {"(tag (update x))", "(tag (update y))", 3, ""},
        {"(tag (update x))", "(tag (install x))", 3, ""},
        {"(tag x)", "(acl x)", 3, ""},
        // Sets.
        {"(t b)", "(t (* set a b))", 1, "(t b)"},
        {"(t (* set a b))", "(t c)", 3, ""},
        {"(t (* set a b))", "(t b)", 2, "(t b)"},
        {"(t (* set a b))", "(t (* set b c))", 4, "(t b)"},
        {"(t (* set a b c))", "(t (* set b c d))", 4, "(t (* set b c))"},
        {"(t (x 1))", "(t (* set (x) (y)))", 1, "(t (x 1))"},
        // Prefixes.
        {"(t abc)", "(t (* prefix ab))", 1, "(t abc)"},
        {"(t ab)", "(t (* prefix abc))", 3, ""},
        {"(t (* prefix abc))", "(t (* prefix ab))", 1, "(t (* prefix abc))"},
        {"(t (* prefix ab))", "(t (* prefix abc))", 2, "(t (* prefix abc))"},
        {"(t (* prefix ab))", "(t (* prefix ab))", 1, "(t (* prefix ab))"},
        {"(t (* prefix ab))", "(t (* prefix ac))", 3, ""},
        {"(t (* prefix))", "(t ab)", 3, ""},
        // Numeric ranges.
        {"(t 5)", "(t (* range numeric (ge 1) (le 10)))", 1, "(t 5)"},
        {"(t -3)", "(t (* range numeric (ge 1) (le 10)))", 3, ""},
        {"(t 007)", "(t (* range numeric (ge 1) (le 10)))", 3, ""},
        {"(t 10)", "(t (* range numeric (l 9)))", 3, ""},
        {"(t -10)", "(t (* range numeric (g -20) (l -5)))", 1, "(t -10)"},
        {"(t +0)", "(t (* range numeric (ge -1) (le 1)))", 1, "(t +0)"},
        {"(t (* range numeric (ge 1) (le 5)))", "(t (* range numeric (ge 0) (le 10)))", 1,
         "(t (* range numeric (ge 1) (le 5)))"},
        {"(t (* range numeric (ge 0) (le 10)))", "(t (* range numeric (ge 1) (le 5)))", 2,
         "(t (* range numeric (ge 1) (le 5)))"},
        {"(t (* range numeric (ge 1) (le 5)))", "(t (* range numeric (ge 3) (le 10)))", 4,
         "(t (* range numeric (ge 3) (le 5)))"},
        {"(t (* range numeric (ge 5) (le 5)))", "(t (* range numeric (ge 5) (le 10)))", 4,
         "(t (* range numeric (ge 5) (le 5)))"},
        {"(t (* range numeric (g 5)))", "(t (* range numeric (l 5)))", 3, ""},
        {"(t (* range numeric (ge 1)))", "(t (* range alpha (ge 1)))", 3, ""},
        {"(t (* range numeric (ge 01)))", "(t (* range numeric (ge 1)))", 3, ""},
        {"(t 1)", "(t (* range bogus (ge 1)))", 3, ""},
        {"(t 1)", "(t (* range numeric (eq 1)))", 3, ""},
        // Alpha, date and time ranges.
        {"(t abc)", "(t (* range alpha (g abc)))", 3, ""},
        {"(t abcd)", "(t (* range alpha (g abc)))", 1, "(t abcd)"},
        {"(t 2024-03-15_10:00:00)", "(t (* range date (ge 2024-01-01) (l 2025)))", 1, "(t 2024-03-15_10:00:00)"},
        {"(t 2023-02-29)", "(t (* range date (ge 2020)))", 3, ""},
        {"(t 2024-02-29)", "(t (* range date (ge 2020)))", 1, "(t 2024-02-29)"},
        {"(t 1900-02-29)", "(t (* range date (ge 1800)))", 3, ""},
        {"(t 2000-02-29)", "(t (* range date (ge 1800)))", 1, "(t 2000-02-29)"},
        {"(t 2024-04-31)", "(t (* range date (ge 2020)))", 3, ""},
        {"(t 2024-1-01)", "(t (* range date (ge 2020)))", 3, ""},
        {"(t 2024-03-15_24)", "(t (* range date (ge 2020)))", 3, ""},
        {"(t 23:59)", "(t (* range time (ge 12:00)))", 1, "(t 23:59)"},
        {"(t 24:00)", "(t (* range time (ge 12:00)))", 3, ""},
        {"(t 12:60)", "(t (* range time (ge 12:00)))", 3, ""},
        // Prefix against range.
        {"(t (* prefix ab))", "(t (* range alpha (ge aa) (l ac)))", 4, "(t (* range alpha (ge ab) (l ac)))"},
        {"(t (* range alpha (ge aa) (l ac)))", "(t (* prefix ab))", 4, "(t (* range alpha (ge ab) (l ac)))"},
        {"(t (* prefix ab))", "(t (* range alpha (ge a) (l b)))", 1, "(t (* prefix ab))"},
        {"(t (* prefix ab))", "(t (* range numeric (ge 1)))", 3, ""},
        {"(t (x))", "(t (* prefix x))", 3, ""},
    };
    // Two intersections worked out: 1 to 5 with 3 to 10 keeps the higher lower bound and the lower
    // upper bound, giving 3 to 5. The prefix ab covers the strings from ab up to but not including
    // ac, so against the range from aa to below ac it leaves (ge ab) (l ac).
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        ExprNode* a = chain(c.a);
        ExprNode* b = chain(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(CompareTags(&engine, a, b), c.relation);
        // The result is a new reference owned by the caller and is not entered in chains, hence
        // the release below. Null means that the tags have nothing in common.
        ExprNode* both = IntersectTags(&engine, a, b);
        if (*c.intersection == '\0') {
            EXPECT_EQ(both, nullptr);
        } else {
            ASSERT_NE(both, nullptr);
            // Results are compared as canonical text, so the order of set members and of range
            // bounds counts as well.
            EXPECT_EQ(serialise(both), canon(c.intersection));
            ReleaseNode(&engine, both);
        }
    }
}

TEST_F(TagAlgebraTest, ChainsOfListsCompareElementByElement)
{
    // [(* set a b) x] against [(* set a c) (* set x y)]: the first pair
    // overlaps, the second is within, so the chains overlap; their
    // intersection is [a x].
    ExprNode* setAB = NewListNode(&engine, chain("(* set a b)"));
    // The chain of (y x) is y followed by x, so next picks out the bare atom x. It is copied
    // because the original stays linked behind y and is released with it.
    ExprNode* x = CopyNode(&engine, chain("(y x)")->next);
    setAB->next = x;
    ExprNode* setAC = NewListNode(&engine, chain("(* set a c)"));
    ExprNode* setXY = NewListNode(&engine, chain("(* set x y)"));
    setAC->next = setXY;
    // Entered once the links are in place, and just the two heads: x and setXY are released as
    // part of the chains they hang on.
    chains.push_back(setAB);
    chains.push_back(setAC);

    EXPECT_EQ(CompareTags(&engine, setAB, setAC), kTagOverlap);
    EXPECT_EQ(CompareTags(&engine, setAC, setAB), kTagOverlap);
    ExprNode* both = IntersectTags(&engine, setAB, setAC);
    ASSERT_NE(both, nullptr);
    // The one common member comes back as the plain atom a, not as a set of one. The kind has to
    // be checked before string is read.
    ASSERT_EQ(both->kind, kExprString);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(both->string->data), both->string->dataLength), "a");
    ASSERT_NE(both->next, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(both->next->string->data), both->next->string->dataLength),
              "x");
    // Exactly two elements: the result is no longer than the chains compared.
    EXPECT_EQ(both->next->next, nullptr);
    ReleaseNode(&engine, both);

    // Whole tags in star form compare as their forms.
    EXPECT_EQ(CompareTags(&engine, chain("(* set (a) (b))"), chain("(a)")), kTagContains);
    // The set grants the forms (a) and (b). The tag (a 1) is a narrower case of (a), so the
    // intersection is (a 1) itself and not the member it matched.
    ExprNode* only = IntersectTags(&engine, chain("(* set (a) (b))"), chain("(a 1)"));
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(serialise(only), canon("(a 1)"));
    ReleaseNode(&engine, only);
}

TEST_F(TagAlgebraTest, OrderingsCompareTheirValues)
{
    struct Case {
        int32_t ordering;
        std::string a;
        std::string b;
        // 0 for equal values, 1 when a comes first, 2 when b comes first, 3 when they cannot be
        // compared.
        int result;
    };
    // Alpha stops at a zero byte, so "a", zero, "x" equals "a". Binary reads the bytes as one
    // big-endian number: 00 05 is 5 and beats 04, 00 04 equals 04, and 04 is below 01 00, which is
    // 256. Numeric goes by sign and size, so 100 is above 99 although its first byte is smaller. A
    // date with more parts comes after its shorter beginning.
    const Case cases[] = {
        {kKwAlpha, "abc", "abcd", 1},       {kKwAlpha, "b", "abc", 2},
        {kKwAlpha, "abc", "abc", 0},        {kKwAlpha, std::string("a\0x", 3), "a", 0},
        {kKwBinary, std::string("\0\x05", 2), "\x04", 2}, {kKwBinary, std::string("\0\x04", 2), "\x04", 0},
        {kKwBinary, "\x04", std::string("\x01\x00", 2), 1},
        {kKwNumeric, "-5", "3", 1},          {kKwNumeric, "-5", "-3", 1},
        {kKwNumeric, "100", "99", 2},        {kKwNumeric, "+7", "7", 0},
        {kKwDate, "2024-01-01", "2024", 2},  {kKwTime, "10:00", "09:59:59", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        // The size is passed along because some values contain zero bytes, at which a C string
        // would end. Null and 0 stand for no display hint.
        AtomString* a = NewAtomString(&engine, reinterpret_cast<const unsigned char*>(c.a.data()),
                                      static_cast<int32_t>(c.a.size()), nullptr, 0);
        AtomString* b = NewAtomString(&engine, reinterpret_cast<const unsigned char*>(c.b.data()),
                                      static_cast<int32_t>(c.b.size()), nullptr, 0);
        EXPECT_EQ(CompareRangeValues(c.ordering, a, b), c.result);
        ReleaseString(&engine, a);
        ReleaseString(&engine, b);
    }
    // Different display hints are not comparable.
    const unsigned char hint[] = "h";
    AtomString* hinted = NewAtomString(&engine, reinterpret_cast<const unsigned char*>("a"), 1, hint, 1);
    AtomString* plain = NewAtomString(&engine, reinterpret_cast<const unsigned char*>("a"), 1, nullptr, 0);
    // The bytes are equal and just the hint differs, so the answer 3 comes from the hint alone.
    EXPECT_EQ(CompareRangeValues(kKwAlpha, hinted, plain), 3);
    EXPECT_FALSE(IsValidRangeValue(kKwNumeric, hinted));
    ReleaseString(&engine, hinted);
    ReleaseString(&engine, plain);
}

TEST_F(TagAlgebraTest, LargeSetsEndPromptly)
{
    // Builds one set of 2,000 distinct members, m0 to m1999.
    std::string many = "(t (* set";
    for (int i = 0; i < 2000; ++i)
        many += " m" + std::to_string(i);
    many += "))";
    ExprNode* set = chain(many);
    // The member sought is the last one written, so a search from the front has to pass the whole
    // set; the next line looks for one that is not in it.
    EXPECT_EQ(CompareTags(&engine, chain("(t m1999)"), set), kTagWithin);
    EXPECT_EQ(CompareTags(&engine, chain("(t zz)"), set), kTagDisjoint);
    // Eleven members begin with m199: m199 itself and m1990 to m1999. They come back in the order
    // of the set.
    ExprNode* both = IntersectTags(&engine, set, chain("(t (* prefix m199))"));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(serialise(both), canon("(t (* set m199 m1990 m1991 m1992 m1993 m1994 m1995 m1996 m1997 m1998 m1999))"));
    ReleaseNode(&engine, both);
}

// A set of count distinct members named prefix0, prefix1, ...
std::string bigSet(const std::string& prefix, int count)
{
    // For example, bigSet("a", 3) gives "(* set a0 a1 a2)".
    std::string text = "(* set";
    for (int i = 0; i < count; ++i)
        text += " " + prefix + std::to_string(i);
    return text + ")";
}

TEST_F(TagAlgebraTest, HugeTagsEndWithinTheComparisonBudget)
{
    // Two disjoint sets of 1,500 members each need 2,250,000 member
    // comparisons: more than one engine may spend, so the answer is
    // disjoint (nothing granted) instead of a long stall.
    ExprNode* a = chain("(t " + bigSet("a", 1500) + ")");
    // The two sets share no name, so no match can cut the comparison short.
    ExprNode* b = chain("(t " + bigSet("b", 1500) + ")");
    EXPECT_EQ(CompareTags(&engine, a, b), kTagDisjoint);
    // The counter stands exactly at the budget, so counting stops there instead of running on.
    EXPECT_EQ(engine.tagComparisons, kTagComparisonBudget);
    // The budget was used up by the comparison above, so the intersection finds nothing either.
    // Null here has the same meaning as for disjoint tags.
    EXPECT_EQ(IntersectTags(&engine, a, b), nullptr);
    // Spent for the rest of this engine's life, even for simple tags.
    EXPECT_EQ(CompareTags(&engine, chain("(t x)"), chain("(t (*))")), kTagDisjoint);
}

class TagSubsetTest : public Kora2Test {
protected:
    // Builds a library S-expression from the readable form, where the fixture above builds bare
    // engine nodes.
    Held<SExpression> list(const std::string& readable)
    {
        const std::string text = canon(readable);
        DExpression* out = nullptr;
        unsigned pos = 0;
        EXPECT_EQ(SExpression::ParseCanonical(out, reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<unsigned>(text.size()), pos, context),
                  KORA2_SUCCESS)
            << readable;
        // The parser hands back the general expression type. The cast is valid because the texts
        // used here open with a parenthesis and so parse to a list.
        return Held<SExpression>(static_cast<SExpression*>(out));
    }
};

TEST_F(TagSubsetTest, RequestedTagsWithinTheGrantedOne)
{
    struct Case {
        const char* requested;
        const char* granted;
        // True when the request asks for nothing beyond the grant; merely overlapping is not
        // enough.
        bool subset;
    };
    // The value 5 and the range 3 to 5 both fit into 1 to 10. The range 0 to 5 overlaps it but
    // also asks for 0, so it is refused. Likewise (update) asks for more than (update x), because
    // leaving out an element widens a tag.
    const Case cases[] = {
        {"(tag (update x))", "(tag (*))", true},
        {"(tag (*))", "(tag (update x))", false},
        {"(tag (update x y))", "(tag (update x))", true},
        {"(tag (update))", "(tag (update x))", false},
        {"(tag (update 5))", "(tag (update (* range numeric (ge 1) (le 10))))", true},
        {"(tag (update (* range numeric (ge 3) (le 5))))", "(tag (update (* range numeric (ge 1) (le 10))))", true},
        {"(tag (update (* range numeric (ge 0) (le 5))))", "(tag (update (* range numeric (ge 1) (le 10))))", false},
        // Set against set never compares equal: only the shortcut of equal
        // canonical forms contains it.
        {"(tag (* set a b))", "(tag (* set a b))", true},
        {"(tag (* set a b))", "(tag (* set b a))", false},
        {"(tag (update x))", "(tag (install x))", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + " within " + c.granted);
        Held<SExpression> requested = list(c.requested);
        Held<SExpression> granted = list(c.granted);
        ASSERT_TRUE(requested && granted);
        EXPECT_EQ(requested->IsSubset(granted.get()), c.subset);
    }
    // These sets have no member in common and would exceed the comparison budget as well; both
    // lead to false, so running out of budget cannot grant anything.
    Held<SExpression> huge = list("(tag " + bigSet("a", 1500) + ")");
    Held<SExpression> other = list("(tag " + bigSet("b", 1500) + ")");
    EXPECT_FALSE(huge->IsSubset(other.get()));
    Held<SExpression> tag = list("(tag (* set a b))");
    // A tag lies within itself through its equal canonical form, while a null grant contains
    // nothing.
    EXPECT_TRUE(tag->IsSubset(tag.get()));
    EXPECT_FALSE(tag->IsSubset(nullptr));
}

} // namespace
} // namespace kora2test
