// Header documents: what parses, where files live, saving with a backup,
// loading from the backup, the local version and the lookups by digest.
#include "clib/lumo2/omlumo2_header.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/tests/PrivateNamespace.h"
#include "om/omerror.h"
#include "om/ommemory.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace lumotest;

// Builds one record for the files array, with the size fixed at 3. `extra` is pasted in as it
// stands after the size, so it must begin with a comma. It also replaces the default digest, so a
// caller that adds a path has to repeat the sha256 member: `file("a", "")` gives a record with no
// digest at all.
std::string file(const std::string& name, const std::string& extra = ", \"sha256\": \"aa\"")
{
    return "{\"filename\": \"" + name + "\", \"size\": 3" + extra + "}";
}

using LumoHeader = LumoContext;

TEST_F(LumoHeader, WhatParses)
{
    // `files` is read only for rows that parse; the rows that must be refused carry 0 there.
    struct Row {
        const char* name;
        std::string json;
        bool parses;
        size_t files;
    };
    // Many rows are near twins, so that one rule decides between them: "a" twice at the top is
    // refused, while "a" at the top and "a" in folder x are two places and count as 2 files. The
    // size 2147483647 parses and 2147483648, one more, does not.
    const Row rows[] = {
        {"an empty file list", headerJson("stable", 5), true, 0},
        {"no file list", "{\"type\": \"stable\", \"version\": 5, \"title\": \"t\", \"cookie\": \"c\"}", false, 0},
        {"an empty path array", headerJson("stable", 5, "c", "[" + file("a", ", \"path\": [], \"sha256\": \"aa\"") + "]"),
         true, 1},
        {"two files", headerJson("stable", 5, "c", "[" + file("a") + ", " + file("b") + "]"), true, 2},
        // One place is one file: two records of it, whatever their
        // digests, cannot both be written and verified.
        {"one file twice with two digests",
         headerJson("stable", 5, "c", "[" + file("a") + ", " + file("a", ", \"sha256\": \"bb\"") + "]"), false, 0},
        {"one file twice with one digest", headerJson("stable", 5, "c", "[" + file("a") + ", " + file("a") + "]"), false,
         0},
        {"one file in a folder twice",
         headerJson("stable", 5, "c",
                    "[" + file("a", ", \"path\": [\"x\"], \"sha256\": \"aa\"") + ", " +
                        file("a", ", \"path\": [\"x\"], \"sha256\": \"bb\"") + "]"),
         false, 0},
        {"one name in two folders",
         headerJson("stable", 5, "c",
                    "[" + file("a") + ", " + file("a", ", \"path\": [\"x\"], \"sha256\": \"bb\"") + "]"),
         true, 2},
        {"a 64-bit version", headerJson("stable", 5000000000LL), true, 0},
        {"an empty file name", headerJson("stable", 5, "c", "[" + file("") + "]"), false, 0},
        {"a file name with a slash", headerJson("stable", 5, "c", "[" + file("x/a") + "]"), false, 0},
        {"a file name '.'", headerJson("stable", 5, "c", "[" + file(".") + "]"), false, 0},
        {"a file name '..'", headerJson("stable", 5, "c", "[" + file("..") + "]"), false, 0},
        {"'..' in the path", headerJson("stable", 5, "c", "[" + file("a", ", \"path\": [\"x\", \"..\"], \"sha256\": \"aa\"") + "]"),
         false, 0},
        {"'.' in the path", headerJson("stable", 5, "c", "[" + file("a", ", \"path\": [\".\"], \"sha256\": \"aa\"") + "]"),
         false, 0},
        {"a path element that is no text", headerJson("stable", 5, "c", "[" + file("a", ", \"path\": [3], \"sha256\": \"aa\"") + "]"),
         false, 0},
        {"no digest", headerJson("stable", 5, "c", "[" + file("a", "") + "]"), false, 0},
        // The size bounds every byte the file may take on disk.
        {"an empty file", headerJson("stable", 5, "c", R"([{"filename": "a", "size": 0, "sha256": "aa"}])"), true, 1},
        {"the largest size", headerJson("stable", 5, "c", R"([{"filename": "a", "size": 2147483647, "sha256": "aa"}])"),
         true, 1},
        {"a size of -1", headerJson("stable", 5, "c", R"([{"filename": "a", "size": -1, "sha256": "aa"}])"), false, 0},
        {"a negative size", headerJson("stable", 5, "c", R"([{"filename": "a", "size": -2147483648, "sha256": "aa"}])"),
         false, 0},
        {"a size beyond 32 bits", headerJson("stable", 5, "c", R"([{"filename": "a", "size": 2147483648, "sha256": "aa"}])"),
         false, 0},
        {"a type that is no folder name", headerJson("../up", 5), false, 0},
        {"not JSON", "{\"type\": ", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        om_lumo2_header* header = om_lumo2_header_parse(row.json.c_str());
        // An EXPECT, so that one wrong row does not hide the rows after it; the null check below
        // is therefore needed before the header is used.
        EXPECT_EQ(header != nullptr, row.parses);
        if (!header)
            continue;
        size_t count = 0;
        // The list gives its first node as a generic one, which is cast to the record type and
        // then followed through `next` to null.
        for (auto* f = reinterpret_cast<om_lumo2_file*>(header->files.first); f; f = f->next)
            ++count;
        EXPECT_EQ(count, row.files);
        // The one row with another type, "../up", must not parse, so each header that gets here
        // can be held to "stable".
        EXPECT_STREQ(header->type, "stable");
        om_lumo2_header_destroy(header);
    }
}

// A header of `count` files: every third in folders one to three deep, some
// names with escaped characters, sizes and digests that differ per file.
std::string largeHeader(int count)
{
    std::string files = "[";
    // snprintf cuts what does not fit without failing, which would leave broken JSON. The longest
    // entry takes about 160 characters, the longest folder part 28.
    char entry[400];
    for (int i = 0; i < count; ++i) {
        // The remainder of i by 3 picks a format: none, one folder, or three. For i = 5 it is the
        // last, and the next call fills it to d05, e0, f.
        const char* path = i % 3 == 1 ? R"(, "path": ["d%02d"])" : i % 3 == 2 ? R"(, "path": ["d%02d", "e%d", "f"])" : "";
        char folders[64];
        // One call serves all three formats, because printf functions ignore arguments that the
        // format does not use.
        std::snprintf(folders, sizeof folders, path, i % 97, i % 5);
        // The digest is 16 + 16 + 32 = 64 hex digits. The number in the name keeps every place
        // unique, as a repeated place would make the parse fail. Every eleventh name holds a JSON
        // escape that both readers must decode. The product i * 7919 is an int: 199999 * 7919 =
        // 1583792081 still fits, but a count above about 271000 would overflow it.
        std::snprintf(entry, sizeof entry,
                      R"(%s{"filename": "%s%07d.bin", "size": %d%s, "sha256": "%016x%016x%032x"})", i ? ", " : "",
                      i % 11 == 0 ? "r\\u00e9s" : "res", i, (i * 7919) % 5000000, folders,
                      static_cast<unsigned>(i) * 2654435761u, static_cast<unsigned>(i), static_cast<unsigned>(i ^ 0x5a5a));
        files += entry;
    }
    return headerJson("stable", 4021, "c", files + "]");
}

// Each file of a header as "<path>/<name>\t<size>\t<digest>", in order.
std::string listing(const om_lumo2_header* header)
{
    std::string text;
    for (auto* f = reinterpret_cast<const om_lumo2_file*>(header->files.first); f; f = f->next) {
        // A record without folders gives an empty text here and then no slash, as joining only the
        // name does in the python script.
        const char* folders = f->path ? om_path_peek(f->path) : "";
        text += std::string(folders) + (*folders ? "/" : "") + f->filename + "\t" + std::to_string(f->size) + "\t" +
                f->sha256 + "\n";
    }
    return text;
}

// A server may list a few hundred thousand files: the parse walks the file
// array once (walking it from its start for every file took minutes, under
// the machine-wide update lock) and gives every record as python3's json
// reads the same text.
TEST_F(LumoHeader, AHeaderOfTwoHundredThousandFilesParsesAsPythonReadsIt)
{
    const std::string text = largeHeader(200000);
    ASSERT_TRUE(testsupport::writeFile(data.file("large.json"), text));
    // The script writes UTF-8 bytes to the raw output, so the locale of the machine cannot change
    // the names. A record without a path counts as one with an empty list.
    const std::string python = R"(
import json, sys
files = json.load(open(sys.argv[1], encoding="utf-8"))["files"]
lines = ["/".join(f.get("path", []) + [f["filename"]]) + "\t%d\t%s\n" % (f["size"], f["sha256"]) for f in files]
sys.stdout.buffer.write("".join(lines).encode("utf-8"))
)";
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    const testsupport::RunResult expected =
        testsupport::run({"/usr/bin/python3", "-c", python, data.file("large.json")}, options);
    // Without python's listing there is nothing to compare with, so the test stops here.
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    // In a child, so that a parse that does not end is stopped.
    const std::string failure = clibtest::runInChild(
        [&]() -> std::string {
            om_lumo2_header* header = om_lumo2_header_parse(text.c_str());
            if (!header)
                return "the header did not parse";
            // The listing is a copy of all that is compared, so the header can be destroyed before
            // either return below.
            const std::string parsed = listing(header);
            om_lumo2_header_destroy(header);
            if (parsed == expected.out)
                return "";
            // Both listings have 200000 lines, so only the first difference is reported, with at
            // most 120 characters of each text.
            size_t at = 0;
            while (at < parsed.size() && at < expected.out.size() && parsed[at] == expected.out[at])
                ++at;
            // Steps back to the start of the line that holds the difference. With "a\nbc\n"
            // expected and "a\nbd\n" parsed, `at` is 3, the line break before it is at 1, and the
            // report starts at 2.
            const size_t line = expected.out.rfind('\n', at) == std::string::npos ? 0 : expected.out.rfind('\n', at) + 1;
            return "the records differ from python3's at '" + expected.out.substr(line, 120) + "': '" +
                   parsed.substr(line, 120) + "'";
        },
        std::chrono::seconds(100));
    EXPECT_EQ(failure, "");
}

