// quillmar-cli -r on real trees: what each direction takes and writes, byte for byte, mirrored
// under -o; what a wrong password, a folder that cannot be read and a break leave behind.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/scratch_directory.h"

namespace quillmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path Program = QUILLMAR_CLI;

// One entry of a tree: a file with its bytes, a link with its target, a FIFO.
struct Entry {
    enum Kind { File, Link, Fifo } kind;
    std::string path;
    Bytes bytes{};
};

const std::vector<Entry> Tree = {
    {Entry::File, "top.txt", toBytes("top\n")},
    {Entry::File, "a b/x\ny.txt", toBytes("a name with a newline")},
    {Entry::File, "a b/inner/deep.bin", randomBytes(300 * 1000 + 7, 25)},
    {Entry::File, "z/last", toBytes("last")},
    {Entry::Link, "file-link", toBytes("top.txt")},
    {Entry::Link, "folder-link", toBytes("a b")},
    {Entry::Fifo, "a b/fifo"},
};
// The plain files of the tree, which encrypt takes.
const std::vector<std::string> Plain = {"a b/inner/deep.bin", "a b/x\ny.txt", "top.txt", "z/last"};

// Every entry below root, "f " for a regular file, "d " a folder, "l " a link, "p " a FIFO.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const auto status = it->symlink_status().type();
        const char* kind = status == fs::file_type::regular     ? "f "
                           : status == fs::file_type::directory ? "d "
                           : status == fs::file_type::symlink   ? "l "
                                                                : "p ";
        all.push_back(kind + fs::relative(it->path(), root).string());
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> filesOf(const std::vector<std::string>& names, const char* suffix) {
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back("f " + name + suffix);
    }
    return files;
}

std::vector<std::string> regularFiles(const fs::path& root) {
    std::vector<std::string> files;
    for (const std::string& entry : listing(root)) {
        if (entry.starts_with("f ")) {
            files.push_back(entry);
        }
    }
    return files;
}

class CliTreeTest : public ::testing::Test {
  protected:
    CliTreeTest() {
        writeFile(dir / "pw", std::string_view("pass word\n"));
        writeFile(dir / "wrong-pw", std::string_view("not it\n"));
        make(src);
    }

    void make(const fs::path& root) {
        for (const Entry& e : Tree) {
            fs::create_directories((root / e.path).parent_path());
            switch (e.kind) {
                case Entry::File:
                    writeFile(root / e.path, e.bytes);
                    break;
                case Entry::Link:
                    fs::create_symlink(std::string(e.bytes.begin(), e.bytes.end()), root / e.path);
                    break;
                case Entry::Fifo:
                    EXPECT_EQ(::mkfifo((root / e.path).c_str(), 0600), 0);
                    break;
            }
        }
    }

    ChildResult run(std::vector<std::string> arguments, const char* password = "pw") {
        arguments.insert(arguments.begin() + 1, {"--password-file", password});
        return runChild(Program, {std::move(arguments), dir.path()});
    }

    void expectPlainOf(const fs::path& root) {
        for (const Entry& e : Tree) {
            if (e.kind == Entry::File) {
                EXPECT_TRUE(readFile(root / e.path) == e.bytes) << e.path;
            }
        }
    }

    ScratchDirectory dir;
    fs::path src = dir / "src";
};

