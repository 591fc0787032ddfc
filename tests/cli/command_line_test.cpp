// The command line: what each form runs, and every form that must stop before a password is
// asked or a file touched.

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "cli/failures.h"

namespace quillmar::cli {
namespace {

// The words are views, so the text behind them must outlive the call; string literals do. Standard
// output counts as no terminal unless a test says otherwise, which keeps the refusal of terminal
// output out of the other tests.
CommandLine parse(std::vector<std::string_view> words, bool stdoutIsTerminal = false) {
    return parseCommandLine(words, stdoutIsTerminal);
}

// std::get throws std::bad_variant_access when the result is ShowHelp or ShowVersion, so a wrong
// kind of result fails the test.
Invocation invocation(std::vector<std::string_view> words) {
    return std::get<Invocation>(parse(std::move(words)));
}

TEST(CommandLine, EachFileGetsItsDefaultOutput) {
    const Invocation e = invocation({"encrypt", "a", "dir/b.txt", "-"});
    // Stops here on a wrong count, because the unchecked indexing below would read past the end.
    ASSERT_EQ(e.jobs.size(), 3u);
    EXPECT_EQ(e.jobs[0].output, "a.qm");
    EXPECT_EQ(e.jobs[1].output, "dir/b.txt.qm");
    EXPECT_EQ(e.jobs[2].output, "-");

    // Only the ending comes off: the dot in the directory x.y must survive.
    const Invocation d = invocation({"decrypt", "a.qm", "x.y/b.qm", "-"});
    EXPECT_EQ(d.jobs[0].output, "a");
    EXPECT_EQ(d.jobs[1].output, "x.y/b");
    EXPECT_EQ(d.jobs[2].output, "-");
}

TEST(CommandLine, OptionsAnywhereInEitherForm) {
    // One word may hold several short flags, and options may stand before the command or after the
    // file.
    const Invocation i = invocation({"-fq", "decrypt", "--password-fd=3", "in.qm", "-o", "out"});
    EXPECT_EQ(i.command, Command::Decrypt);
    EXPECT_TRUE(i.force);
    EXPECT_TRUE(i.quiet);
    EXPECT_EQ(i.password.kind, PasswordOrigin::Kind::Descriptor);
    EXPECT_EQ(i.password.fd, 3);
    EXPECT_EQ(i.jobs.at(0).output, "out");

    // After "--" a leading dash no longer marks an option, so -x is a file name.
    const Invocation j = invocation({"encrypt", "--password-file", "pw", "--output=o", "--", "-x"});
    EXPECT_EQ(j.password.kind, PasswordOrigin::Kind::File);
    EXPECT_EQ(j.password.path, "pw");
    EXPECT_EQ(j.jobs.at(0).input, "-x");
    EXPECT_EQ(j.jobs.at(0).output, "o");

    // Help wins over the missing file, which by itself is a fault in the table below.
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"encrypt", "--help"})));
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse({"-V"})));
}

TEST(CommandLine, FaultsAreUsageErrors) {
    // Where a row combines valid words, the combination is the fault: --password-fd=0 with "-"
    // would take both password and data from standard input.
    const std::vector<std::vector<std::string_view>> faults = {
        {},
        {"encrypt"},
        {"scramble", "a"},
        {"encrypt", "--bogus", "a"},
        {"encrypt", "-x", "a"},
        {"decrypt", "notes.txt"},  // no .qm to take off
        {"decrypt", "dir/.qm"},
        {"encrypt", "-o", "out", "a", "b"},  // one output for two files
        {"encrypt", "a", "-o"},
        {"encrypt", "-o", "", "a"},
        {"encrypt", "-", "-"},  // standard input twice
        {"encrypt", "--password-fd", "3", "--password-file", "p", "a"},
        {"encrypt", "--password-fd", "x3", "a"},
        {"encrypt", "--password-fd=0", "-"},
        {"check", "-o", "out", "a.qm"},
        {"check", "--force", "a.qm"},
        {"encrypt", "--keep-bad", "a"},
        {"info", "--password-fd", "3", "a"},
        {"encrypt", "--force=yes", "a"},
        {"encrypt", ""},
    };
    for (const auto& words : faults) {
        std::string shown;
        for (const auto w : words) {
            shown += std::string(w) + " ";
        }
        EXPECT_THROW(parse(words), UsageError) << shown;
    }
}

TEST(CommandLine, AContainerIsNotWrittenToATerminal) {
    // With no -o, input "-" also means output "-", here the terminal. Naming a file lifts the
    // refusal, and decrypt is exempt.
    EXPECT_THROW(parse({"encrypt", "-"}, true), UsageError);
    EXPECT_NO_THROW(parse({"encrypt", "-", "-o", "x.qm"}, true));
    EXPECT_NO_THROW(parse({"decrypt", "-"}, true));
}

}  // namespace
}  // namespace quillmar::cli
