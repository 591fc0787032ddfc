// The folders of a run's outputs: each synced once, only after the results are under their names.
#include "files/folder_syncs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "files/output_file.h"
#include "tests/support/scratch_directory.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::readFile;
using test::toBytes;
using test::writeFile;
using ::testing::UnorderedElementsAre;

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// The folders synced, by inode, in order; each sync answers with code.
struct SyncLog {
    std::vector<ino_t> synced;
    std::function<void()> atEachSync;
    int code = 0;

    FolderSyncs::SyncFolder function() {
        return [this](int fd) {
            struct stat info {};
            EXPECT_EQ(::fstat(fd, &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            synced.push_back(info.st_ino);
            if (atEachSync) {
                atEachSync();
            }
            return code;
        };
    }
};

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// New names and a replaced file in two folders, one of them reached by two spellings: each folder
// is synced once, none before the last commit, and every result is in place by then.
TEST(FolderSyncsTest, OutputsInTwoFoldersSyncEachFolderOnceAfterTheirCommits) {
    test::ScratchDirectory scratch;
    fs::create_directory(scratch / "a");
    fs::create_directory(scratch / "b");
    writeFile(scratch / "a" / "old", std::string_view("the old contents"));
    const std::vector<fs::path> names = {scratch / "a" / "one", scratch / "b" / "one",
                                         scratch / "a" / "old", scratch / "b" / "." / "two",
                                         scratch / "a" / "two"};
    std::map<fs::path, Bytes> committed;
    SyncLog log;
    log.atEachSync = [&] {
        for (const auto& [name, bytes] : committed) {
            EXPECT_EQ(readFile(name), bytes) << name;
        }
    };
    FolderSyncs folders(log.function());
    for (const fs::path& name : names) {
        OutputFile out;
        out.syncFoldersThrough(folders);
        if (name.filename() == "old") {
            out.syncEveryOutput();
        }
        ASSERT_TRUE(out.open(name.string(), 0644, UnfinishedNewOutput::Remove));
        const Bytes bytes = toBytes(name.string());
        EXPECT_EQ(out.file().writeBlock(bytes).code, 0);
        const FileOutcome done = out.commit();
        ASSERT_TRUE(done) << done.code;
        committed[name] = bytes;
        EXPECT_TRUE(log.synced.empty()) << "a folder synced at a commit: " << name;
    }
    EXPECT_TRUE(folders.syncAll().empty());
    EXPECT_THAT(log.synced, UnorderedElementsAre(inodeOf(scratch / "a"), inodeOf(scratch / "b")));
    EXPECT_TRUE(folders.syncAll().empty());
    EXPECT_EQ(log.synced.size(), 2u) << "a folder synced again with nothing new in it";
}

// What is added after the last syncAll is synced when the object goes, so an early way out loses
// nothing; a folder that cannot be opened or synced comes back with its code.
TEST(FolderSyncsTest, TheRestIsSyncedAtTheEndAndFailuresNameTheirFolder) {
    test::ScratchDirectory scratch;
    SyncLog log;
    {
        FolderSyncs folders(log.function());
        folders.add(scratch.path().string());
        log.code = EIO;
        folders.add((scratch / "missing").string());
        const auto failures = folders.syncAll();
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0].folder, (scratch / "missing").string());
        EXPECT_EQ(failures[0].code, ENOENT);
        EXPECT_EQ(failures[1].folder, scratch.path().string());
        EXPECT_EQ(failures[1].code, EIO);
        log.code = 0;
        folders.add(scratch.path().string());
        EXPECT_EQ(log.synced.size(), 1u);
    }
    EXPECT_EQ(log.synced.size(), 2u);
}

// A run over more folders than are held open syncs the held ones early: descriptors stay bounded
// and every folder is still synced.
TEST(FolderSyncsTest, ManyFoldersKeepFewDescriptorsOpen) {
    test::ScratchDirectory scratch;
    constexpr int Folders = 150;
    SyncLog log;
    const std::size_t before = openDescriptors();
    std::vector<ino_t> all;
    {
        FolderSyncs folders(log.function());
        for (int i = 0; i < Folders; ++i) {
            const fs::path folder = scratch / std::to_string(i);
            fs::create_directory(folder);
            all.push_back(inodeOf(folder));
            folders.add(folder.string());
            EXPECT_LE(openDescriptors(), before + 64);
        }
        EXPECT_TRUE(folders.syncAll().empty());
    }
    std::sort(all.begin(), all.end());
    std::sort(log.synced.begin(), log.synced.end());
    EXPECT_EQ(log.synced, all);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace quillmar
