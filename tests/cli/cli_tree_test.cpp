// quillmar-cli -r on real trees: what each direction takes and writes, byte for byte, mirrored
// under -o; what a wrong password, a folder that cannot be read and a break leave behind.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/container_fixture.h"
#include "tests/support/scratch_directory.h"

namespace quillmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path Program = QUILLMAR_CLI;

// The files of this program's own still unfinished below root.
std::vector<std::string> unfinishedIn(const fs::path& root) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        if (it->path().filename().string().find(".quillmar-") != std::string::npos) {
            found.push_back(fs::relative(it->path(), root).string());
        }
    }
    return found;
}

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

// Containers of the tree's files made with a salt of their own, the same in every run: the
// checksum of a short file has few values, so that a wrong password matches it now and then
// (about one run in 200 for these files with the salt drawn at random). With this salt it does
// not, in any run.
TEST_F(CliTreeTest, AWrongPasswordKeepsNothingAndTheWalkGoesOn) {
    constexpr std::uint8_t FixedSalt = 0x5a;
    for (const std::string& name : Plain) {
        const fs::path container = dir / "enc" / (name + ".qm");
        fs::create_directories(container.parent_path());
        writeFile(container, sealContainer("pass word", FixedSalt, readFile(src / name)));
    }
    ASSERT_EQ(run({"check", "-rq", "enc"}).exitCode, 0);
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

// A FIFO at a small file's output name: its opening waits for a reader, on the thread that a
// break reaches, so that a break still ends the run.
TEST_F(CliTreeTest, ABreakEndsARunWaitingToOpenAFifoAtAnOutputsName) {
    fs::create_directories(dir / "enc");
    ASSERT_EQ(::mkfifo((dir / "enc" / "top.txt.qm").c_str(), 0600), 0);
    ChildProcess child(
        Program, {{"encrypt", "--password-file", "pw", "-rq", "src", "-o", "enc"}, dir.path()});
    if (const auto hidden = systemCallsHidden(child.pid())) {
        GTEST_SKIP() << *hidden;
    }
    ASSERT_TRUE(waitUntilBlockedIn(child.pid(), SYS_openat, std::chrono::seconds(30)))
        << "the run never waited at the FIFO";
    child.signal(SIGINT);
    const ChildResult r = child.wait(std::chrono::seconds(30));
    EXPECT_EQ(r.signal, SIGINT) << r.exitCode << r.err;
    EXPECT_EQ(unfinishedIn(dir / "enc"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmar::test

namespace quillmar::test {
namespace {

// A tree of many small files, more than the run has threads: "d0/f000" to "d5/f039", of sizes
// from nothing to a few blocks, so that the walk's order is the names' order.
class ManyFilesTest : public CliTreeTest {
  protected:
    static constexpr int Folders = 6;
    static constexpr int FilesPerFolder = 40;

    ManyFilesTest() {
        for (int d = 0; d < Folders; ++d) {
            fs::create_directories(many / ("d" + std::to_string(d)));
            for (int f = 0; f < FilesPerFolder; ++f) {
                const std::string name = nameOf(d, f);
                const auto seed = static_cast<std::uint64_t>(d * FilesPerFolder + f);
                writeFile(many / name, randomBytes(seed * 997 % (200 * 1024), seed));
                names.push_back(name);
            }
        }
    }

    static std::string nameOf(int d, int f) {
        char name[16];
        std::snprintf(name, sizeof name, "d%d/f%03d", d, f);
        return name;
    }

    // The container below enc is the one the format gives for the file and its salt.
    void expectedComplete(const std::string& name) {
        const Bytes container = readFile(dir / "enc" / (name + ".qm"));
        ASSERT_GE(container.size(), 4u) << name;
        EXPECT_TRUE(container ==
                    sealContainer(key, Password.size(), container[3], readFile(many / name)))
            << name;
    }

    static constexpr std::string_view Password = "pass word";
    const KeyBlock key = evolvedKeyFor(toBytes(Password));
    fs::path many = dir / "many";
    std::vector<std::string> names;  // in the walk's order
};

// Each file's result is exact, and what each file's job says comes in the walk's order, on both
// streams, whichever job finished first.
TEST_F(ManyFilesTest, EveryResultIsExactAndTheMessagesComeInWalkOrder) {
    ChildResult r = run({"encrypt", "-r", "many", "-o", "enc"});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the empty file
    EXPECT_EQ(r.err,
              "quillmar-cli: many/d0/f000: empty: a container holds at least one byte; nothing "
              "written\nquillmar-cli: 239 files done, 0 passed over, 1 failed (1 damaged or "
              "wrong password)\n");
    r = run({"decrypt", "-rq", "enc", "-o", "back"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& name : names) {
        if (name != "d0/f000") {
            EXPECT_TRUE(readFile(dir / "back" / name) == readFile(many / name)) << name;
        }
    }

    // Every seventh container damaged in its checksum, every thirteenth cut short.
    std::string out;
    std::string err;
    for (std::size_t i = 1; i < names.size(); ++i) {
        const fs::path container = dir / "enc" / (names[i] + ".qm");
        const std::string shown = "enc/" + names[i] + ".qm";
        if (i % 13 == 0) {
            writeFile(container, std::string_view("QM1"));
            err += "quillmar-cli: " + shown + ": truncated QM1 container\n";
        } else if (i % 7 == 0) {
            Bytes bytes = readFile(container);
            bytes[bytes.size() - 2] ^= 0xff;
            writeFile(container, bytes);
            err += "quillmar-cli: " + shown +
                   ": checksum does not match: wrong password or damaged file\n";
        } else {
            out += shown + ": OK\n";
        }
    }
    r = run({"check", "-r", "enc"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err +
                         "quillmar-cli: 189 files done, 0 passed over, 50 failed (50 damaged or "
                         "wrong password)\n");
}

// Jobs side by side still hand each folder that took names to the run: it is synced once, after
// the last result in it is under its name, and no new file is synced on its own.
TEST_F(ManyFilesTest, EachFolderIsSyncedOnceAfterItsLastFile) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) {
        GTEST_SKIP() << "needs strace";
    }
    fs::remove(many / "d0" / "f000");
    // A sanitizer build's leak check cannot run under a tracer.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + (sanitizer ? std::string(sanitizer) + ":" : "") + "detect_leaks=0";
    const ChildResult r = runChild(
        strace,
        {{"-f", "-qq", "-y", "-E", noLeakCheck, "-e", "trace=fsync,renameat2", "-o", "trace",
          Program.string(), "encrypt", "--password-file", "pw", "-rq", "many", "-o", "enc"},
         dir.path()});
    std::vector<std::string> lines;
    std::ifstream trace(dir / "trace");
    for (std::string line; std::getline(trace, line);) {
        lines.push_back(line);
    }
    if (r.exitCode != 0 && lines.empty()) {
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Line numbers in the trace, by folder.
    std::map<std::string, std::vector<std::size_t>> syncs;
    std::map<std::string, std::size_t> lastRename;
    std::size_t otherSyncs = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find("renameat2(") != std::string::npos) {
            const auto to = line.find("\"enc/d");
            ASSERT_NE(to, std::string::npos) << line;
            lastRename[line.substr(to + 1, 6)] = i;
        } else if (const auto at = line.find(" fsync("); at != std::string::npos) {
            const auto open = line.find('<', at);
            const auto close = line.find('>', open);
            const std::string path = line.substr(open + 1, close - open - 1);
            const auto folder = path.rfind("/enc/");
            if (folder != std::string::npos && path.size() == folder + 7) {
                syncs[path.substr(folder + 1)].push_back(i);
            } else {
                ++otherSyncs;
            }
        }
    }
    const std::string shown = ::testing::PrintToString(lines);
    EXPECT_EQ(otherSyncs, 0u) << shown;
    for (int d = 0; d < Folders; ++d) {
        const std::string folder = "enc/d" + std::to_string(d);
        ASSERT_EQ(syncs[folder].size(), 1u) << folder << shown;
        EXPECT_GT(syncs[folder][0], lastRename[folder]) << folder << shown;
    }
}

// The state letter of /proc/PID/stat ('T' once stopped).
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

struct BreakCase {
    const char* name;
    int signal;
};

class BreakWithJobsInFlightTest : public ManyFilesTest,
                                  public ::testing::WithParamInterface<BreakCase> {};

// A break, a termination or a crash while several files are being written side by side: none of
// them is left unfinished, every result already under its name is complete, and the same command
// with -n does the rest with exit 0.
TEST_P(BreakWithJobsInFlightTest, LeavesNothingUnfinishedAndARerunEndsTheJob) {
    // The processors it may run on, as the program counts them for its jobs.
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0 || CPU_COUNT(&usable) < 2) {
        GTEST_SKIP() << "one processor to run on: one job at a time";
    }
    fs::remove(many / "d0" / "f000");  // nothing to report on the way
    const CrashSignalsToTheProgram crashesAsReleased;
    // Stopped now and then until it is stopped with more than one file half written. Each run is
    // a try at that: a run can end between two stops (a fast machine, or one busy with other
    // suites), and then the next run tries again.
    std::optional<ChildProcess> child;
    std::vector<std::string> inFlight;
    unsigned runs = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (inFlight.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        if (!child) {
            fs::remove_all(dir / "enc");
            child.emplace(Program, ChildOptions{{"encrypt", "--password-file", "pw", "-rq", "many",
                                                 "-o", "enc"},
                                                dir.path()});
            ++runs;
        }
        child->signal(SIGSTOP);
        char state = processState(child->pid());
        while (state != 'T' && state != 'Z' && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            state = processState(child->pid());
        }
        if (state == 'Z') {
            const ChildResult over = child->wait();
            ASSERT_EQ(over.exitCode, 0) << over.err;
            child.reset();
            continue;
        }
        inFlight = fs::exists(dir / "enc") ? unfinishedIn(dir / "enc") : inFlight;
        if (inFlight.size() < 2) {
            child->signal(SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ASSERT_GE(inFlight.size(), 2u)
        << "never stopped with several files in flight, in " << runs << " runs";
    child->signal(GetParam().signal);
    child->signal(SIGCONT);
    const ChildResult broken = child->wait(std::chrono::seconds(30));
    EXPECT_EQ(broken.signal, GetParam().signal) << broken.exitCode << broken.err;
    EXPECT_EQ(unfinishedIn(dir / "enc"), std::vector<std::string>{});

    std::set<std::string> done;
    for (const std::string& name : names) {
        if (fs::exists(dir / "enc" / (name + ".qm"))) {
            done.insert(name);
            expectedComplete(name);
        }
    }
    EXPECT_LT(done.size(), names.size() - 1) << "the run was over before the break";
    const ChildResult rerun = run({"encrypt", "-rnq", "many", "-o", "enc"});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    for (const std::string& name : names) {
        if (name != "d0/f000") {
            expectedComplete(name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakWithJobsInFlightTest,
                         ::testing::Values(BreakCase{"Sigint", SIGINT},
                                           BreakCase{"Sigterm", SIGTERM},
                                           BreakCase{"SigsegvSent", SIGSEGV}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillmar::test
