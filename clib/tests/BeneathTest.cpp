// Files below a folder that its user may change: links planted at the last
// name or at a folder on the way are never followed (the file outside the
// folder is neither read, written nor removed), a FIFO is not waited on, a
// path outside the folder is refused, and what is made is a new regular
// file with its folders.
#include "om/ombeneath.h"
#include "om/ommemory.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

// Each row works on a tree that fresh() builds for it. The om_beneath calls get full paths made by
// at(), next to the base they must stay under, and read() and create() reduce a call to the short
// text that a row compares.
class ClibBeneath : public ::testing::Test {
protected:
    // A new tree: base/a/f, base/a/link (to out/f), base/linkdir (to out),
    // base/fifo, and out/f outside the base.
    void fresh()
    {
        // Replacing the holder lets go of the previous tree, so a row that deletes or replaces
        // something cannot change what the next row finds.
        holder = std::make_unique<TempDir>();
        holder->makeDirs("base/a");
        holder->makeDirs("out");
        ASSERT_TRUE(testsupport::writeFile(holder->file("base/a/f"), "data"));
        ASSERT_TRUE(testsupport::writeFile(holder->file("out/f"), "outside"));
        ASSERT_EQ(::symlink(holder->file("out/f").c_str(), holder->file("base/a/link").c_str()), 0);
        ASSERT_EQ(::symlink(holder->file("out").c_str(), holder->file("base/linkdir").c_str()), 0);
        ASSERT_EQ(::mkfifo(holder->file("base/fifo").c_str(), 0600), 0);
    }

    std::string base() const { return holder->file("base"); }
    std::string at(const std::string& relative) const { return base() + "/" + relative; }
    bool isRegular(const std::string& relative) const
    {
        struct stat seen;
        // lstat() looks at the name itself, so a link to a regular file gives false. That tells a
        // link replaced by a file from one that was written through.
        return ::lstat(at(relative).c_str(), &seen) == 0 && S_ISREG(seen.st_mode);
    }
    bool exists(const std::string& relative) const
    {
        struct stat seen;
        // A link whose target is gone still counts as existing here.
        return ::lstat(at(relative).c_str(), &seen) == 0;
    }

    // What the call gave: "ok", or the name of errno.
    static std::string outcome(bool ok)
    {
        // errno says something only after a failure, so success is settled first and a stale value
        // from an earlier row is not looked at.
        if (ok)
            return "ok";
        switch (errno) {
        // Either value can report a link met in a path, depending on how the open was asked for,
        // so both share one name. A plain file where a folder is needed shares it too: removing
        // a/f as a tree is expected to give "link".
        case ELOOP:
        case ENOTDIR:
            return "link";
        case EINVAL:
            return "EINVAL";
        case EXDEV:
            return "EXDEV";
        case ENOENT:
            return "ENOENT";
        case EFBIG:
            return "EFBIG";
        case EISDIR:
            return "EISDIR";
        default:
            return std::strerror(errno);
        }
    }
    std::string read(const std::string& path)
    {
        int64_t size = -1;
        // When the open fails, fclose() is skipped and errno still holds the reason for outcome().
        // Content and size are not compared; the rows ask only whether the open succeeds.
        FILE* file = om_beneath_open_read(base().c_str(), path.c_str(), &size);
        if (file)
            std::fclose(file);
        return outcome(file != nullptr);
    }
    std::string create(const std::string& path, const std::string& content = "new")
    {
        FILE* file = om_beneath_create(base().c_str(), path.c_str());
        // A null file stops the expression before fwrite(), and a short write counts as a failure
        // as well.
        const bool ok = file && std::fwrite(content.data(), 1, content.size(), file) == content.size();
        if (file)
            std::fclose(file);
        return outcome(ok);
    }

    // Null until fresh() has run; base() and at() dereference it.
    std::unique_ptr<TempDir> holder;
};

