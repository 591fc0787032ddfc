#include "cli/file_jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "cipher/container_codec.h"
#include "cli/descriptor.h"
#include "cli/failures.h"
#include "cli/interruption.h"
#include "cli/output_target.h"
#include "cli/progress_meter.h"
#include "container/container_operation.h"
#include "files/input_file.h"
#include "process/io_loops.h"
#include "stream/read_ahead.h"

namespace quillmar::cli {

namespace {

constexpr std::size_t HeaderSize = ContainerHeader{}.size();
constexpr const char* BadChecksum = "checksum does not match: wrong password or damaged file";
// A file whose size says nothing of what it holds (/proc files): read as a stream instead.
constexpr const char* NotPlain = "not a plain file; use standard input (-)";
constexpr const char* Changed = "changed while it was read";

// A plain file by name is read through the file services, which the overlapped pipeline needs;
// standard input, pipes and devices through a descriptor, read ahead on a thread of its own so
// that waiting for the writer upstream overlaps the writing downstream.
struct Input {
    InputFile file;
    Descriptor owned;
    int fd = -1;
    std::string name;  // as messages show it
    struct stat status {};
    std::optional<std::uint64_t> size;  // known for a plain file
    const Interruption* interruption = nullptr;
    // Last: it stops reading before the descriptor goes.
    std::optional<ReadAhead> ahead;

