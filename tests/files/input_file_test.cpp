// Inputs: only plain files whose size tells what they hold are read, and a file that grows
// while it is read is noticed.
#include "files/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "files/output_rules.h"
#include "tests/support/scratch_directory.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::toBytes;
using test::writeFile;

int openInput(const fs::path& name, InputFile& file) {
    return file.open(name.string()).code;
}

TEST(InputFile, OnlyPlainFilesAreOpened) {
    test::ScratchDirectory scratch;
    writeFile(scratch / "plain", std::string("abc"));
    writeFile(scratch / "empty", std::string());
    fs::create_directory(scratch / "folder");
    ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);  // no writer: must not wait
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (scratch / "socket").string();
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("plain", scratch / "link");

    struct Case {
        fs::path name;
        int code;
    };
    const Case cases[] = {
        {scratch / "plain", 0},
        {scratch / "link", 0},
        {scratch / "empty", 0},  // empty, and says so: its encryption fails at the first byte
        {scratch / "missing", ENOENT},
        {scratch / "folder", EISDIR},
        {scratch / "fifo", NotAPlainFile},
        {scratch / "socket", ENXIO},  // a socket cannot even be opened
        {"/dev/null", NotAPlainFile},
        {"/dev/zero", NotAPlainFile},
        {"/dev/stdin", NotAPlainFile},     // the keyboard, or whatever the standard input is
        {"/proc/cpuinfo", NotAPlainFile},  // reports a size of 0 but holds data
    };
    std::string unopenable;
    for (const Case& c : cases) {
        InputFile file;
        const int code = openInput(c.name, file);
        if (c.name == "/dev/stdin" && code == ENOENT) {
            continue;  // no standard input at all
        }
        if (c.name == "/dev/stdin" && code == EACCES) {
            // A terminal of another user, as after su: not this user's to open at all.
            unopenable = c.name.string();
            continue;
        }
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(file.descriptor() >= 0, c.code == 0) << c.name;
    }
    ::close(server);
    if (!unopenable.empty()) {
        GTEST_SKIP() << unopenable << " is a terminal this user may not open (EACCES): "
                     << "its case is untried";
    }
}

TEST(InputFile, TheFirstBytesAndTheEndAreThereAfterTheSizeCheck) {
    test::ScratchDirectory scratch;
    writeFile(scratch / "plain", std::string("abc"));
    InputFile file;
    ASSERT_EQ(openInput(scratch / "plain", file), 0);
    const FileSize size = file.size();
    EXPECT_EQ(size.bytes, 3);
    EXPECT_EQ(size.code, 0);
    const FileByte first = file.readByte();
    EXPECT_EQ(first.byte, 'a');
    EXPECT_EQ(first.code, 0);
    std::uint8_t rest[2];
    const FileRead read = file.readBlock(rest);
    EXPECT_EQ(read.done, 2u);
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(file.atEnd().code, 0);
}

// Each call returns its own result: a read past the end gives the bytes that were there and
// says why it stopped; nothing stays behind for the next call.
TEST(InputFile, AReadPastTheEndReturnsWhatThereWasAndTheEnd) {
    test::ScratchDirectory scratch;
    writeFile(scratch / "short", std::string("ab"));
    InputFile file;
    ASSERT_EQ(openInput(scratch / "short", file), 0);
    std::uint8_t bytes[FileBlockSize + 1];
    const FileRead read = file.readBlock(bytes);
    EXPECT_EQ(read.done, 2u);
    EXPECT_EQ(read.code, ReadPastEnd);
    EXPECT_EQ(file.readByte().code, ReadPastEnd);
    EXPECT_EQ(file.atEnd().code, 0);
    EXPECT_EQ(InputFile().open("/nonexistent/input").code, ENOENT);
}

TEST(InputFile, AFileThatGrewWhileReadIsNotAtItsEnd) {
    test::ScratchDirectory scratch;
    writeFile(scratch / "growing", std::string("abc"));
    InputFile file;
    ASSERT_EQ(openInput(scratch / "growing", file), 0);
    std::uint8_t bytes[3];
    ASSERT_EQ(file.readBlock(bytes).done, 3u);
    const int appender = ::open((scratch / "growing").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(appender, "more", 4), 4);
    ::close(appender);
    EXPECT_EQ(file.atEnd().code, InputChanged);
    EXPECT_EQ(file.readByte().byte, 'm') << "the bytes looked at are not lost";
}

TEST(InputFile, ClosingWipesTheBuffer) {
    test::ScratchDirectory scratch;
    writeFile(scratch / "secret", std::string("plaintext"));
    InputFile file;
    ASSERT_EQ(openInput(scratch / "secret", file), 0);
    EXPECT_EQ(file.readByte().byte, 'p');
    EXPECT_TRUE(file.close());
    const std::uint8_t* data = file.bufferForTest().data();
    EXPECT_TRUE(std::all_of(data, data + file.bufferForTest().size(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(InputFile, NamesOfOneFileAreRecognised) {
    test::ScratchDirectory scratch;
    writeFile(scratch / "in.txt", std::string("abc"));
    writeFile(scratch / "other.txt", std::string("abc"));
    fs::create_hard_link(scratch / "in.txt", scratch / "hard.txt");
    fs::create_symlink("in.txt", scratch / "soft.txt");
    const std::string in = (scratch / "in.txt").string();
    struct Case {
        std::string other;
        bool same;
    };
    for (const Case& c :
         {Case{(scratch / "hard.txt").string(), true}, Case{(scratch / "soft.txt").string(), true},
          Case{(scratch / "." / "in.txt").string(), true},
          Case{(scratch / "other.txt").string(), false},
          Case{(scratch / "missing").string(), false}}) {
        EXPECT_EQ(namesSameFile(in, c.other), c.same) << c.other;
    }
    // Two equal names of a missing file are not one file here; the dialog compares names first.
    EXPECT_FALSE(namesSameFile((scratch / "gone").string(), (scratch / "gone").string()));
}

}  // namespace
}  // namespace quillmar
