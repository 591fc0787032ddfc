// The walk over real trees: what it takes, in which order, and what it passes over by kind.

#include "tree/tree_walk.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/scratch_directory.h"

namespace quillmar::tree {
namespace {

namespace fs = std::filesystem;
using test::ScratchDirectory;
using test::writeFile;

// What a walk gave, as lines: "a/b/x" for a file, "! path: code" for a folder it could not read.
struct Walked {
    std::vector<std::string> steps;
    std::array<std::size_t, static_cast<std::size_t>(PassedOver::Count)> passed{};
};

Walked walk(const std::string& root, Pick pick, std::optional<FolderIdentity> avoid = {}) {
    Walked walked;
    TreeWalk tree(root, pick, avoid);
    while (const auto step = tree.next()) {
        if (const auto* found = std::get_if<Found>(&*step)) {
            EXPECT_EQ(found->path, joinPath(root, found->relative));
            EXPECT_TRUE(S_ISREG(found->status.st_mode)) << found->path;
            // The entry is reachable by its folder and name, as a job opens it.
            struct stat again {};
            EXPECT_EQ(::fstatat(found->folder, found->name.c_str(), &again, AT_SYMLINK_NOFOLLOW),
                      0);
            EXPECT_EQ(again.st_ino, found->status.st_ino);
            walked.steps.push_back(found->relative);
        } else {
            const auto& unreadable = std::get<Unreadable>(*step);
            walked.steps.push_back("! " + unreadable.path + ": " + std::strerror(unreadable.code));
        }
    }
    for (std::size_t kind = 0; kind < walked.passed.size(); ++kind) {
        walked.passed[kind] = tree.passedOver(static_cast<PassedOver>(kind));
    }
    return walked;
}

class TreeWalkTest : public ::testing::Test {
  protected:
    TreeWalkTest() {
        fs::create_directories(root / "a b" / "inner");
        writeFile(root / "a b" / "inner" / "deep.txt", std::string_view("deep"));
        writeFile(root / "a b" / "x\ny.txt", std::string_view("newline"));
        writeFile(root / "a b" / "z.qm", std::string_view("container"));
        writeFile(root / "b.txt", std::string_view("b"));
        writeFile(root / "c.qm", std::string_view("container"));
        writeFile(root / ".qm", std::string_view("no name before the suffix"));
        writeFile(root / "B upper", std::string_view("sorts before lower case"));
        writeFile(root / "\xc3\xa9t\xc3\xa9", std::string_view("sorts after ASCII"));
        fs::create_symlink("b.txt", root / "file-link");
        fs::create_symlink("a b", root / "folder-link");
        fs::create_symlink("nowhere", root / "dangling.qm");
        EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
        EXPECT_EQ(::mkfifo((root / "fifo.qm").c_str(), 0600), 0);
    }

    ScratchDirectory scratch;
    fs::path root = scratch / "root";
};

constexpr std::size_t at(PassedOver kind) {
    return static_cast<std::size_t>(kind);
}

TEST_F(TreeWalkTest, TakesTheFilesOfEachDirectionInByteOrderAndCountsTheRest) {
    struct Case {
        Pick pick;
        std::vector<std::string> steps;
        std::size_t otherNames;
    };
    const Case cases[] = {
        {Pick::Plain,
         {"B upper", "a b/inner/deep.txt", "a b/x\ny.txt", "b.txt", "\xc3\xa9t\xc3\xa9"},
         3},
        {Pick::Containers, {"a b/z.qm", "c.qm"}, 6},
    };
    for (const Case& c : cases) {
        const Walked w = walk(root.string(), c.pick);
        EXPECT_EQ(w.steps, c.steps);
        EXPECT_EQ(w.passed[at(PassedOver::Link)], 3u);  // to a file, to a folder, dangling
        EXPECT_EQ(w.passed[at(PassedOver::Special)], 2u);
        EXPECT_EQ(w.passed[at(PassedOver::OtherName)], c.otherNames);
        EXPECT_EQ(w.passed[at(PassedOver::Loop)], 0u);
    }
}

TEST_F(TreeWalkTest, ARootNamedThroughALinkIsFollowedAndTheOutputFolderPassedOver) {
    fs::create_symlink("root", scratch / "by-link");
    const std::string byLink = (scratch / "by-link/").string();
    const Walked w = walk(byLink, Pick::Containers);
    EXPECT_EQ(w.steps, (std::vector<std::string>{"a b/z.qm", "c.qm"}));

    struct stat folder {};
    ASSERT_EQ(::stat((root / "a b").c_str(), &folder), 0);
    const Walked avoided = walk(root.string(), Pick::Containers, {{folder.st_dev, folder.st_ino}});
    EXPECT_EQ(avoided.steps, (std::vector<std::string>{"c.qm"}));
    EXPECT_EQ(avoided.passed[at(PassedOver::OutputFolder)], 1u);
}

TEST_F(TreeWalkTest, WhatIsNotAFolderOrCannotBeOpenedIsAStepOfItsOwn) {
    Walked w = walk((scratch / "missing").string(), Pick::Plain);
    EXPECT_EQ(w.steps, (std::vector<std::string>{"! " + (scratch / "missing").string() + ": " +
                                                 std::strerror(ENOENT)}));
    w = walk((root / "b.txt").string(), Pick::Plain);
    EXPECT_EQ(w.steps, (std::vector<std::string>{"! " + (root / "b.txt").string() + ": " +
                                                 std::strerror(ENOTDIR)}));
}

// A bind mount of the root inside itself: entered once. Needs root and a mount namespace.
TEST_F(TreeWalkTest, AFolderThatLoopsBackIsNotEnteredAgain) {
    fs::create_directory(root / "loop");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(root.c_str(), (root / "loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        const Walked w = walk(root.string(), Pick::Containers);
        const bool right = w.steps == std::vector<std::string>{"a b/z.qm", "c.qm"} &&
                           w.passed[at(PassedOver::Loop)] == 1;
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no bind mount here (needs root)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Permissions bind only a user other than root: the walk runs in a child as nobody. A folder
// that cannot be listed, and one that can be listed but not searched, are each said once; the
// walk goes on past them.
TEST_F(TreeWalkTest, AFolderThatCannotBeReadIsReportedAndTheWalkGoesOn) {
    for (const char* name : {"closed", "unsearchable"}) {
        fs::create_directory(root / name);
        writeFile(root / name / "secret.txt", std::string_view("secret"));
    }
    ::chmod((root / "closed").c_str(), 0);
    ::chmod((root / "unsearchable").c_str(), 0444);
    ::chmod(scratch.path().c_str(), 0755);
    const std::vector<std::string> expected = {
        "B upper",
        "a b/inner/deep.txt",
        "a b/x\ny.txt",
        "b.txt",
        "! " + (root / "closed").string() + ": " + std::strerror(EACCES),
        "! " + (root / "unsearchable").string() + ": " + std::strerror(EACCES),
        "\xc3\xa9t\xc3\xa9"};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(77);
        }
        const Walked w = walk(root.string(), Pick::Plain);
        ::_exit(w.steps == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((root / "closed").c_str(), 0755);
    ::chmod((root / "unsearchable").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "cannot run as another user here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quillmar::tree