    bool plain() const { return file.descriptor() >= 0; }
};

OutputChoices outputChoices(const JobSettings& s, bool container) {
    return {.force = s.invocation.force,
            .sync = s.invocation.sync,
            .container = container,
            .folders = &s.folders,
            .leftovers = s.leftovers,
            .messages = s.messages,
            .umask = s.umask,
            .expectedBytes = std::nullopt};
}

// "quillmar-cli: FILE: reason" (or without the file), with its newline.
std::string reportLine(const std::string& file, const std::string& reason) {
    return "quillmar-cli: " + (file.empty() ? std::string() : file + ": ") + reason + "\n";
}

// A report now, or kept with the job's messages.
void reportFor(const JobSettings& s, const std::string& file, const std::string& reason) {
    tell(s.messages, reportLine(file, reason));
}

// "1 byte", "2 bytes".
std::string countOf(std::uint64_t n, const std::string& unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

[[noreturn]] void inputFailure(const Input& in, const char* what, int code) {
    throw FileFailure{ExitStatus::IoFailure, in.name, systemReason(what, code)};
}

bool sameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file found in a tree: a regular file, opened once with the walk's entry checked against
// what was opened; a link or a FIFO swapped in at its name is neither followed nor waited for.
void openFound(Input& in, const std::string& name, const struct stat& expected) {
    const int code = in.file.openFound(name, in.status).code;
    if (in.status.st_ino != 0 && !sameEntry(in.status, expected)) {
        throw FileFailure{ExitStatus::IoFailure, in.name, Changed};
    }
    if (code == NotAPlainFile) {
        throw FileFailure{ExitStatus::IoFailure, in.name, NotPlain};
    }
    if (code != 0) {
        inputFailure(in, "cannot open", code);
    }
    in.fd = in.file.descriptor();
    in.size = static_cast<std::uint64_t>(in.status.st_size);
}

void openInput(Input& in, const std::string& name, const Interruption& interruption,
               const struct stat* expected = nullptr) {
    in.name = displayName(name, false);
    in.interruption = &interruption;
    if (expected) {
        openFound(in, name, *expected);
        return;
    }
    if (name == StandardStream) {
        in.fd = STDIN_FILENO;
    } else {
        // Opened once, and looked at through that descriptor: opening a FIFO a second time
        // would leave its writer a moment without a reader, and a broken pipe.
        in.owned.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!in.owned) {
            inputFailure(in, "cannot open", errno);
        }
        struct stat status {};
        if (::fstat(in.owned.get(), &status) == 0 && S_ISREG(status.st_mode)) {
            // A plain file is read through the file services, in large blocks.
            if (const int code = in.file.open(name).code; code == NotAPlainFile) {
                throw FileFailure{ExitStatus::IoFailure, in.name, NotPlain};
            } else if (code != 0) {
                inputFailure(in, "cannot open", code);
            }
            in.owned.reset();
            in.fd = in.file.descriptor();
        } else {
            in.fd = in.owned.get();
        }
    }
    if (::fstat(in.fd, &in.status) != 0) {
        inputFailure(in, "cannot open", errno);
    }
    if (!S_ISREG(in.status.st_mode)) {
        enlargePipe(in.fd);
    }
    if (S_ISDIR(in.status.st_mode)) {
        throw FileFailure{ExitStatus::IoFailure, in.name, "is a directory"};
    }
    if (S_ISREG(in.status.st_mode)) {
        in.size = static_cast<std::uint64_t>(in.status.st_size);
    }
}

// A plain file through the file services; anything else read ahead, taking at least a chunk
// (less only at its end): the engine shares a block out over the cores in pieces of that order.
// A signal ends the run within a wait slice while this waits for more.
ByteSource sourceOf(Input& in) {
    if (in.plain()) {
        return ByteSource::plainFile(in.file);
    }
    return ByteSource::stream([&in](std::span<std::uint8_t> bytes) {
        if (!in.ahead) {
            in.ahead.emplace(in.fd);
        }
        return in.ahead->read(bytes, [&in] { in.interruption->check(); });
    });
}

// A write that a signal cuts short (a FIFO whose reader stopped, a stalled pipe) comes back to
// the container, which polls the hooks below between its tries: a break ends the run there.
std::unique_ptr<OutputTarget> openOutputFor(const JobSettings& s, const FileJob& job,
                                            const Input& in) {
    OutputChoices choices = outputChoices(s, s.invocation.command == Command::Encrypt);
    if (in.size) {
        choices.expectedBytes = *in.size + ContainerOverhead;
    }
    return openOutput(job.output, in.status, choices);
}

// A whole line, with its newline.
void writeOut(const std::string& text, const Interruption& interruption) {
    writeAll(STDOUT_FILENO,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
             "standard output", interruption);
}

void writeLineOut(const std::string& line, const Interruption& interruption) {
    writeOut(line + "\n", interruption);
}

// A line of a job's own on standard output (check's "OK"), now or kept with its messages.
void sayOut(const JobSettings& s, const std::string& line) {
    if (s.messages != nullptr) {
        s.messages->lines.push_back({true, line + "\n"});
    } else {
        writeLineOut(line, s.interruption);
    }
}

// One file's run through the container: its output, opened once the input is seen to be fit,
// and its progress line.
struct JobRun {
    const JobSettings& s;
    const FileJob& job;
    Input& in;
    std::optional<std::uint64_t> total;  // for the progress line
    ContainerInput input;
    std::unique_ptr<OutputTarget> out;
    std::optional<ProgressMeter> meter;
    std::uint64_t treeStart = 0;  // where the tree's line stood when this file began

    JobRun(const JobSettings& settings, const FileJob& fileJob, Input& opened,
           std::optional<std::uint64_t> size)
        : s(settings), job(fileJob), in(opened), total(size), input(sourceOf(opened)) {}

    ByteSink openOutput() {
        out = openOutputFor(s, job, in);
        return ByteSink(out->file());
    }

    // A signal is acted on between blocks and while this thread waits: the run unwinds, the
    // progress line and the unfinished output go with it.
    ContainerHooks hooks() {
        return {{},
                [this](std::int64_t) {
                    if (s.treeMeter) {
                        treeStart = s.treeMeter->done();
                    } else if (!s.messages) {
                        meter.emplace(STDERR_FILENO, !s.invocation.quiet, in.name, total);
                    }
                },
                [this](std::int64_t done) {
                    if (s.treeMeter) {
                        s.treeMeter->advanceTo(treeStart + static_cast<std::uint64_t>(done));
                    } else if (meter) {
                        meter->advanceTo(static_cast<std::uint64_t>(done));
                    }
                },
                [this] { s.interruption.check(); }};
    }