TEST_F(LumoHeader, FilesLiveInTheVersionFolderAtTheirPaths)
{
    const std::string json = headerJson(
        "stable", 12, "c",
        "[" + file("top") + ", " + file("deep", ", \"path\": [\"x\", \"y\"], \"sha256\": \"bb\"") + "]");
    om_lumo2_header* header = om_lumo2_header_parse(json.c_str());
    ASSERT_NE(header, nullptr);
    auto* top = reinterpret_cast<om_lumo2_file*>(header->files.first);
    // The path is built from the data folder, the type, the version, the folders of the record and
    // its name. The caller owns the text and frees it with om_free, here before the variable is
    // used again.
    char* path = om_lumo2_file_path(lumo2.get(), header, top);
    EXPECT_EQ(std::string(path), data.path() + "/stable/12/top");
    om_free(path);
    path = om_lumo2_file_path(lumo2.get(), header, top->next);
    EXPECT_EQ(std::string(path), data.path() + "/stable/12/x/y/deep");
    om_free(path);
    om_lumo2_header_destroy(header);
}

TEST_F(LumoHeader, SavingKeepsTheFirstTextAsBackupAndLoadingFallsBackToIt)
{
    const std::string first = headerJson("stable", 1, "one");
    const std::string second = headerJson("stable", 2, "two");
    // The first save finds no earlier header; the second one has to move the first text to the
    // backup.
    for (const std::string& text : {first, second}) {
        om_lumo2_header* header = om_lumo2_header_parse(text.c_str());
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(om_lumo2_header_save(lumo2.get(), header), 0);
        om_lumo2_header_destroy(header);
    }
    // Both files are compared byte for byte with the parsed texts, so a save that wrote the same
    // JSON with other spacing would fail here.
    EXPECT_EQ(testsupport::readFile(channelPath("stable", "header.json")), second);
    EXPECT_EQ(testsupport::readFile(channelPath("stable", "header.json.bak")), first);
    EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), 2);

    // With header.json gone only the backup is left, so version 1 and cookie "one" below can come
    // from nowhere else.
    ASSERT_EQ(std::remove(channelPath("stable", "header.json").c_str()), 0);
    om_lumo2_header* loaded = om_lumo2_header_load(lumo2.get(), "stable");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->version, 1);
    EXPECT_STREQ(loaded->cookie, "one");
    om_lumo2_header_destroy(loaded);
    // The folder lookup falls back in the same way and names version 1, not the version 2 saved
    // last. Its result is freed with om_lumo2_free.
    char* path = om_lumo2_fetch_path_utf8(lumo2.get(), "stable");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), data.path() + "/stable/1");
    om_lumo2_free(path);
}

