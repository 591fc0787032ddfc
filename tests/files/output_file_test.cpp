// Outputs: what is under the name after a commit and after a discard, for every kind of target.
#include "files/output_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "files/folder_leftovers.h"
#include "tests/support/scratch_directory.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::readFile;
using test::toBytes;
using test::writeFile;

// At 48 bytes this is far longer than the 3 of NewBytes, so a result written over the old file
// without cutting it short would leave a tail and fail the comparison of whole contents.
const Bytes OldBytes = toBytes("the old contents, which must survive any failure");
const Bytes NewBytes = toBytes("new");

// stat follows symbolic links, so for a link this is the mode of its target. The mask drops the
// file type but keeps the set-id and sticky bits with the permissions, so a plain 0644 can be
// compared. If stat fails, the failure is recorded and the result is 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Files in the folder other than those named: a temporary file left behind shows here.
std::vector<std::string> othersIn(const fs::path& folder, std::vector<std::string> names) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Only extra entries are reported: a name that is listed but absent from the folder goes
        // unnoticed, so tests check separately that the expected files exist. Subfolders are not
        // entered.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            others.push_back(name);
        }
    }
    return others;
}

class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override { oldMask = ::umask(022); }
    void TearDown() override { ::umask(oldMask); }

    // Opens, writes NewBytes, and commits or not; the output is gone when this returns.
    void write(const fs::path& name, bool commit, UnfinishedNewOutput unfinished,
               mode_t newMode = 0640) {
        OutputFile out;
        const FileOutcome opened = out.open(name.string(), newMode, unfinished);
        ASSERT_TRUE(opened) << opened.code;
        EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
        if (commit) {
            const FileOutcome committed = out.commit();
            ASSERT_TRUE(committed) << committed.code;
        }
    }

    test::ScratchDirectory scratch;
    mode_t oldMask = 0;
};

TEST_F(OutputFileTest, ANewNameGetsTheResultWithTheModeAskedForWithinTheUmask) {
    write(scratch / "new", true, UnfinishedNewOutput::Remove, 0666);
    EXPECT_EQ(readFile(scratch / "new"), NewBytes);
    EXPECT_EQ(modeOf(scratch / "new"), 0644u);
    // 0600 has no bits that the umask of 022 could clear, so it must come through unchanged.
    write(scratch / "private", true, UnfinishedNewOutput::Remove, 0600);
    EXPECT_EQ(modeOf(scratch / "private"), 0600u);
    EXPECT_TRUE(othersIn(scratch.path(), {"new", "private"}).empty());
}

TEST_F(OutputFileTest, ANewNameKeepsOrLosesTheUnfinishedOutputAsChosen) {
    // The helper never flushes, so the three bytes may still be in the buffer when the destructor
    // runs; they must reach the file there.
    write(scratch / "kept", false, UnfinishedNewOutput::Keep);
    EXPECT_EQ(readFile(scratch / "kept"), NewBytes) << "bytes still waiting are written too";
    write(scratch / "removed", false, UnfinishedNewOutput::Remove);
    EXPECT_FALSE(fs::exists(scratch / "removed"));
    EXPECT_TRUE(othersIn(scratch.path(), {"kept"}).empty());
}

TEST_F(OutputFileTest, ANewNameThatMayNotKeepAPartialOutputGetsNothingBeforeCommit) {
    const fs::path name = scratch / "later";
    {
        OutputFile out;
        ASSERT_TRUE(out.open(name.string(), 0600, UnfinishedNewOutput::Remove));
        EXPECT_EQ(out.kind(), OutputFile::Kind::Creating);
        EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
        EXPECT_TRUE(out.file().flush());
        // A process killed now leaves only the file beside the name, never a partial result.
        EXPECT_FALSE(fs::exists(name));
        ASSERT_TRUE(out.commit());
    }
    EXPECT_EQ(readFile(name), NewBytes);
    EXPECT_EQ(modeOf(name), 0600u);
    EXPECT_TRUE(othersIn(scratch.path(), {"later"}).empty());

    // A file that takes the name meanwhile is not replaced: the result is refused.
    const fs::path raced = scratch / "raced";
    OutputFile out;
    ASSERT_TRUE(out.open(raced.string(), 0600, UnfinishedNewOutput::Remove));
    EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
    writeFile(raced, OldBytes);
    EXPECT_EQ(out.commit().code, EEXIST);
    out.discard();
    EXPECT_EQ(readFile(raced), OldBytes);
    EXPECT_TRUE(othersIn(scratch.path(), {"later", "raced"}).empty());
}