    ContainerKey key() const { return s.key; }
};

// The same words in every command, info included.
constexpr const char* NotAContainer = "not a QM1 container";
constexpr const char* Truncated = "truncated QM1 container";
constexpr const char* Empty = "empty: a container holds at least one byte; nothing written";

// What a failed step says, and its exit status.
[[noreturn]] void failStep(const ContainerResult& r, JobRun& run) {
    const Input& in = run.in;
    const bool ended = r.code == ReadPastEnd;
    switch (r.step) {
        case ContainerStep::EmptyInput:
            throw FileFailure{ExitStatus::BadData, in.name, Empty};
        case ContainerStep::NotAContainer:
            throw FileFailure{ExitStatus::BadData, in.name, NotAContainer};
        case ContainerStep::ReadMagic:
            if (ended) {
                throw FileFailure{ExitStatus::BadData, in.name, NotAContainer};
            }
            inputFailure(in, "cannot read", r.code);
        case ContainerStep::ReadSalt:
            if (ended) {
                throw FileFailure{ExitStatus::BadData, in.name, Truncated};
            }
            inputFailure(in, "cannot read", r.code);
        case ContainerStep::ShortPayload:
            throw FileFailure{ExitStatus::BadData, in.name, Truncated};
        case ContainerStep::InputAtEnd:
            if (r.code == InputChanged) {
                throw FileFailure{ExitStatus::IoFailure, in.name, Changed};
            }
            inputFailure(in, "cannot read", r.code);
        case ContainerStep::InputSize:
        case ContainerStep::ReadFirst:
        case ContainerStep::ReadPayload:
        case ContainerStep::ReadChecksum:
            if (ended) {
                throw FileFailure{ExitStatus::IoFailure, in.name, Changed};
            }
            inputFailure(in, "cannot read", r.code);
        case ContainerStep::WriteMagic:
        case ContainerStep::WriteSalt:
        case ContainerStep::WriteFirst:
        case ContainerStep::WritePayload:
        case ContainerStep::WriteChecksum:
        case ContainerStep::FlushOutput:
        case ContainerStep::ChecksumMismatch:
        case ContainerStep::Done:
            break;
    }
    run.out->fail("cannot write", r.code);
}

void encryptJob(const JobSettings& s, const FileJob& job) {
    Input in;
    openInput(in, job.input, s.interruption, job.expected);
    // Typed plaintext ends only with an end of file, which a user may not know to type.
    if (!S_ISREG(in.status.st_mode) && ::isatty(in.fd) == 1) {
        reportFor(s, {}, "reading from the terminal; end with Ctrl-D");
    }
    JobRun run(s, job, in, in.size);
    if (const ContainerResult r = run.input.lookAhead(ContainerDirection::Encrypt); !r.done()) {
        failStep(r, run);
    }
    const ContainerResult r = encrypt(run.input, run.openOutput(), run.key(), run.hooks());
    if (!r.done()) {
        failStep(r, run);
    }
    s.interruption.check();
    run.out->commit();
}

// A tree's line comes down before a message, and is drawn again as the run goes on.
void takeDownTreeLine(const JobSettings& s) {
    if (s.treeMeter) {
        s.treeMeter->erase();
    }
}

ExitStatus judge(const JobSettings& s, const Input& in, OutputTarget* out, bool matches) {
    s.interruption.check();
    if (matches) {
        if (out) {
            out->commit();
        } else if (!s.invocation.quiet) {
            takeDownTreeLine(s);
            sayOut(s, in.name + ": OK");
        }
        return ExitStatus::Success;
    }
    takeDownTreeLine(s);
    if (!out) {
        reportFor(s, in.name, BadChecksum);
    } else if (s.invocation.keepBad) {
        const std::string kept = out->commitKept();
        reportFor(s, in.name, std::string(BadChecksum) + "; the result is kept as " + kept);
    } else if (out->heldBack()) {
        out->discard();
        reportFor(s, in.name, std::string(BadChecksum) + "; nothing written");
    } else {
        out->commit();
        reportFor(s, in.name,
                  std::string(BadChecksum) + "; the bytes written to " + out->shownName() +
                      " are not the original");
    }
    return ExitStatus::BadData;
}

// Decrypts the payload into the output (or nowhere, to check). A plain file's size tells where
// the checksum stands; from a pipe the last two bytes read are held back as the checksum.
ExitStatus decryptJob(const JobSettings& s, const FileJob& job, bool writes) {
    Input in;
    openInput(in, job.input, s.interruption, job.expected);
    const auto total = in.size
                           ? std::optional(*in.size - std::min<std::uint64_t>(*in.size, HeaderSize))
                           : std::nullopt;
    JobRun run(s, job, in, total);
    ContainerResult r = run.input.lookAhead(ContainerDirection::Decrypt);
    if (r.done()) {
        r = decrypt(run.input, writes ? run.openOutput() : ByteSink(), run.key(), run.hooks());
    }
    if (run.meter) {
        run.meter->erase();
    }
    if (!r.done() && r.step != ContainerStep::ChecksumMismatch) {
        failStep(r, run);
    }
    return judge(s, in, run.out.get(), r.checksumMatches);
}

}  // namespace

void report(const std::string& file, const std::string& reason) {
    tell(nullptr, reportLine(file, reason));
}

ExitStatus sayKept(const JobMessages& messages, const Interruption& interruption) {
    ExitStatus status = ExitStatus::Success;
    for (const JobMessages::Line& line : messages.lines) {
        if (!line.toOutput) {
            tell(nullptr, line.text);
            continue;
        }
        try {
            writeOut(line.text, interruption);
        } catch (const FileFailure& failure) {
            report(failure.file, failure.reason);
            status = worse(status, failure.status);
        }
    }
    return status;
}

ExitStatus runJob(const JobSettings& s, const FileJob& job) {
    try {
        switch (s.invocation.command) {
            case Command::Encrypt:
                encryptJob(s, job);
                return ExitStatus::Success;
            case Command::Decrypt:
                return decryptJob(s, job, true);
            case Command::Check:
                return decryptJob(s, job, false);
            case Command::Info:
                return runInfo(job, s.interruption);
        }
    } catch (const FileFailure& failure) {
        takeDownTreeLine(s);
        reportFor(s, failure.file, failure.reason);
        return failure.status;
    }
    return ExitStatus::Success;
}

ExitStatus runInfo(const FileJob& job, const Interruption& interruption) {
    try {
        Input in;
        openInput(in, job.input, interruption, job.expected);
        ByteSource source = sourceOf(in);
        const ChunkReader read = [&](std::span<std::uint8_t> bytes) {
            const process::Transfer t = source.read(bytes);
            if (t.error != 0) {
                inputFailure(in, "cannot read", t.error);
            }
            return t;
        };
        ContainerHeader header{};
        std::uint64_t size = readExactly(read, header).done;
        if (in.size) {
            size = *in.size;
        } else {
            std::vector<std::uint8_t> rest(64 * 1024);
            for (process::Transfer t{}; !t.ended;) {
                t = read(rest);
                size += t.done;
                interruption.check();
            }
        }
        const std::string sizeText = countOf(size, "byte");
        const auto salt = size >= ContainerMagic.size() ? saltOfHeader(header) : std::nullopt;
        if (!salt) {
            writeLineOut(in.name + ": " + NotAContainer + " (" + sizeText + ")", interruption);
            return ExitStatus::BadData;
        }
        if (size < static_cast<std::uint64_t>(SmallestContainer)) {
            writeLineOut(in.name + ": " + Truncated + " (" + sizeText + ")", interruption);
            return ExitStatus::BadData;
        }
        char saltText[8];
        std::snprintf(saltText, sizeof saltText, "0x%02x", *salt);
        writeLineOut(in.name + ": QM1 container, " + sizeText + ", salt " + saltText + ", " +
                         countOf(size - ContainerOverhead, "byte") + " of content",
                     interruption);
        return ExitStatus::Success;
    } catch (const FileFailure& failure) {
        report(failure.file, failure.reason);
        return failure.status;
    }
}

}  // namespace quillmar::cli
