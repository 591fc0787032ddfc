// Both programs writing into a folder that other users write to as well: another user's link or
// file at the output's name costs nothing that is not the writer's, and nobody else can read the
// result while it is written or after, beyond what the replaced file allowed its own owner.
//
// Three users take part: the writer (root, the one these rules protect most), the one who
// plants links and files (nobody), and the folder's owner (a third uid). The system has rules of
// its own for these (fs.protected_symlinks, fs.protected_fifos, fs.protected_regular): a case
// that rests on them switches the link rule on, and a case that shows the programs' own rule
// switches them all off, where that can be done.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/child_process.h"

namespace quillmar::test {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::readFile;
using test::toBytes;
using test::writeFile;

const fs::path Cli = QUILLMAR_CLI;
constexpr uid_t Planter = 65534;
constexpr uid_t FolderOwner = 4242;
const Bytes Important = toBytes("the victim's own file");
const Bytes Theirs = toBytes("a file of another user");
const char* const LinkRule = "/proc/sys/fs/protected_symlinks";
const char* const SystemRules[] = {LinkRule, "/proc/sys/fs/protected_fifos",
                                   "/proc/sys/fs/protected_regular"};

// What the system's own rules are set to for a case.
enum class Rules {
    AsTheyAre,
    LinkRuleOn,  // fs.protected_symlinks=1
    AllOff,      // fs.protected_symlinks, _fifos and _regular all 0: the programs' rule alone
};

// The planted FIFO's other end, held open by the test for as long as the case runs: a writer's
// opening does not wait, and whatever it writes stays in the pipe to be seen.
int heldFifo = -1;

enum class Program { Cli, Menu };

void PrintTo(Program program, std::ostream* out) {
    *out << (program == Program::Cli ? "quillmar-cli" : "quillmar");
}

struct SharedCase {
    const char* name;
    bool sticky;  // the folder is 1777; else 0777
    Rules rules;
    // Plants what is at shared/out before the writer comes.
    std::function<void(const fs::path& shared, const fs::path& victim)> plant;
    bool replaced;          // the writer's result takes the name
    mode_t resultMode = 0;  // its mode then

    friend void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }
};

void ownedByPlanter(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), Planter, Planter), 0) << path;
}

void plantLinkToImportant(const fs::path& shared, const fs::path& victim) {
    fs::create_symlink(victim / "important.txt", shared / "out");
    ownedByPlanter(shared / "out");
}

void plantLinkToNothing(const fs::path& shared, const fs::path& victim) {
    fs::create_symlink(victim / "new.txt", shared / "out");
    ownedByPlanter(shared / "out");
}