TEST_F(LumoHeader, LocalVersionOutsideThePositive32BitRangeIsInvalid)
{
    struct Row {
        long long stored;
        int32_t version;
    };
    // The value has to be checked before it is narrowed: 5000000000 cut to 32 bits is 705032704,
    // which would pass as a valid version. Such a header still parses, as WhatParses shows; it is
    // the local version that is refused, with -2.
    for (const Row& row : {Row{7, 7}, Row{5000000000LL, -2}, Row{0, -2}, Row{-3, -2}}) {
        SCOPED_TRACE(row.stored);
        // Each row overwrites the same file under one context, so the version must be read anew at
        // every call.
        writeChannelFile("stable", "header.json", headerJson("stable", row.stored));
        EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "stable"), row.version);
    }
    // No header at all is told apart from an invalid one: -1 here, -2 above.
    EXPECT_EQ(om_lumo2_get_version_utf8(lumo2.get(), "never"), -1);
    EXPECT_EQ(om_lumo2_fetch_path_utf8(lumo2.get(), "never"), nullptr);
}

TEST_F(LumoHeader, LookupByDigestFindsTheFirstBeforeTheStopFile)
{
    const std::string json = headerJson("stable", 3, "c",
                                        "[" + file("one", ", \"sha256\": \"dd\"") + ", " +
                                            file("two", ", \"sha256\": \"ee\"") + ", " +
                                            file("three", ", \"sha256\": \"dd\"") + "]");
    om_lumo2_header* header = om_lumo2_header_parse(json.c_str());
    ASSERT_NE(header, nullptr);
    // The records keep the order of the document: one (dd), two (ee), three (dd). Two of them
    // share a digest, so the stop file decides what is found.
    auto* one = reinterpret_cast<om_lumo2_file*>(header->files.first);
    auto* three = one->next->next;
    EXPECT_EQ(om_lumo2_header_fetch_file_before_specified(header, "dd", three), one);
    // The stop file itself is not searched: with `one` as the stop nothing comes before it,
    // although its own digest matches.
    EXPECT_EQ(om_lumo2_header_fetch_file_before_specified(header, "dd", one), nullptr);
    EXPECT_EQ(om_lumo2_header_fetch_file(header, "ee"), one->next);
    // Digests are compared by exact case, so "DD" does not find "dd".
    EXPECT_EQ(om_lumo2_header_fetch_file(header, "DD"), nullptr);
    om_lumo2_header_destroy(header);
}

} // namespace
