#include "cli/cli_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/escaped_name.h"
#include "cli/failures.h"
#include "cli/file_jobs.h"
#include "cli/interruption.h"
#include "cli/password_input.h"
#include "cli/tree_jobs.h"
#include "container/run_key.h"
#include "files/folder_leftovers.h"
#include "files/folder_syncs.h"

namespace quillmar::cli {

namespace {

constexpr const char* Usage =
    "Usage: quillmar-cli encrypt [-o OUT] [OPTION]... FILE...\n"
    "       quillmar-cli decrypt [-o OUT] [OPTION]... FILE...\n"
    "       quillmar-cli check [OPTION]... FILE...\n"
    "       quillmar-cli info FILE...\n"
    "       quillmar-cli COMMAND -r [-o DIR] [OPTION]... FILE...\n"
    "Encrypt, decrypt, check or describe files in Quillmar's QM1 container format.\n"
    "The format is a legacy one, not modern cryptography.\n"
    "\n"
    "  encrypt              FILE to FILE.qm\n"
    "  decrypt              FILE.qm to FILE, kept only when its checksum matches\n"
    "  check                verify the checksum under the password; write nothing\n"
    "  info                 size and salt, and whether FILE looks like a container\n"
    "\n"
    "  -o, --output=OUT     the output of the one FILE; \"-\" is standard output\n"
    "      --password-fd=N  read the password from descriptor N (its first line)\n"
    "      --password-file=PATH  read the password from the first line of PATH;\n"
    "                       \"-\" is standard input\n"
    "  -r, --recursive      walk each FILE that is a folder: encrypt takes each file\n"
    "                       not ending in .qm, the others each .qm; links inside are\n"
    "                       passed over; with -o DIR the results go below DIR\n"
    "  -f, --force          replace an existing output\n"
    "  -n, --no-clobber     pass over an existing output quietly (to resume a run)\n"
    "      --keep-bad       keep a decrypted result whose checksum does not match\n"
    "                       (never over an existing file: beside it, as FILE.bad)\n"
    "      --sync           put a new output and its folder on disk before reporting\n"
    "                       success (a replaced file always is)\n"
    "  -q, --quiet          no progress line, and no \"OK\" lines from check\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "A long option may be shortened to any prefix that names no other.\n"
    "\n"
    "FILE \"-\" is standard input; its result goes to standard output unless -o says.\n"
    "Without --password-fd or --password-file the password is asked on the terminal,\n"
    "twice before encrypting; it is never taken from the command line or the\n"
    "environment.\n"
    "\n"
    "Exit status: 0 done; 1 wrong password, damaged or not a container, or empty\n"
    "input; 2 usage; 3 a file could not be read or written; 4 the output exists, is\n"
    "the input or is a terminal for a container; 70 out of memory or an internal\n"
    "error. Of several files, the highest code any gave.\n"
    "See quillmar-cli(1).\n";

// In the form GNU tools give it.
constexpr const char* Version =
    "quillmar-cli (Quillmar) " QUILLMAR_VERSION
    "\n"
    "Copyright (C) 2026 The Quillmar developers.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// A container bound for standard output on a terminal is refused before a password is asked;
// a terminal by any other name is refused when it is opened, with the same words and status.
bool containerToTerminal(const Invocation& invocation) {
    if (invocation.command != Command::Encrypt || ::isatty(STDOUT_FILENO) != 1) {
        return false;
    }
    return std::any_of(invocation.jobs.begin(), invocation.jobs.end(),
                       [](const FileJob& job) { return job.output == StandardStream; });
}

// Each folder that took a new name in the run, once, after its last file. A failure is only an
// error where the user asked for the outputs to be on disk.
ExitStatus syncFolders(FolderSyncs& folders, bool asked) {
    ExitStatus status = ExitStatus::Success;
    for (const FolderSyncs::Failure& failure : folders.syncAll()) {
        if (asked) {
            report(escapedName(failure.folder),
                   systemReason("cannot put the folder on disk", failure.code));
            status = ExitStatus::IoFailure;
        }
    }
    return status;
}

// Read while the program has one thread: reading it takes setting it for a moment, when a
// file or folder another thread created would be made without it.
mode_t processUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

ExitStatus runInvocation(const Invocation& invocation, const Interruption& interruption,
                         FolderSyncs& folders, FolderLeftovers& leftovers) {
    ExitStatus status = ExitStatus::Success;
    const bool info = invocation.command == Command::Info;
    if (info && !invocation.recursive) {
        for (const auto& job : invocation.jobs) {
            status = worse(status, runInfo(job, interruption));
        }
        return status;
    }
    const bool confirm = invocation.command == Command::Encrypt &&
                         invocation.password.kind == PasswordOrigin::Kind::Terminal;
    // Made once for every file; wiped however the run ends. info reads no password: its tree
    // run goes without a key.
    std::optional<RunKey> key;
    try {
        if (info) {
            key.emplace();
        } else {
            const SecretBuffer password = readPassword(invocation.password, confirm, interruption);
            key.emplace(password.bytes());
        }
    } catch (const FileFailure& failure) {
        report(failure.file, failure.reason);
        return failure.status;
    }
    const JobSettings settings{.invocation = invocation,
                               .key = key->containerKey(),
                               .interruption = interruption,
                               .folders = folders,
                               .leftovers = &leftovers,
                               .umask = processUmask()};
    if (invocation.recursive) {
        // A signal between two files leaves by Interrupted, the key wiped as it unwinds.
        status = runTrees(settings);
        return worse(status, syncFolders(folders, invocation.sync));
    }
    for (std::size_t i = 0; i < invocation.jobs.size(); ++i) {
        if (invocation.noClobber && outputExists(invocation.jobs[i].output)) {
            continue;
        }
        status = worse(status, runJob(settings, invocation.jobs[i]));
        // A signal that came once a result was in place did not interrupt it; it stops the
        // files still to come.
        if (i + 1 < invocation.jobs.size()) {
            interruption.check();
        }
    }
    return worse(status, syncFolders(folders, invocation.sync));
}

}  // namespace

int runCli(int argc, char** argv) {
    // Outlives every output, and syncs what is left however the run ends.
    FolderSyncs folders;
    FolderLeftovers leftovers;
    const Interruption interruption(folders);
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    CommandLine commandLine;
    try {
        commandLine = parseCommandLine(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "quillmar-cli: %s\nTry 'quillmar-cli --help' for more information.\n",
                     error.what());
        return static_cast<int>(ExitStatus::Usage);
    }
    if (std::holds_alternative<ShowHelp>(commandLine)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(commandLine)) {
        std::fputs(Version, stdout);
        return 0;
    }
    if (containerToTerminal(std::get<Invocation>(commandLine))) {
        report("standard output", "is a terminal; a container is not written to one");
        return static_cast<int>(ExitStatus::Refused);
    }
    ExitStatus status = ExitStatus::Success;
    bool interrupted = false;
    try {
        status = runInvocation(std::get<Invocation>(commandLine), interruption, folders, leftovers);
        // Every job ran to its end. One that succeeded has its result in place, and a signal that
        // came after that moment is not reported as an interruption: the run did what it was
        // asked. One that failed may have failed by the signal.
        interrupted = interruption.requested() && status != ExitStatus::Success;
    } catch (const Interrupted&) {
        // Everything unfinished has gone with the unwinding, the key with it.
        interrupted = true;
    } catch (const std::bad_alloc&) {
        // The unfinished output has gone with the unwinding.
        report({}, "out of memory");
        return static_cast<int>(ExitStatus::InternalFailure);
    } catch (const std::exception& fault) {
        report({}, std::string("internal error: ") + fault.what());
        return static_cast<int>(ExitStatus::InternalFailure);
    }
    // The one place the run ends by a signal.
    if (interrupted) {
        interruption.endBySignal();
    }
    return static_cast<int>(status);
}

}  // namespace quillmar::cli
