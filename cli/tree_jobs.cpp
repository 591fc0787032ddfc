#include "cli/tree_jobs.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cipher/worker_pool.h"
#include "cli/escaped_name.h"
#include "cli/failures.h"
#include "cli/interruption.h"
#include "cli/parallel_jobs.h"
#include "cli/progress_meter.h"
#include "tree/mirror_folders.h"
#include "tree/tree_walk.h"

namespace quillmar::cli {

namespace {

using tree::PassedOver;

// "1 link", "2 links".
std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The run's figures for its last line.
struct Tally {
    std::size_t done = 0;
    std::size_t existing = 0;  // -n
    std::array<std::size_t, static_cast<std::size_t>(PassedOver::Count)> passed{};
    std::map<ExitStatus, std::size_t> failed;
    ExitStatus status = ExitStatus::Success;

    void fail(ExitStatus s) {
        ++failed[s];
        status = worse(status, s);
    }

    // "quillmar-cli: 5 files done, 3 passed over (1 existing output, 2 links), 1 failed (1
    // damaged or wrong password)".
    std::string line() const {
        std::string passedText;
        std::size_t passedCount = existing;
        const auto add = [&](std::string& text, std::size_t n, const char* one, const char* many) {
            if (n > 0) {
                text += (text.empty() ? "" : ", ") + counted(n, one, many);
            }
        };
        add(passedText, existing, "existing output", "existing outputs");
        const auto kind = [&](PassedOver k) { return passed[static_cast<std::size_t>(k)]; };
        add(passedText, kind(PassedOver::Link), "link", "links");
        add(passedText, kind(PassedOver::Special), "special file", "special files");
        add(passedText, kind(PassedOver::OtherName), "other file", "other files");
        add(passedText, kind(PassedOver::Loop), "folder already walked", "folders already walked");
        add(passedText, kind(PassedOver::OutputFolder), "output folder", "output folders");
        for (const std::size_t n : passed) {
            passedCount += n;
        }
        std::string failedText;
        std::size_t failedCount = 0;
        for (const auto& [code, n] : failed) {
            failedCount += n;
            switch (code) {
                case ExitStatus::BadData:
                    add(failedText, n, "damaged or wrong password", "damaged or wrong password");
                    break;
                case ExitStatus::Usage:
                    add(failedText, n, "misnamed", "misnamed");
                    break;
                case ExitStatus::IoFailure:
                    add(failedText, n, "not read or written", "not read or written");
                    break;
                case ExitStatus::Refused:
                    add(failedText, n, "output exists or is the input",
                        "outputs exist or are the input");
                    break;
                case ExitStatus::InternalFailure:
                case ExitStatus::Success:
                    add(failedText, n, "internal error", "internal errors");
                    break;
            }
        }
        std::string text = "quillmar-cli: " + counted(done, "file", "files") + " done, " +
                           std::to_string(passedCount) + " passed over";
        if (!passedText.empty()) {
            text += " (" + passedText + ")";
        }
        text += ", " + std::to_string(failedCount) + " failed";
        if (!failedText.empty()) {
            text += " (" + failedText + ")";
        }
        return text + "\n";
    }
};

tree::Pick pickOf(Command command) {
    return command == Command::Encrypt ? tree::Pick::Plain : tree::Pick::Containers;
}

bool writes(Command command) {
    return command == Command::Encrypt || command == Command::Decrypt;
}

// A taken file's result: beside it for encrypt, without the suffix for decrypt.
std::string resultName(Command command, std::string_view name) {
    if (command == Command::Encrypt) {
        return std::string(name) + std::string(ContainerSuffix);
    }
    return std::string(name.substr(0, name.size() - ContainerSuffix.size()));
}

std::string_view folderOf(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view baseOf(std::string_view name) {
    while (name.size() > 1 && name.ends_with('/')) {
        name.remove_suffix(1);
    }
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The engine of a file run beside others: the run's key, and no pool (the job's thread does all
// of its work).
ContainerKey withoutPool(const ContainerKey& key) {
    return {key.key, key.passwordLength, {key.engine.kernel, nullptr}};
}

// Jobs given and not yet taken back, for each thread: enough for a thread to find its next job
// while the run prints what the oldest said.
constexpr std::size_t JobsGivenPerThread = 2;

class TreeRun {
  public:
    explicit TreeRun(JobSettings settings)
        : s_(settings),
          besideKey_(withoutPool(settings.key)),
          jobs_(ParallelJobs::threadsForThisMachine(),
                ParallelJobs::threadsForThisMachine() * JobsGivenPerThread) {}

    ExitStatus run() {
        const Invocation& invocation = s_.invocation;
        const bool shown = !invocation.quiet && ::isatty(STDERR_FILENO) == 1;
        // The totals cost a walk of their own, which only a line someone sees is worth.
        std::optional<std::uint64_t> bytes;
        if (shown) {
            struct {
                std::uint64_t files = 0;
                std::uint64_t bytes = 0;
            } totals;
            for (const FileJob& job : invocation.jobs) {
                struct stat status {};
                if (::stat(job.input.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                    // A break during the count ends the run as well as one during a file.
                    tree::TreeWalk walk(job.input, pickOf(invocation.command));
                    while (const auto step = walk.next()) {
                        if (const auto* found = std::get_if<tree::Found>(&*step)) {
                            ++totals.files;
                            totals.bytes += static_cast<std::uint64_t>(found->status.st_size);
                        }
                        s_.interruption.check();
                    }
                } else if (S_ISREG(status.st_mode)) {
                    ++totals.files;
                    totals.bytes += static_cast<std::uint64_t>(status.st_size);
                }
            }
            totalFiles_ = totals.files;
            bytes = totals.bytes;
        }
        meter_.emplace(STDERR_FILENO, shown, filesText(), bytes);
        s_.treeMeter = &*meter_;
        for (const FileJob& job : invocation.jobs) {
            struct stat status {};
            // A folder named on the command line is walked even through a link, as find -H.
            if (::stat(job.input.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                walkFolder(job.input, status);
            } else {
                single(job.input);
            }
        }
        finishJobs();
        meter_->erase();
        if (!invocation.quiet) {
            const std::string line = tally_.line();
            std::fputs(line.c_str(), stderr);
        }
        return tally_.status;
    }

  private:
    std::string filesText() const {
        return totalFiles_
                   ? std::to_string(filesSeen_) + " of " + std::to_string(*totalFiles_) + " files"
                   : std::to_string(filesSeen_) + " files";
    }

    // A file that fits in one worker's share (the pool would not share it out): run beside
    // others, on a thread of the run's own. A larger one is run here alone, over the pool.
    bool besideOthers(std::uint64_t size) const {
        const WorkerPool* pool = s_.key.engine.pool;
        return s_.invocation.command != Command::Info &&
               (pool == nullptr || pool->workersFor(size) <= 1);
    }

    // One job; the line moves on past the file however it ends. A signal that came during it
    // ends the run here, before the next file.
    void runOne(const std::string& input, const std::string& output, const struct stat* expected,
                std::uint64_t size) {
        // What stands at the output's name, if anything (of any kind, a link included).
        struct stat standing {};
        const bool exists = writes(s_.invocation.command) && output != StandardStream &&
                            ::lstat(output.c_str(), &standing) == 0;
        if (exists && s_.invocation.noClobber) {
            ++tally_.existing;
            ++filesSeen_;
            meter_->rename(filesText());
            meter_->advance(size);
            return;
        }
        // A FIFO, a device or a link at the name may keep its opening waiting, and a break
        // cuts short only a wait on this thread: such an output is opened here.
        const bool waitFree = !exists || S_ISREG(standing.st_mode);
        if (expected != nullptr && waitFree && besideOthers(size)) {
            give(input, output, *expected, size);
            return;
        }
        finishJobs();
        const std::uint64_t start = meter_->done();
        ++filesSeen_;
        meter_->rename(filesText());
        if (s_.invocation.command == Command::Info) {
            meter_->erase();  // each file has its line on standard output
        }
        tallyJob(runJob(s_, FileJob{input, output, expected}));
        meter_->advanceTo(start + size);
        s_.interruption.check();
    }

    void tallyJob(ExitStatus status) {
        if (status == ExitStatus::Success) {
            ++tally_.done;
        } else {
            tally_.fail(status);
        }
    }

    void give(const std::string& input, const std::string& output, const struct stat& expected,
              std::uint64_t size) {
        while (jobs_.full()) {
            takeJob();
        }
        const JobSettings settings{.invocation = s_.invocation,
                                   .key = besideKey_,
                                   .interruption = s_.interruption,
                                   .folders = s_.folders,
                                   .leftovers = s_.leftovers,
                                   .umask = s_.umask};
        jobs_.give([settings, job = FileJob{input, output, nullptr},
                    expected](JobMessages& messages) mutable {
            job.expected = &expected;
            JobSettings kept = settings;
            kept.messages = &messages;
            return runJob(kept, job);
        });
        sizes_.push_back(size);
    }

    // The oldest job given, once it is done: its messages now, in the order of the files.
    void takeJob() {
        ParallelJobs::Done done = jobs_.takeOldest([this] { s_.interruption.check(); });
        const std::uint64_t size = sizes_.front();
        sizes_.pop_front();
        if (done.thrown) {
            std::rethrow_exception(done.thrown);
        }
        ++filesSeen_;
        meter_->rename(filesText());
        if (!done.messages.lines.empty()) {
            meter_->erase();
        }
        tallyJob(worse(done.status, sayKept(done.messages, s_.interruption)));
        meter_->advance(size);
        s_.interruption.check();
    }

    // Every job given is done and said, before anything the run says itself or a file it runs
    // alone.
    void finishJobs() {
        while (!jobs_.empty()) {
            takeJob();
        }
    }

    void folderFailure(const std::string& folder, const char* what, int code) {
        finishJobs();
        meter_->erase();
        report(escapedName(folder), systemReason(what, code));
        tally_.fail(ExitStatus::IoFailure);
    }

    void walkFolder(const std::string& root, const struct stat& rootStatus) {
        const Command command = s_.invocation.command;
        const std::string& top = s_.invocation.outputFolder;
        std::optional<tree::MirrorFolders> mirror;
        std::optional<tree::FolderIdentity> avoid;
        if (writes(command) && !top.empty()) {
            mirror.emplace(top);
            const mode_t rootMode = rootStatus.st_mode;
            if (const auto failure = mirror->make({}, std::span(&rootMode, 1))) {
                folderFailure(failure->path, "cannot make the folder", failure->code);
                return;
            }
            // An output folder inside the tree it is made from is not walked.
            struct stat made {};
            if (::stat(top.c_str(), &made) == 0) {
                avoid = tree::FolderIdentity{made.st_dev, made.st_ino};
            }
        }
        tree::TreeWalk walk(root, pickOf(command), avoid);
        while (const auto step = walk.next()) {
            if (const auto* unreadable = std::get_if<tree::Unreadable>(&*step)) {
                folderFailure(unreadable->path, "cannot read the folder", unreadable->code);
                continue;
            }
            const auto& found = std::get<tree::Found>(*step);
            std::string output;
            if (writes(command)) {
                if (mirror) {
                    if (const auto failure =
                            mirror->make(folderOf(found.relative), found.folderModes)) {
                        folderFailure(failure->path, "cannot make the folder", failure->code);
                        continue;
                    }
                    output = tree::joinPath(top, resultName(command, found.relative));
                } else {
                    output = resultName(command, found.path);
                }
            }
            runOne(found.path, output, &found.status,
                   static_cast<std::uint64_t>(found.status.st_size));
        }
        for (std::size_t kind = 0; kind < tally_.passed.size(); ++kind) {
            tally_.passed[kind] += walk.passedOver(static_cast<PassedOver>(kind));
        }
    }

    // A FILE that is not a folder: one job, its result beside it or in the output folder.
    void single(const std::string& input) {
        finishJobs();
        const Command command = s_.invocation.command;
        struct stat status {};
        if (::stat(input.c_str(), &status) != 0) {
            meter_->erase();
            report(escapedName(input), systemReason("cannot open", errno));
            tally_.fail(ExitStatus::IoFailure);
            return;
        }
        const auto size = static_cast<std::uint64_t>(status.st_size);
        std::string output;
        if (writes(command)) {
            const std::string_view base = baseOf(input);
            if (command == Command::Decrypt && !tree::picks(tree::Pick::Containers, base)) {
                meter_->erase();
                report(escapedName(input), "name does not end in .qm");
                tally_.fail(ExitStatus::Usage);
                return;
            }
            const std::string& top = s_.invocation.outputFolder;
            if (top.empty()) {
                output = resultName(command, input);
            } else {
                const mode_t mode = 0777;
                if (const auto failure = tree::MirrorFolders(top).make({}, std::span(&mode, 1))) {
                    folderFailure(failure->path, "cannot make the folder", failure->code);
                    return;
                }
                output = tree::joinPath(top, resultName(command, base));
            }
        }
        runOne(input, output, nullptr, size);
    }

    JobSettings s_;
    Tally tally_;
    std::optional<ProgressMeter> meter_;
    std::optional<std::uint64_t> totalFiles_;
    std::uint64_t filesSeen_ = 0;
    const ContainerKey besideKey_;
    std::deque<std::uint64_t> sizes_;  // of the jobs given and not yet taken back, in order
    // Last: its threads end first, before anything a job uses goes.
    ParallelJobs jobs_;
};

}  // namespace

bool outputExists(const std::string& name) {
    struct stat status {};
    return name != StandardStream && ::lstat(name.c_str(), &status) == 0;
}

ExitStatus runTrees(JobSettings settings) {
    return TreeRun(settings).run();
}

}  // namespace quillmar::cli
