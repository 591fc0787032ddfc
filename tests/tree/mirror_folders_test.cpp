// The folders of a mirror: made with the source folders' bits, never through a link.

#include "tree/mirror_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/scratch_directory.h"

namespace quillmar::tree {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(MirrorFoldersTest, MakesTheFoldersOnTheWayWithTheSourceBitsWithinTheUmask) {
    test::ScratchDirectory scratch;
    const mode_t old = ::umask(022);
    MirrorFolders mirror((scratch / "out").string());
    const mode_t modes[] = {0750, 0777, 0555};
    EXPECT_FALSE(mirror.make("a b/read only", modes));
    EXPECT_FALSE(mirror.make("a b/read only", modes));
    EXPECT_FALSE(mirror.make("", modes));
    ::umask(old);
    EXPECT_EQ(modeOf(scratch / "out"), 0750u);
    EXPECT_EQ(modeOf(scratch / "out" / "a b"), 0755u);
    // A read-only source folder's copy stays writable for its owner.
    EXPECT_EQ(modeOf(scratch / "out" / "a b" / "read only"), 0755u);
}

TEST(MirrorFoldersTest, ALinkOrAFileAtAFoldersNameIsRefusedNotFollowed) {
    test::ScratchDirectory scratch;
    fs::create_directories(scratch / "out");
    fs::create_directories(scratch / "elsewhere");
    fs::create_symlink(scratch / "elsewhere", scratch / "out" / "a");
    test::writeFile(scratch / "out" / "f", std::string_view("x"));
    const mode_t modes[] = {0755, 0755, 0755};
    MirrorFolders mirror((scratch / "out").string());
    auto failure = mirror.make("a/b", modes);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, (scratch / "out" / "a").string());
    EXPECT_EQ(failure->code, ENOTDIR);  // what O_DIRECTORY | O_NOFOLLOW gives a link
    failure = mirror.make("f", modes);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ENOTDIR);
    EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
    // The output folder itself is the user's to name through a link.
    fs::create_symlink(scratch / "elsewhere", scratch / "by-link");
    EXPECT_FALSE(MirrorFolders((scratch / "by-link").string()).make("c", modes));
    EXPECT_TRUE(fs::is_directory(scratch / "elsewhere" / "c"));
}

}  // namespace
}  // namespace quillmar::tree