TEST_F(CliTreeTest, ATreeGoesBothWaysMirroredAndBesideItsFiles) {
    // A container already in the tree, made by the program from one file.
    writeFile(dir / "old", std::string_view("old"));
    ASSERT_EQ(run({"encrypt", "old", "-o", "src/a b/old.qm"}).exitCode, 0);
    const auto before = listing(src);

    ChildResult r = run({"encrypt", "-r", "src", "-o", "enc"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "quillmar-cli: 4 files done, 4 passed over (2 links, 1 special file, 1 other file), "
              "0 failed\n");
    EXPECT_EQ(listing(src), before);  // the source is only read
    EXPECT_EQ(regularFiles(dir / "enc"), filesOf(Plain, ".qm"));

    r = run({"decrypt", "-rq", "enc", "src/a b/old.qm", "-o", "back"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectPlainOf(dir / "back");
    EXPECT_EQ(text(readFile(dir / "back" / "old")), "old");

    // Beside each file, the container already there passed over.
    r = run({"encrypt", "-rq", "src"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    fs::rename(src, dir / "inplace");
    make(src);
    r = run({"decrypt", "-rq", "inplace", "-o", "src"});  // into an existing tree: -n needed
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_THAT(r.err, HasSubstr("quillmar-cli: $'src/a b/x\\ny.txt': exists; --force"));
    r = run({"check", "-r", "inplace"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("inplace/top.txt.qm: OK\n"));
    EXPECT_THAT(r.err, HasSubstr("5 files done"));
}

TEST_F(CliTreeTest, AWrongPasswordKeepsNothingAndTheWalkGoesOn) {
    ASSERT_EQ(run({"encrypt", "-rq", "src", "-o", "enc"}).exitCode, 0);
    const ChildResult r = run({"decrypt", "-r", "enc", "-o", "wrong"}, "wrong-pw");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("quillmar-cli: enc/z/last.qm: checksum does not match"));
    EXPECT_THAT(r.err, HasSubstr("0 files done, 0 passed over, 4 failed (4 damaged or wrong "
                                 "password)"));
    EXPECT_EQ(regularFiles(dir / "wrong"), std::vector<std::string>{});
}

// Permissions bind only a user other than root: as root the program runs as nobody.
TEST_F(CliTreeTest, AFolderThatCannotBeReadIsReportedAndTheRestDone) {
    fs::create_directories(src / "closed");
    writeFile(src / "closed" / "secret", std::string_view("secret"));
    ::chmod((src / "closed").c_str(), 0);
    ::chmod(dir.path().c_str(), 0777);
    std::vector<std::string> arguments = {"encrypt", "--password-file", "pw", "-rq", "src", "-o",
                                          "enc"};
    fs::path program = Program;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "no setpriv to run as another user";
        }
        program = "/usr/bin/setpriv";
        arguments.insert(arguments.begin(),
                         {"--reuid=65534", "--regid=65534", "--clear-groups", Program.string()});
    }
    const ChildResult r = runChild(program, {arguments, dir.path()});
    ::chmod((src / "closed").c_str(), 0755);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "quillmar-cli: src/closed: cannot read the folder: Permission denied\n");
    EXPECT_EQ(regularFiles(dir / "enc"), filesOf(Plain, ".qm"));
}

// A run broken while it reads a FIFO named after the tree: the tree's results are complete, the
// one in progress left nothing, and the same command with -n does the rest and nothing again.
TEST_F(CliTreeTest, ABreakLeavesNothingUnfinishedAndARerunWithNoClobberEndsTheJob) {
    EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::rename(src / "z", dir / "z");
    ChildProcess child(
        Program,
        {{"encrypt", "--password-file", "pw", "-rq", "src", "pipe", "z", "-o", "enc"}, dir.path()});
    // Opened once the tree before it is done.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
        writer = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(writer, 0);
    // A block, and then kept open: the run writes until it is broken, however fast the machine.
    ::fcntl(writer, F_SETFL, 0);
    const std::string some(1 << 20, 'p');
    EXPECT_EQ(::write(writer, some.data(), some.size()), static_cast<ssize_t>(some.size()));
    const auto unfinished = [&] {
        for (const auto& entry : fs::directory_iterator(dir / "enc")) {
            if (entry.path().filename().string().starts_with(".")) {
                return true;
            }
        }
        return false;
    };
    while (!unfinished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(unfinished()) << "the break came before the pipe's result was begun";
    child.signal(SIGINT);
    const ChildResult broken = child.wait();
    ::close(writer);
    EXPECT_EQ(broken.signal, SIGINT) << broken.exitCode << broken.err;
    const std::vector<std::string> doneFirst = {"a b/inner/deep.bin", "a b/x\ny.txt", "top.txt"};
    EXPECT_EQ(regularFiles(dir / "enc"), filesOf(doneFirst, ".qm"));
    for (const std::string& entry : listing(dir / "enc")) {
        EXPECT_FALSE(entry.starts_with("f .") || entry.find("/.") != entry.npos)
            << entry << " left unfinished";
    }

    const auto inodeOf = [&](const std::string& name) {
        struct stat status {};
        ::lstat((dir / "enc" / (name + ".qm")).c_str(), &status);
        return status.st_ino;
    };
    std::map<std::string, ino_t> inodes;
    for (const std::string& name : doneFirst) {
        inodes[name] = inodeOf(name);
    }
    const ChildResult rerun = run({"encrypt", "-rn", "src", "z", "-o", "enc"});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_THAT(rerun.err, HasSubstr("1 file done, 6 passed over (3 existing outputs,"));
    for (const auto& [name, inode] : inodes) {
        EXPECT_EQ(inodeOf(name), inode) << name << " was written again";
    }
    ASSERT_EQ(run({"decrypt", "-rq", "enc", "-o", "back"}).exitCode, 0);
    fs::rename(dir / "back" / "last", dir / "z-last");
    fs::create_directories(dir / "back" / "z");
    fs::rename(dir / "z-last", dir / "back" / "z" / "last");
    expectPlainOf(dir / "back");
}

}  // namespace
}  // namespace quillmar::test
