// The JSON parser against Debian's python3 json over generated documents
// (nesting, escapes, raw and escaped non-ASCII text, 64-bit integers,
// decimals, varied whitespace). Every generated document lies inside the
// grammar both accept: the values must agree, and our output read back by
// python3 must give the same tree.
#include "clib/tests/HexText.h"
#include "om/ommemory.h"
#include "om/omjson.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clibtest::fromHex;
using clibtest::hexOf;

// Prints one line per document: the UTF-8 text in hex, a space, then the canonical form of its
// tree, neither holding whitespace, so the test can read them as word pairs. {"b":1,"a":[true]}
// becomes {61:[t],62:i1}, with keys sorted by their UTF-8 bytes. The ranges leave out NUL, which
// would end a C string, and the surrogates, which have no UTF-8 form. Document 0 wraps [[]] in 97
// more arrays, 99 levels in all, one short of the depth the parser refuses.
const char* kGenerator = R"PY(
import json, random, sys
rng = random.Random(int(sys.argv[1]))
RANGES = [(0x20, 0x7e), (0x01, 0x1f), (0x22, 0x22), (0x5c, 0x5c), (0x2f, 0x2f), (0x7f, 0x7ff),
          (0x800, 0xd7ff), (0xe000, 0xfffd), (0x10000, 0x10ffff)]
def text():
    chars = []
    for _ in range(rng.randint(0, 12)):
        lo, hi = rng.choice(RANGES)
        chars.append(chr(rng.randint(lo, hi)))
    return "".join(chars)
def number():
    kind = rng.randint(0, 3)
    if kind == 0:
        return rng.choice([0, 1, -1, 2**63 - 1, -2**63, 2**31, -2**31 - 1, 2**53 + 1])
    if kind == 1:
        return rng.randint(-2**63, 2**63 - 1)
    if kind == 2:
        return rng.randint(-10**6, 10**6)
    # At most five significant digits: the writer's "%g" keeps six.
    return rng.randint(-99999, 99999) / rng.choice([10, 100, 1000])
def value(depth):
    kind = rng.randint(0, 7 if depth < 6 else 4)
    if kind == 0: return text()
    if kind == 1: return number()
    if kind == 2: return rng.choice([True, False, None])
    if kind in (3, 4): return number() if kind == 3 else text()
    if kind in (5, 6):
        return {text(): value(depth + 1) for _ in range(rng.randint(0, 6))}
    return [value(depth + 1) for _ in range(rng.randint(0, 6))]
def document(i):
    if i == 0:
        doc = [[]]
        for _ in range(97):
            doc = [doc]
        return doc
    if rng.random() < 0.5:
        return {text(): value(1) for _ in range(rng.randint(0, 8))}
    return [value(1) for _ in range(rng.randint(0, 8))]
def canon(v):
    if isinstance(v, bool): return "t" if v else "f"
    if v is None: return "n"
    if isinstance(v, int): return "i%d" % v
    if isinstance(v, float): return "d%.17g" % v
    if isinstance(v, str): return "s" + v.encode("utf-8").hex()
    if isinstance(v, list): return "[" + ",".join(canon(x) for x in v) + "]"
    items = sorted((k.encode("utf-8"), x) for k, x in v.items())
    return "{" + ",".join(k.hex() + ":" + canon(x) for k, x in items) + "}"
for i in range(int(sys.argv[2])):
    doc = document(i)
    indent = rng.choice([None, None, 0, 2, "\t"])
    seps = rng.choice([(",", ":"), (", ", ": "), (" ,\r\n", " :\t")]) if indent is None else None
    text_ = json.dumps(doc, ensure_ascii=rng.random() < 0.5, indent=indent, separators=seps)
    # json.loads sees the same tree the generator built.
    assert canon(json.loads(text_)) == canon(doc)
    print(text_.encode("utf-8").hex(), canon(doc))
)PY";

// Reads pairs of hex texts, the original and ours, and prints the zero-based numbers of the lines
// whose trees differ. Text that is not valid UTF-8 or not JSON raises a ValueError and counts as a
// difference instead of ending the script. Python's == takes 1 and 1.0 as equal, so this check
// does not tell integers from doubles; the comparison of canonical forms does.
const char* kRereader = R"PY(
import json, sys
bad = []
for n, line in enumerate(sys.stdin):
    original, ours = line.split()
    try:
        same = json.loads(bytes.fromhex(original)) == json.loads(bytes.fromhex(ours))
    except ValueError as e:
        same = False
    if not same:
        bad.append(str(n))