const SharedCase Cases[] = {
    {"OthersLinkToAFile", true, Rules::LinkRuleOn, plantLinkToImportant, false},
    {"OthersLinkToNothing", true, Rules::LinkRuleOn, plantLinkToNothing, false},
    // With the system's rules off, the programs' own: a link, a FIFO, a device or a socket of
    // another user is no more taken than a file is.
    {"OthersLinkToAFileWithoutTheSystemsRules", true, Rules::AllOff, plantLinkToImportant, false},
    {"OthersLinkToNothingWithoutTheSystemsRules", true, Rules::AllOff, plantLinkToNothing, false},
    {"OthersFifoWithoutTheSystemsRules", true, Rules::AllOff,
     [](const fs::path& shared, const fs::path&) {
         ASSERT_EQ(::mkfifo((shared / "out").c_str(), 0666), 0);
         ownedByPlanter(shared / "out");
         heldFifo = ::open((shared / "out").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(heldFifo, 0);
     },
     false},
    {"OthersDevice", true, Rules::AllOff,
     [](const fs::path& shared, const fs::path&) {
         ASSERT_EQ(::mknod((shared / "out").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         ownedByPlanter(shared / "out");
     },
     false},
    {"OthersSocket", true, Rules::AllOff,
     [](const fs::path& shared, const fs::path&) {
         const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_GE(sock, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (shared / "out").string();
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(sock);
         ownedByPlanter(shared / "out");
     },
     false},
    {"OthersFile", true, Rules::AsTheyAre,
     [](const fs::path& shared, const fs::path&) {
         writeFile(shared / "out", Theirs);
         ::chmod((shared / "out").c_str(), 0666);
         ownedByPlanter(shared / "out");
     },
     false},
    {"OwnFile", true, Rules::AsTheyAre,
     [](const fs::path& shared, const fs::path&) {
         writeFile(shared / "out", Theirs);
         ::chmod((shared / "out").c_str(), 0640);
     },
     true, 0640},
    // Without the sticky bit the folder lets anyone replace the file; the result keeps only the
    // owner's share of the old mode, and stays the writer's.
    {"OthersFileInAnOpenFolder", false, Rules::AsTheyAre,
     [](const fs::path& shared, const fs::path&) {
         writeFile(shared / "out", Theirs);
         ::chmod((shared / "out").c_str(), 0666);
         ownedByPlanter(shared / "out");
     },
     true, 0600},
};

class SharedFolderTest : public QuillmarTest,
                         public ::testing::WithParamInterface<std::tuple<SharedCase, Program>> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "planting another user's files needs root";
        }
        ::umask(022);
        const Rules rules = std::get<0>(GetParam()).rules;
        if (rules == Rules::LinkRuleOn && !setRule(LinkRule, 1)) {
            GTEST_SKIP() << "fs.protected_symlinks cannot be set to 1 here";
        }
        if (rules == Rules::AllOff) {
            for (const char* rule : SystemRules) {
                if (!setRule(rule, 0)) {
                    GTEST_SKIP() << rule << " cannot be set to 0 here";
                }
            }
        }
    }
    void TearDown() override {
        for (const auto& [rule, value] : oldRules_) {
            std::ofstream(rule) << value;
        }
        if (heldFifo >= 0) {
            ::close(heldFifo);
            heldFifo = -1;
        }
    }
    // Sets the rule for the case and puts it back after; false when it cannot be set.
    bool setRule(const char* rule, int value) {
        int old = -1;
        std::ifstream(rule) >> old;
        if (old == value) {
            return true;
        }
        std::ofstream set(rule);
        set << value;
        set.close();
        if (!set) {
            return false;
        }
        oldRules_.emplace_back(rule, old);
        int now = -1;
        std::ifstream(rule) >> now;
        return now == value;
    }

    std::vector<std::pair<std::string, int>> oldRules_;
};

TEST_P(SharedFolderTest, NothingButTheWritersOwnIsReplacedOrReadable) {
    const auto& [c, program] = GetParam();
    const fs::path shared = file("shared");
    const fs::path victim = file("victim");
    fs::create_directory(shared);
    fs::create_directory(victim);
    ASSERT_EQ(::chown(shared.c_str(), FolderOwner, FolderOwner), 0);
    ::chmod(shared.c_str(), c.sticky ? 01777 : 0777);
    ::chmod(victim.c_str(), 0700);
    writeFile(victim / "important.txt", Important);
    writeFile(file("doc.txt"), toBytes("plaintext"));
    ::chmod(file("doc.txt").c_str(), 0644);
    writeFile(file("pw"), toBytes("key\n"));
    c.plant(shared, victim);
    struct stat before {};
    ::lstat((shared / "out").c_str(), &before);

    if (program == Program::Cli) {
        const test::ChildResult r = test::runChild(
            Cli, {{"encrypt", "-f", "--password-file", "pw", "doc.txt", "-o", "shared/out"},
                  scratch.path()});
        if (c.replaced) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
        } else {
            EXPECT_EQ(r.exitCode, 4) << r.err;
            EXPECT_THAT(r.err, ::testing::StartsWith("quillmar-cli: shared/out: cannot create: "));
        }
    } else {
        startProgram();
        if (c.replaced) {
            runOperation(MenuItem::Encrypt, "doc.txt", "shared/out", "key");
            quit();
        } else {
            runDialog(MenuItem::Encrypt, {"doc.txt", "shared/out", "key", "key"});
            EXPECT_TRUE(terminal.waitForText(13, "ERROR:FILE NOT FOUND!"));
            expectExit(1);
        }
    }

    EXPECT_EQ(readFile(victim / "important.txt"), Important);
    EXPECT_FALSE(fs::exists(victim / "new.txt"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(shared)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"out"}) << "nothing beside the name";
    struct stat after {};
    ASSERT_EQ(::lstat((shared / "out").c_str(), &after), 0);
    if (c.replaced) {
        const Bytes result = readFile(shared / "out");
        ASSERT_GE(result.size(), 3u);
        EXPECT_EQ(std::string(result.begin(), result.begin() + 3), "QM1");
        EXPECT_EQ(after.st_mode & 07777, c.resultMode);
        EXPECT_EQ(after.st_uid, ::geteuid());
    } else {
        EXPECT_EQ(after.st_ino, before.st_ino) << "the planted entry stays";
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(readFile(shared / "out"), Theirs);
        }
        if (heldFifo >= 0) {
            char got = 0;
            EXPECT_EQ(::read(heldFifo, &got, 1), -1) << "the FIFO took the result";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedFolderTest,
                         ::testing::Combine(::testing::ValuesIn(Cases),
                                            ::testing::Values(Program::Cli, Program::Menu)),
                         [](const ::testing::TestParamInfo<std::tuple<SharedCase, Program>>& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) == Program::Cli ? "Cli" : "Menu");
                         });

}  // namespace
}  // namespace quillmar::test