TEST_F(OutputFileTest, AnExistingFileIsReplacedOnlyOnCommitAndKeepsItsMode) {
    for (const auto unfinished : {UnfinishedNewOutput::Keep, UnfinishedNewOutput::Remove}) {
        const fs::path name = scratch / "existing";
        writeFile(name, OldBytes);
        ::chmod(name.c_str(), 0604);
        {
            OutputFile out;
            ASSERT_TRUE(out.open(name.string(), 0600, unfinished));
            EXPECT_EQ(out.kind(), OutputFile::Kind::Replacing);
            EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
            EXPECT_TRUE(out.file().flush());
            EXPECT_EQ(readFile(name), OldBytes) << "untouched while the result is written";
        }
        EXPECT_EQ(readFile(name), OldBytes) << "untouched when not committed";
        EXPECT_EQ(modeOf(name), 0604u);
        EXPECT_TRUE(othersIn(scratch.path(), {"existing"}).empty());

        write(name, true, unfinished, 0600);
        EXPECT_EQ(readFile(name), NewBytes);
        EXPECT_EQ(modeOf(name), 0604u) << "a replaced file keeps its mode, not the new one's";
        EXPECT_TRUE(othersIn(scratch.path(), {"existing"}).empty());
        fs::remove(name);
    }
}

TEST_F(OutputFileTest, TheFileBesideTheNameIsPrivateUntilTheCommit) {
    struct Case {
        const char* name;
        bool exists;
        mode_t expected;
    };
    for (const Case& c : {Case{"existing", true, 0666}, Case{"new", false, 0644}}) {
        const fs::path name = scratch / c.name;
        if (c.exists) {
            writeFile(name, OldBytes);
            ::chmod(name.c_str(), 0666);
        }
        OutputFile out;
        ASSERT_TRUE(out.open(name.string(), 0666, UnfinishedNewOutput::Remove));
        EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
        EXPECT_TRUE(out.file().flush());
        ASSERT_FALSE(out.temporary().empty());
        struct stat beside {};
        ASSERT_EQ(::lstat(out.temporary().c_str(), &beside), 0);
        EXPECT_EQ(beside.st_mode & 07777, 0600u) << c.name << ": readable while written";
        EXPECT_EQ(beside.st_uid, ::geteuid());
        ASSERT_TRUE(out.commit());
        EXPECT_EQ(modeOf(name), c.expected) << c.name;
        EXPECT_TRUE(out.temporary().empty());
    }
    EXPECT_TRUE(othersIn(scratch.path(), {"existing", "new"}).empty());
}

