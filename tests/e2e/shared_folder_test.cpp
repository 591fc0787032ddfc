// Both programs writing into a folder that other users write to as well: another user's link or
// file at the output's name costs nothing that is not the writer's, and nobody else can read the
// result while it is written or after, beyond what the replaced file allowed its own owner.
//
// Three users take part: the writer (root, the one these rules protect most), the one who
// plants links and files (nobody), and the folder's owner (a third uid). Linking rules are the
// system's (fs.protected_symlinks); they are switched on for the test where that can be done.

#include <gmock/gmock.h>
#include <sys/stat.h>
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

enum class Program { Cli, Menu };

void PrintTo(Program program, std::ostream* out) {
    *out << (program == Program::Cli ? "quillmar-cli" : "quillmar");
}

struct SharedCase {
    const char* name;
    bool sticky;     // the folder is 1777; else 0777
    bool needsRule;  // rests on the system's link rule
    // Plants what is at shared/out before the writer comes.
    std::function<void(const fs::path& shared, const fs::path& victim)> plant;
    bool replaced;          // the writer's result takes the name
    mode_t resultMode = 0;  // its mode then

    friend void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }
};

void ownedByPlanter(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), Planter, Planter), 0) << path;
}

const SharedCase Cases[] = {
    {"OthersLinkToAFile", true, true,
     [](const fs::path& shared, const fs::path& victim) {
         fs::create_symlink(victim / "important.txt", shared / "out");
         ownedByPlanter(shared / "out");
     },
     false},
    {"OthersLinkToNothing", true, true,
     [](const fs::path& shared, const fs::path& victim) {
         fs::create_symlink(victim / "new.txt", shared / "out");
         ownedByPlanter(shared / "out");
     },
     false},
    {"OthersFile", true, false,
     [](const fs::path& shared, const fs::path&) {
         writeFile(shared / "out", Theirs);
         ::chmod((shared / "out").c_str(), 0666);
         ownedByPlanter(shared / "out");
     },
     false},
    {"OwnFile", true, false,
     [](const fs::path& shared, const fs::path&) {
         writeFile(shared / "out", Theirs);
         ::chmod((shared / "out").c_str(), 0640);
     },
     true, 0640},
    // Without the sticky bit the folder lets anyone replace the file; the result keeps only the
    // owner's share of the old mode, and stays the writer's.
    {"OthersFileInAnOpenFolder", false, false,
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
        std::ifstream rule(LinkRule);
        rule >> oldRule_;
        if (oldRule_ != 1) {
            std::ofstream set(LinkRule);
            set << 1;
            set.close();
            ruleSet_ = static_cast<bool>(set);
        }
    }
    void TearDown() override {
        if (ruleSet_) {
            std::ofstream(LinkRule) << oldRule_;
        }
    }
    bool linkRuleOn() const {
        int now = 0;
        std::ifstream(LinkRule) >> now;
        return now == 1;
    }

    int oldRule_ = 0;
    bool ruleSet_ = false;
};

TEST_P(SharedFolderTest, NothingButTheWritersOwnIsReplacedOrReadable) {
    const auto& [c, program] = GetParam();
    if (c.needsRule && !linkRuleOn()) {
        GTEST_SKIP() << "fs.protected_symlinks cannot be set to 1 here";
    }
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