TEST_F(ClibBeneath, LinksAreNeverFollowedAndOnlyRegularFilesAreOpened)
{
    // Calls and checks are stored as functions because the table is built before the first
    // fresh(): calling at() while building it would use a null holder.
    struct Row {
        const char* name;
        std::function<std::string()> call;
        const char* result;
        std::function<bool()> after; // what must hold afterwards
    };
    const Row rows[] = {
        {"a file is read", [&] { return read(at("a/f")); }, "ok", nullptr},
        {"a link at the last name is not read", [&] { return read(at("a/link")); }, "link", nullptr},
        {"a link to a folder on the way is not entered", [&] { return read(at("linkdir/f")); }, "link", nullptr},
        {"a FIFO is not waited on", [&] { return read(at("fifo")); }, "EINVAL", nullptr},
        {"a folder is no file", [&] { return read(at("a")); }, "EINVAL", nullptr},
        {"'..' is refused", [&] { return read(at("../out/f")); }, "EINVAL", nullptr},
        {"a path outside the base is refused", [&] { return read(holder->file("out/f")); }, "EXDEV", nullptr},
        {"a longer file than the limit is not loaded",
         [&] {
             void* data = nullptr;
             // a/f holds the 4 bytes of "data" and the limit is 3, so a single byte too many must
             // give EFBIG.
             const int loaded = om_beneath_load(base().c_str(), at("a/f").c_str(), 3, &data, nullptr);
             om_free(data);
             return outcome(loaded == 0);
         },
         "EFBIG", nullptr},
        {"a link at the name of a new file is replaced, not written through", [&] { return create(at("a/link")); },
         "ok", [&] { return isRegular("a/link") && testsupport::readFile(at("a/link")) == "new"; }},
        {"no file is made through a link to a folder", [&] { return create(at("linkdir/made")); }, "link",
         [&] { return ::access(holder->file("out/made").c_str(), F_OK) != 0; }},
        {"a new file gets its folders", [&] { return create(at("new/deep/f")); }, "ok",
         [&] { return isRegular("new/deep/f"); }},
        {"a FIFO at the name of a new file is replaced", [&] { return create(at("fifo")); }, "ok",
         [&] { return isRegular("fifo"); }},
        {"a link is deleted, not what it names",
         [&] { return outcome(om_beneath_delete(base().c_str(), at("a/link").c_str()) == 0); }, "ok",
         [&] { return !exists("a/link"); }},
        {"a link to a folder is removed as the folder, not what it names",
         [&] { return outcome(om_beneath_remove_tree(base().c_str(), at("linkdir").c_str()) == 0); }, "ok",
         [&] { return !exists("linkdir"); }},
        {"a tree with a link in it is removed without following it",
         [&] { return outcome(om_beneath_remove_tree(base().c_str(), at("a").c_str()) == 0); }, "ok",
         [&] { return !exists("a"); }},
        {"a file is no tree to remove",
         [&] { return outcome(om_beneath_remove_tree(base().c_str(), at("a/f").c_str()) == 0); }, "link",
         [&] { return isRegular("a/f"); }},
        {"a saved file replaces a link at its name, which becomes the backup",
         [&] {
             return outcome(om_beneath_save_with_backup(base().c_str(), at("a/link").c_str(), "saved", 5) == 0);
         },
         "ok",
         [&] {
             // The backup must be the link itself, hence lstat(): stat() would follow it to out/f
             // and see a regular file.
             struct stat seen;
             return isRegular("a/link") && testsupport::readFile(at("a/link")) == "saved" &&
                    ::lstat(at("a/link.bak").c_str(), &seen) == 0 && S_ISLNK(seen.st_mode) && !exists("a/link.tmp");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh();
        EXPECT_EQ(row.call(), row.result);
        if (row.after) {
            EXPECT_TRUE(row.after());
        }
        // Checked after reading rows too. Several rows reach for out/f through a link, and writing
        // through it would show here.
        EXPECT_EQ(testsupport::readFile(holder->file("out/f")), "outside") << "the file outside the folder changed";
    }
}

} // namespace
