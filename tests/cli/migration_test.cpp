// The recipes of docs/migrating.md, run as the page writes them: a container's content reaches
// age or GnuPG through pipes only, comes back from the modern tool byte for byte, and no file of
// plaintext appears on the way; a container that does not decrypt leaves no modern file.

#include <gmock/gmock.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "tests/support/child_process.h"
#include "tests/support/scratch_directory.h"

namespace quillmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path Cli = QUILLMAR_CLI;
const fs::path RecipePage = QUILLMAR_RECIPE_PAGE;
const fs::path Bash = "/bin/bash";

bool installed(std::string_view found) {
    return !found.empty() && !found.ends_with("NOTFOUND");
}

// The shell block under the page's "<!-- tested: NAME -->".
std::string recipe(const std::string& name) {
    std::ifstream in(RecipePage);
    const std::string page(std::istreambuf_iterator<char>(in), {});
    const std::string opening = "<!-- tested: " + name + " -->\n```sh\n";
    const auto start = page.find(opening);
    if (start == std::string::npos) {
        ADD_FAILURE() << RecipePage << " has no recipe " << name;
        return "false";
    }
    const auto body = start + opening.size();
    return page.substr(body, page.find("\n```", body) - body);
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The names made in a folder tree while it lives: every folder of the tree as it stood at the
// start is watched.
class CreatedNames {
  public:
    explicit CreatedNames(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watch(root, "");
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory()) {
                watch(entry.path(), fs::relative(entry.path(), root).string() + "/");
            }
        }
    }
    ~CreatedNames() { ::close(fd_); }
    CreatedNames(const CreatedNames&) = delete;
    CreatedNames& operator=(const CreatedNames&) = delete;

    std::set<std::string> names() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    made_.insert(folders_[event->wd] + event->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return made_;
    }

  private:
    void watch(const fs::path& folder, std::string shown) {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
        ASSERT_GE(wd, 0) << folder;
        folders_[wd] = std::move(shown);
    }

    int fd_;
    std::map<int, std::string> folders_;
    std::set<std::string> made_;
};

class MigrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {QUILLMAR_AGE, QUILLMAR_AGE_KEYGEN, QUILLMAR_GPG}) {
            if (!installed(tool)) {
                GTEST_SKIP() << "age, age-keygen or gpg is not installed (Debian: age gnupg)";
            }
        }
        for (const char* folder : {"tmp", "gnupg", "archive"}) {
            fs::create_directory(dir / folder);
        }
        fs::permissions(dir / "gnupg", fs::perms::owner_all);
        writeFile(dir / "qm-password", std::string_view("pass word\n"));
        writeFile(dir / "gpg-password", std::string_view("a gpg passphrase\n"));
    }
    void TearDown() override {
        if (fs::exists(dir / "gnupg")) {
            shell("gpgconf --kill gpg-agent");
        }
    }

    // A container of plaintext under the recipes' password, made through a pipe. At least 256
    // bytes, so that the plaintext is known again wherever it lands.
    void seal(const std::string& name, const Bytes& plain,
              const std::string& password = "qm-password") {
        const ChildResult r =
            runChild(Cli, {{"encrypt", "--password-file", password, "-", "-o", name}, dir.path()},
                     text(plain));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        plaintexts.push_back(plain);
    }

    // The script in bash, in the scratch folder, with an environment of its own: the programs
    // from the build and the system, and GnuPG's home and the temporary files inside the folder.
    ChildResult shell(const std::string& script) {
        std::string path = Cli.parent_path().string();
        for (const char* tool : {QUILLMAR_AGE, QUILLMAR_GPG}) {
            path += ':';
            path += fs::path(tool).parent_path().string();
        }
        const std::string prelude = "export PATH='" + path +
                                    ":/usr/bin:/bin' TMPDIR=\"$PWD/tmp\" " +
                                    "GNUPGHOME=\"$PWD/gnupg\"\n";
        return runChild(Bash, {{"-c", prelude + script}, dir.path()});
    }

    // The recipe, watched: every name it makes must be one the recipe means to make, and no
    // file in the folder may hold plaintext afterwards.
    ChildResult runRecipe(const std::string& name) {
        CreatedNames created(dir.path());
        const ChildResult r = shell(recipe(name));
        for (const std::string& made : created.names()) {
            const bool meant = made.ends_with(".age") || made.ends_with(".gpg") ||
                               made == "key.txt" || made.starts_with("gnupg/");
            EXPECT_TRUE(meant) << name << " made " << made;
        }
        expectNoPlaintextOnDisk();
        return r;
    }

    void expectNoPlaintextOnDisk() {
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const std::string held = text(readFile(entry.path()));
            for (const Bytes& plain : plaintexts) {
                const std::string start = text(plain).substr(0, 256);
                EXPECT_EQ(held.find(start), std::string::npos)
                    << entry.path() << " holds a plaintext";
            }
        }
    }

    std::string ageOpened(const std::string& file) {
        const ChildResult r = shell("age -d -i key.txt '" + file + "'");
        EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
        return r.out;
    }

    ScratchDirectory dir;
    std::vector<Bytes> plaintexts;
};