print(" ".join(bad))
)PY";

// Our tree in the generator's canonical form.
std::string canon(const om_json_node* node)
{
    // Large enough for the longest "%.17g" result: sign, 17 digits, dot and a five-character
    // exponent make 24, plus the leading d and the terminator.
    char number[40];
    switch (node->nodetype) {
    case OM_JSON_TYPE_TRUE: return "t";
    case OM_JSON_TYPE_FALSE: return "f";
    case OM_JSON_TYPE_NULL: return "n";
    case OM_JSON_TYPE_INTEGER: return "i" + std::to_string(node->value.number.integer);
    case OM_JSON_TYPE_DOUBLE:
        std::snprintf(number, sizeof number, "d%.17g", node->value.number.doublevalue);
        return number;
    case OM_JSON_TYPE_STRING: return "s" + hexOf(node->value.string);
    case OM_JSON_TYPE_ARRAY: {
        std::string text = "[";
        // Elements are a linked list through next, and only the first goes without a comma:
        // [1,true] gives "[i1,t]".
        for (const om_json_node* e = node->children; e; e = e->next)
            text += (e == node->children ? "" : ",") + canon(e);
        return text + "]";
    }
    case OM_JSON_TYPE_OBJECT: {
        std::vector<std::pair<std::string, std::string>> members;
        const char* key = nullptr;
        void* data = nullptr;
        // Both enumeration calls fill key and data. The data is the member's node, and the value
        // hangs below it as its first child, hence the step to children.
        for (om_stringhash_item* item = om_stringhash_enumerate_start(node->hash, &key, &data); item;
             item = om_stringhash_enumerate_next(node->hash, item, &key, &data))
            members.emplace_back(key, canon(static_cast<const om_json_node*>(data)->children));
        // The table enumerates by slot, not by key. Sorting std::string compares bytes as unsigned
        // values, the same order python gives its encoded keys.
        std::sort(members.begin(), members.end());
        std::string text = "{";
        for (const auto& m : members)
            text += (text.size() > 1 ? "," : "") + hexOf(m.first) + ":" + m.second;
        return text + "}";
    }
    // The generator never writes "?", so a node of an unexpected type shows up as a mismatch.
    default: return "?";
    }
}

TEST(ClibJsonAgainstPython, GeneratedDocumentsAgreeAndOurOutputReadsBackTheSame)
{
    const int documents = 400;
    // The fixed seed makes a failing document number point at the same document on the next run.
    auto generated = testsupport::run({"/usr/bin/python3", "-c", kGenerator, "20240611", std::to_string(documents)});
    ASSERT_EQ(generated.exitCode, 0) << generated.err;

    om_json* doc = om_json_create();
    ASSERT_NE(doc, nullptr);
    std::istringstream lines(generated.out);
    std::string hex;
    std::string expected;
    std::string rereadInput;
    int count = 0;
    while (lines >> hex >> expected) {
        const std::string text = fromHex(hex);
        SCOPED_TRACE("document " + std::to_string(count) + ": " + text.substr(0, 200));
        // One document object takes all the texts in turn, so each parse also has to replace the
        // tree of the one before. The check is fatal because canon() goes straight to the root,
        // which a failed parse leaves null.
        ASSERT_EQ(om_json_parse(doc, text.c_str()), 0);
        EXPECT_EQ(canon(doc->root), expected);
        char* written = om_json_output(doc);
        ASSERT_NE(written, nullptr);
        rereadInput += hex + " " + hexOf(written) + "\n";
        // The written text belongs to the caller and goes back through om_free.
        om_free(written);
        ++count;
    }
    om_json_destroy(doc);
    // Without this, a generator that printed too little would let the test pass on fewer
    // documents, or on none.
    ASSERT_EQ(count, documents);

    auto reread = testsupport::run({"/usr/bin/python3", "-c", kRereader}, rereadInput);
    ASSERT_EQ(reread.exitCode, 0) << reread.err;
    // An empty list of differences still prints its newline, so a lone newline means full
    // agreement. Numbers listed here match those in the trace messages above.
    EXPECT_EQ(reread.out, "\n") << "documents whose output python3 reads differently: " << reread.out;
}

} // namespace