// A run that ends without a word (killed) while it writes the name: what it leaves beside it.
std::string killedRunsLeftover(const fs::path& name) {
    const int toParent[2] = {-1, -1};
    if (::pipe(const_cast<int*>(toParent)) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toParent[0]);
        OutputFile out;
        if (!out.open(name.string(), 0600, UnfinishedNewOutput::Remove)) {
            ::_exit(1);
        }
        EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
        EXPECT_TRUE(out.file().flush());
        const std::string& beside = out.temporary();
        (void)!::write(toParent[1], beside.data(), beside.size());
        ::_exit(0);
    }
    ::close(toParent[1]);
    char path[4096] = {};
    const ssize_t n = ::read(toParent[0], path, sizeof path);
    ::close(toParent[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return n > 0 ? fs::path(std::string(path, static_cast<std::size_t>(n))).filename().string()
                 : std::string();
}

// Whether the scratch folder's file system keeps the mark as an extended attribute.
bool keepsAttributes(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    writeFile(probe, OldBytes);
    const char yes = '1';
    const bool kept = ::setxattr(probe.c_str(), UnfinishedAttribute, &yes, 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

// A run killed while it wrote leaves its file beside the name; the next run of the same name
// removes it, but only what is provably such a leftover: its name, its owner, its mode, its mark,
// and no live process holding it. The user's own files beside the name and another program's
// temporary files stay, whatever they look like.
TEST_F(OutputFileTest, LeftoversOfKilledRunsGoAndNothingElse) {
    const fs::path name = scratch / "out";
    const std::string leftover = killedRunsLeftover(name);
    ASSERT_TRUE(leftover.starts_with(".out.quillmar-")) << leftover;

    OutputFile live;
    ASSERT_TRUE(live.open(name.string(), 0600, UnfinishedNewOutput::Remove));
    ASSERT_EQ(live.removedLeftovers(), std::vector<std::string>{(scratch / leftover).string()});
    const std::string liveBeside = fs::path(live.temporary()).filename();
    // The user's own (.out.backup, .out.notes1), another program's (mktemp .out.XXXXXX, and an
    // earlier build's name, told from it by nothing), and names of the pattern that are not
    // this program's leftovers by their mode or their mark.
    std::vector<std::string> kept = {
        liveBeside,           ".out.backup",         ".out.notes1",
        ".out.AbC123",        ".out.quillmar-ab-12", ".other.quillmar-AbC123",
        "out.quillmar-AbC123"};
    for (const std::string& other : kept) {
        if (other != liveBeside) {
            writeFile(scratch / other, OldBytes);
            ::chmod((scratch / other).c_str(), 0600);
        }
    }
    const auto plantMarked = [&](const std::string& entry, mode_t mode) {
        writeFile(scratch / entry, OldBytes);
        ::chmod((scratch / entry).c_str(), mode);
        const char yes = '1';
        (void)::setxattr((scratch / entry).c_str(), UnfinishedAttribute, &yes, 1, 0);
    };
    plantMarked(".out.quillmar-Shared", 0644);
    kept.push_back(".out.quillmar-Shared");
    fs::create_symlink("out.quillmar-AbC123", scratch / ".out.quillmar-Linked");
    kept.push_back(".out.quillmar-Linked");
    if (keepsAttributes(scratch.path())) {
        writeFile(scratch / ".out.quillmar-NoMark", OldBytes);
        ::chmod((scratch / ".out.quillmar-NoMark").c_str(), 0600);
        kept.push_back(".out.quillmar-NoMark");
    }
    if (::geteuid() == 0) {
        plantMarked(".out.quillmar-Nobody", 0600);
        ASSERT_EQ(::chown((scratch / ".out.quillmar-Nobody").c_str(), 65534, 65534), 0);
        kept.push_back(".out.quillmar-Nobody");
    }
    // The leftover of a run that wrote another name is that name's, not this one's.
    kept.push_back(killedRunsLeftover(scratch / "elsewhere"));

    OutputFile next;
    ASSERT_TRUE(next.open(name.string(), 0600, UnfinishedNewOutput::Remove));
    EXPECT_THAT(next.removedLeftovers(), ::testing::IsEmpty());
    kept.push_back(fs::path(next.temporary()).filename());
    EXPECT_THAT(othersIn(scratch.path(), {}), ::testing::UnorderedElementsAreArray(kept));
    next.discard();
    live.discard();

    // Once the live run is gone without its own way out, its file goes too; nothing else does.
    const std::string killed = killedRunsLeftover(name);
    OutputFile after;
    ASSERT_TRUE(after.open(name.string(), 0600, UnfinishedNewOutput::Remove));
    std::vector<std::string> removed;
    for (const auto& path : after.removedLeftovers()) {
        removed.push_back(fs::path(path).filename());
    }
    EXPECT_EQ(removed, std::vector<std::string>{killed});
    after.discard();
}

// A run of many outputs reads each folder once for leftovers: each output still removes its own
// name's leftovers, and only those; what appears after the folder was read is the next run's.
TEST_F(OutputFileTest, ARunReadsAFolderOnceForTheLeftoversOfEveryOutput) {
    const std::string leftoverOfA = killedRunsLeftover(scratch / "a");
    const std::string leftoverOfB = killedRunsLeftover(scratch / "b");
    FolderLeftovers run;
    const auto openThroughRun = [&](OutputFile& out, const char* name) {
        out.findLeftoversThrough(run);
        ASSERT_TRUE(out.open((scratch / name).string(), 0600, UnfinishedNewOutput::Remove));
    };
    OutputFile a;
    openThroughRun(a, "a");
    EXPECT_EQ(a.removedLeftovers(), std::vector<std::string>{(scratch / leftoverOfA).string()});
    const std::string laterOfC = killedRunsLeftover(scratch / "c");
    OutputFile b;
    openThroughRun(b, "b");
    EXPECT_EQ(b.removedLeftovers(), std::vector<std::string>{(scratch / leftoverOfB).string()});
    OutputFile c;
    openThroughRun(c, "c");
    EXPECT_THAT(c.removedLeftovers(), ::testing::IsEmpty());
    EXPECT_TRUE(fs::exists(scratch / laterOfC));
    for (OutputFile* out : {&a, &b, &c}) {
        ASSERT_TRUE(out->commit());
    }
    OutputFile next;
    ASSERT_TRUE(next.open((scratch / "c").string(), 0600, UnfinishedNewOutput::Remove));
    EXPECT_EQ(next.removedLeftovers(), std::vector<std::string>{(scratch / laterOfC).string()});
}

TEST_F(OutputFileTest, ARacingFileIsReplacedOnlyWhenAsked) {
    const fs::path raced = scratch / "raced";
    OutputFile out;
    out.replaceARacingFile();
    ASSERT_TRUE(out.open(raced.string(), 0600, UnfinishedNewOutput::Remove));
    EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
    writeFile(raced, OldBytes);
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(readFile(raced), NewBytes);
    EXPECT_TRUE(othersIn(scratch.path(), {"raced"}).empty());
}

TEST_F(OutputFileTest, AResultCommittedBesideLeavesTheOldFileAndTakesAFreeName) {
    const fs::path name = scratch / "plain";
    writeFile(name, OldBytes);
    writeFile(scratch / "plain.bad", OldBytes);
    OutputFile out;
    ASSERT_TRUE(out.open(name.string(), 0640, UnfinishedNewOutput::Remove));
    EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
    ASSERT_TRUE(out.commitBeside(".bad"));
    EXPECT_EQ(out.target(), (scratch / "plain.bad.2").string());
    EXPECT_EQ(readFile(name), OldBytes);
    EXPECT_EQ(readFile(scratch / "plain.bad"), OldBytes);
    EXPECT_EQ(readFile(scratch / "plain.bad.2"), NewBytes);
    EXPECT_EQ(modeOf(scratch / "plain.bad.2"), 0640u);
    EXPECT_TRUE(othersIn(scratch.path(), {"plain", "plain.bad", "plain.bad.2"}).empty());
}

// Taken names do not run out: after NAME.bad ... NAME.bad.9 comes NAME.bad.10.
TEST_F(OutputFileTest, ResultsCommittedBesideNeverRunOutOfNames) {
    const fs::path name = scratch / "plain";
    writeFile(name, OldBytes);
    std::vector<std::string> names = {"plain", "plain.bad"};
    writeFile(scratch / "plain.bad", OldBytes);
    for (int n = 2; n <= 9; ++n) {
        names.push_back("plain.bad." + std::to_string(n));
        writeFile(scratch / names.back(), OldBytes);
    }
    OutputFile out;
    ASSERT_TRUE(out.open(name.string(), 0640, UnfinishedNewOutput::Remove));
    EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
    const FileOutcome committed = out.commitBeside(".bad");
    ASSERT_TRUE(committed) << committed.code;
    EXPECT_EQ(out.target(), (scratch / "plain.bad.10").string());
    EXPECT_EQ(readFile(scratch / "plain.bad.10"), NewBytes);
    EXPECT_EQ(readFile(scratch / "plain.bad.9"), OldBytes);
    names.push_back("plain.bad.10");
    EXPECT_TRUE(othersIn(scratch.path(), names).empty());
}

TEST_F(OutputFileTest, ASymbolicLinkIsFollowedToItsTargetAndStays) {
    fs::create_directory(scratch / "sub");
    writeFile(scratch / "sub" / "target", OldBytes);
    // A relative link is resolved from the folder it lies in, so chain leads to link and then to
    // sub/target.
    fs::create_symlink("sub/target", scratch / "link");
    fs::create_symlink("link", scratch / "chain");
    write(scratch / "chain", false, UnfinishedNewOutput::Keep);
    EXPECT_EQ(readFile(scratch / "sub" / "target"), OldBytes);
    write(scratch / "chain", true, UnfinishedNewOutput::Keep);
    EXPECT_TRUE(fs::is_symlink(scratch / "chain"));
    EXPECT_TRUE(fs::is_symlink(scratch / "link"));
    EXPECT_EQ(readFile(scratch / "sub" / "target"), NewBytes);
    // Both folders are searched, since a file left behind could lie beside the target or beside
    // the links.
    EXPECT_TRUE(othersIn(scratch / "sub", {"target"}).empty());
    EXPECT_TRUE(othersIn(scratch.path(), {"sub", "link", "chain"}).empty());

    // A link to nothing yet creates its target, as writing through it always did.
    fs::create_symlink("sub/later", scratch / "dangling");
    write(scratch / "dangling", true, UnfinishedNewOutput::Remove);
    EXPECT_TRUE(fs::is_symlink(scratch / "dangling"));
    EXPECT_EQ(readFile(scratch / "sub" / "later"), NewBytes);
}

TEST_F(OutputFileTest, DevicesAndFifosAreWrittenDirectly) {
    {
        OutputFile out;
        ASSERT_TRUE(out.open("/dev/null", 0600, UnfinishedNewOutput::Remove));
        EXPECT_EQ(out.kind(), OutputFile::Kind::Direct);
        EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
        EXPECT_TRUE(out.commit());
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null")) << "never replaced by a plain file";

    const fs::path fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        OutputFile out;
        ASSERT_TRUE(out.open(fifo.string(), 0600, UnfinishedNewOutput::Remove));
        EXPECT_EQ(out.kind(), OutputFile::Kind::Direct);
        EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
        EXPECT_TRUE(out.commit());
    }
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(NewBytes.size()));
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A full device fails the commit, with the code of a write that cannot store its bytes.
    OutputFile full;
    ASSERT_TRUE(full.open("/dev/full", 0600, UnfinishedNewOutput::Remove));
    (void)full.file().writeBlock(NewBytes);  // waits in the buffer until the commit
    EXPECT_EQ(full.commit().code, WriteIncomplete);
}

// A pipe of the program's own, by its name under /proc/self/fd, would take the result into the
// program itself and wait there; a pipe the program was given by that name is a fair output.
TEST_F(OutputFileTest, OneOfTheProgramsOwnPipesIsRefusedAndAGivenOneWritten) {
    int own[2] = {-1, -1};
    ASSERT_EQ(::pipe2(own, O_CLOEXEC), 0);
    for (const int end : own) {
        OutputFile out;
        const std::string path = "/proc/self/fd/" + std::to_string(end);
        EXPECT_EQ(out.open(path, 0600, UnfinishedNewOutput::Remove).code, OwnDescriptor) << path;
        EXPECT_TRUE(out.refusedAtName());
    }
    ::close(own[0]);
    ::close(own[1]);

    int given[2] = {-1, -1};
    ASSERT_EQ(::pipe(given), 0);
    {
        OutputFile out;
        ASSERT_TRUE(out.open("/proc/self/fd/" + std::to_string(given[1]), 0600,
                             UnfinishedNewOutput::Remove));
        EXPECT_EQ(out.kind(), OutputFile::Kind::Direct);
        EXPECT_EQ(out.file().writeBlock(NewBytes).code, 0);
        EXPECT_TRUE(out.commit());
    }
    char got[8] = {};
    EXPECT_EQ(::read(given[0], got, sizeof got), static_cast<ssize_t>(NewBytes.size()));
    ::close(given[0]);
    ::close(given[1]);
}

TEST_F(OutputFileTest, WhatCannotBeCreatedIsRefusedWithTheSystemsCode) {
    struct Case {
        fs::path name;
        int code;
    };
    fs::create_directory(scratch / "folder");
    for (const Case& c : {Case{scratch / "folder", EISDIR}, Case{scratch / "no" / "out", ENOENT}}) {
        OutputFile out;
        EXPECT_EQ(out.open(c.name.string(), 0600, UnfinishedNewOutput::Keep).code, c.code)
            << c.name;
    }
    EXPECT_TRUE(othersIn(scratch.path(), {"folder"}).empty());
}

// Permissions bind only a user other than root: the checks run in a child as nobody.
TEST_F(OutputFileTest, AReadOnlyFileOrAFolderWithoutWritePermissionIsRefusedUntouched) {
    ::chmod(scratch.path().c_str(), 0777);
    fs::create_directory(scratch / "closed");
    writeFile(scratch / "closed" / "existing", OldBytes);
    ::chmod((scratch / "closed" / "existing").c_str(), 0666);
    ::chmod((scratch / "closed").c_str(), 0555);
    writeFile(scratch / "readonly", OldBytes);
    ::chmod((scratch / "readonly").c_str(), 0444);
    const fs::path names[] = {scratch / "readonly", scratch / "closed" / "new",
                              scratch / "closed" / "existing"};
    const pid_t child = ::fork();
    if (child == 0) {
        int refused = 0;
        if (::geteuid() != 0 || ::setgid(65534) == 0) {
            if (::geteuid() != 0 || ::setuid(65534) == 0) {
                for (const fs::path& name : names) {
                    OutputFile out;
                    const FileOutcome opened =
                        out.open(name.string(), 0600, UnfinishedNewOutput::Keep);
                    refused += opened ? 0 : 1;
                    refused += opened.code == EACCES ? 0 : 10;
                }
            }
        }
        ::_exit(refused == 3 ? 0 : 1 + refused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_EQ(readFile(scratch / "readonly"), OldBytes);
    EXPECT_EQ(readFile(scratch / "closed" / "existing"), OldBytes);
    EXPECT_FALSE(fs::exists(scratch / "closed" / "new"));
    ::chmod((scratch / "closed").c_str(), 0755);
}

}  // namespace
}  // namespace quillmar