TEST_F(MigrationTest, IntoAgeForAKeyThenTheContainerGoesOnlyWhenTheBytesAreTheSame) {
    const Bytes plain = randomBytes(300 * 1024 + 5, 11);
    seal("notes.qm", plain);
    ChildResult r = runRecipe("age-key");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ageOpened("notes.age") == text(plain));

    // A damaged modern file: the container stays.
    const Bytes good = readFile(dir / "notes.age");
    Bytes damaged = good;
    damaged[damaged.size() - 100] ^= 0x01;
    writeFile(dir / "notes.age", damaged);
    runRecipe("age-compare");
    EXPECT_TRUE(fs::exists(dir / "notes.qm"));
    writeFile(dir / "notes.age", good);
    r = runRecipe("age-compare");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "notes.qm"));
}

TEST_F(MigrationTest, IntoGnupgUnderAPassphrase) {
    const Bytes plain = randomBytes(200 * 1024, 12);
    seal("notes.qm", plain);
    ChildResult r = runRecipe("gpg");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = shell("gpg --batch --pinentry-mode loopback --passphrase-file gpg-password -d notes.gpg");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == text(plain));
}

// A wrong password gives other bytes, which reach the modern tool before the checksum is known:
// the recipe fails and its file goes.
TEST_F(MigrationTest, AContainerThatDoesNotDecryptLeavesNoModernFile) {
    seal("notes.qm", randomBytes(100 * 1024, 13));
    writeFile(dir / "qm-password", std::string_view("not the password\n"));
    for (const std::string name : {"age-key", "gpg"}) {
        const ChildResult r = runRecipe(name);
        EXPECT_NE(r.exitCode, 0) << name;
        EXPECT_THAT(r.err, HasSubstr("quillmar-cli: notes.qm: checksum does not match")) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "notes.age"));
    EXPECT_FALSE(fs::exists(dir / "notes.gpg"));
}

TEST_F(MigrationTest, AFolderFileByFileAndTheOneThatFailsIsNamed) {
    ASSERT_EQ(shell("age-keygen -o key.txt").exitCode, 0);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a", randomBytes(1000, 21)},
        {"b", randomBytes(70 * 1024, 22)},
        {"with space", randomBytes(5000, 23)},
    };
    for (const auto& [name, plain] : files) {
        seal("archive/" + name + ".qm", plain);
    }
    writeFile(dir / "other-password", std::string_view("another\n"));
    seal("archive/other.qm", randomBytes(4000, 24), "other-password");

    const ChildResult r = runRecipe("age-folder");
    EXPECT_EQ(r.err,
              "quillmar-cli: archive/other.qm: checksum does not match: wrong password or damaged "
              "file; the bytes written to standard output are not the original\n"
              "not moved: archive/other.qm\n");
    for (const auto& [name, plain] : files) {
        EXPECT_TRUE(ageOpened("archive/" + name + ".age") == text(plain)) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "archive/other.age"));
}

}  // namespace
}  // namespace quillmar::test
