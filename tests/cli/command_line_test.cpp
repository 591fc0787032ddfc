// The command line: what each form runs, and every form that must stop before a password is
// asked or a file touched.

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "cli/failures.h"

namespace quillmar::cli {
namespace {

CommandLine parse(std::vector<std::string_view> words) {
    return parseCommandLine(words);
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

// Each line: a command line and what it must come to, as getopt_long reads long options.
TEST(CommandLine, LongOptionsByAnyPrefixThatNamesOneOption) {
    struct Case {
        std::vector<std::string_view> words;
        std::string output;
        std::string input;
        bool force;
    };
    const std::vector<Case> cases = {
        {{"encrypt", "--outp=X", "a"}, "X", "a", false},
        {{"encrypt", "--o", "X", "a"}, "X", "a", false},
        {{"encrypt", "--output=a=b", "a"}, "a=b", "a", false},
        {{"encrypt", "--output", "--force", "a"}, "--force", "a", false},  // a value as it is
        {{"encrypt", "-oX", "--fo", "a"}, "X", "a", true},
        {{"encrypt", "-fo", "X", "a"}, "X", "a", true},
        {{"encrypt", "--", "--force"}, "--force.qm", "--force", false},
        {{"encrypt", "-o", "X", "--", "-"}, "X", "-", false},
    };
    for (const Case& c : cases) {
        const Invocation i = invocation(c.words);
        ASSERT_EQ(i.jobs.size(), 1u) << c.words[1];
        EXPECT_EQ(i.jobs[0].output, c.output) << c.words[1];
        EXPECT_EQ(i.jobs[0].input, c.input) << c.words[1];
        EXPECT_EQ(i.force, c.force) << c.words[1];
    }
    EXPECT_EQ(invocation({"check", "--password-fi", "pw", "a"}).password.path, "pw");
    EXPECT_EQ(invocation({"check", "--password-fd", "4", "a"}).password.fd, 4);
    const Invocation flags = invocation({"decrypt", "--k", "--s", "--q", "a.qm"});
    EXPECT_TRUE(flags.keepBad && flags.sync && flags.quiet);
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--he"})));
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse({"--v"})));
}

std::string usageMessage(std::vector<std::string_view> words) {
    try {
        parse(std::move(words));
    } catch (const UsageError& error) {
        return error.what();
    }
    return "no usage error";
}

TEST(CommandLine, AnAmbiguousOrUnknownOptionIsNamedWithWhatItCouldBe) {
    EXPECT_EQ(usageMessage({"check", "--pass", "pw", "a"}),
              "option --pass is ambiguous: --password-fd or --password-file");
    EXPECT_EQ(usageMessage({"check", "--password-f=pw", "a"}),
              "option --password-f is ambiguous: --password-fd or --password-file");
    EXPECT_EQ(usageMessage({"check", "--outputs=x", "a"}), "unknown option --outputs");
    EXPECT_EQ(usageMessage({"check", "--=x", "a"}), "unknown option --");
    EXPECT_EQ(usageMessage({"encrypt", "--fo=yes", "a"}), "option --force takes no value");
    EXPECT_EQ(usageMessage({"encrypt", "a", "--out"}), "option --output needs a value");
    EXPECT_EQ(usageMessage({"encrypt", "a", "-qo"}), "option -o needs a value");
    EXPECT_EQ(usageMessage({"encrypt", "-qx", "a"}), "unknown option -x");
}

TEST(CommandLine, FaultsAreUsageErrors) {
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
        {"encrypt", "-rn", "-f", "d"},  // -n and -f say the opposite
        {"check", "-rn", "d"},
        {"encrypt", "-r", "-"},  // standard input is no folder
        {"encrypt", "-r", "d", "-o", "-"},
    };
    for (const auto& words : faults) {
        std::string shown;
        for (const auto w : words) {
            shown += std::string(w) + " ";
        }
        EXPECT_THROW(parse(words), UsageError) << shown;
    }
}

// With -r the outputs are found at run time: -o names the folder they go below, for any number
// of FILEs, and a decrypt FILE need not end in .qm (it may be a folder).
TEST(CommandLine, RecursiveRunsTakeAnOutputFolderAndLeaveTheOutputsToTheWalk) {
    const Invocation i = invocation({"decrypt", "-rn", "disk", "more", "-o", "restored"});
    EXPECT_TRUE(i.recursive && i.noClobber);
    EXPECT_EQ(i.outputFolder, "restored");
    ASSERT_EQ(i.jobs.size(), 2u);
    EXPECT_EQ(i.jobs[1].input, "more");
    EXPECT_EQ(i.jobs[1].output, "");
    const Invocation j = invocation({"encrypt", "--recur", "--no-c", "a"});
    EXPECT_TRUE(j.recursive && j.noClobber);
    EXPECT_EQ(j.outputFolder, "");
    EXPECT_TRUE(invocation({"info", "-r", "d"}).recursive);
    // Without -r, -n still passes over an existing output.
    EXPECT_EQ(invocation({"encrypt", "-n", "a"}).jobs.at(0).output, "a.qm");
}

}  // namespace
}  // namespace quillmar::cli
