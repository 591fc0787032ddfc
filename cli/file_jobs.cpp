#include "cli/file_jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/container_codec.h"
#include "cipher/time_of_day.h"
#include "cli/descriptor.h"
#include "cli/failures.h"
#include "cli/interruption.h"
#include "cli/output_target.h"
#include "cli/progress_meter.h"
#include "stream/payload_pipeline.h"
#include "stream/piece_transfer.h"

namespace quillmar::cli {

namespace {

// As large as the pipeline's blocks, so that the engine shares each one out over every core.
constexpr std::size_t BlockSize = PipelineBlockBytes;
constexpr std::size_t HeaderSize = ContainerHeader{}.size();
constexpr std::size_t TrailerSize = ContainerTrailer{}.size();
constexpr const char* BadChecksum = "checksum does not match: wrong password or damaged file";

// A plain file by name is read through the file services, which the overlapped pipeline needs;
// standard input, pipes and devices through a descriptor, so that a signal stops a read that
// waits.
struct Input {
    ByteFile file;
    Descriptor owned;
    int fd = -1;
    std::string name;  // as messages show it
    struct stat status {};
    std::optional<std::uint64_t> size;  // known for a plain file
    const Interruption* interruption = nullptr;

    bool plain() const { return file.fd >= 0; }
};

[[noreturn]] void inputFailure(const Input& in, const char* what, int code) {
    throw FileFailure{ExitStatus::IoFailure, in.name, systemReason(what, code)};
}

void openInput(Input& in, const std::string& name, const Interruption& interruption) {
    in.name = displayName(name, false);
    in.interruption = &interruption;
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
            bindFile(in.file, name);
            openForReading(in.file);
            if (const int code = takeFailure(in.file); code != 0) {
                inputFailure(in, "cannot open", code);
            }
            in.owned.reset();
            in.fd = in.file.fd;
        } else {
            in.fd = in.owned.get();
        }
    }
    enlargePipe(in.fd);
    if (::fstat(in.fd, &in.status) != 0) {
        inputFailure(in, "cannot open", errno);
    }
    if (S_ISDIR(in.status.st_mode)) {
        throw FileFailure{ExitStatus::IoFailure, in.name, "is a directory"};
    }
    if (S_ISREG(in.status.st_mode)) {
        in.size = static_cast<std::uint64_t>(in.status.st_size);
    }
}

// From a pipe, as soon as this much has come: the engine shares a block out over the cores in
// pieces of this order, and a slow writer is not waited on for a whole block.
constexpr std::size_t PipeChunk = 1 << 20;

struct Read {
    std::size_t got = 0;
    bool ended = false;  // nothing more will come
};

// Fills the span from a plain file unless it ends first, or takes at least a chunk from a pipe.
Read readInput(Input& in, std::span<std::uint8_t> bytes) {
    Read r;
    if (!in.plain()) {
        r.got = readAtLeast(in.fd, bytes, PipeChunk, r.ended, in.name, *in.interruption);
        return r;
    }
    r.got = readBlock(in.file, bytes);
    const int code = takeFailure(in.file);
    if (code != 0 && code != ReadPastEnd) {
        inputFailure(in, "cannot read", code);
    }
    r.ended = r.got < bytes.size();
    return r;
}

// The whole span unless the input ends first.
std::size_t readExactly(Input& in, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const Read r = readInput(in, bytes.subspan(done));
        done += r.got;
        if (r.ended) {
            break;
        }
    }
    return done;
}

// A plain file that grew while it was read holds more than the result was made of.
void expectInputEnd(Input& in) {
    if (in.plain() && !atEndOfFile(in.file)) {
        (void)takeFailure(in.file);
        throw FileFailure{ExitStatus::IoFailure, in.name, "changed while it was read"};
    }
}

void writeLineOut(const std::string& line, const Interruption& interruption) {
    const std::string text = line + "\n";
    writeAll(STDOUT_FILENO,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
             "standard output", interruption);
}

// The payload of a plain file in overlapped blocks, as the menu program moves it: one thread
// reads, one transforms, this one writes. A signal is acted on between blocks and while this
// thread waits: the unfinished output goes and the run ends by the signal at once. Throwing
// instead would make the pipeline join its reading thread, which may be waiting on a pipe that
// gives nothing more.
template <class Codec>
void pipePayload(const JobSettings& s, Input& in, OutputTarget& out, std::uint64_t count,
                 ProgressMeter& meter, Codec& codec, bool decrypting,
                 std::function<void(std::span<std::uint8_t>)> transform) {
    auto advance = [&](std::uint64_t done) { meter.advanceTo(done); };
    auto idle = [&] {
        if (s.interruption.requested()) {
            meter.erase();
            out.discard();
            s.interruption.endBySignal();
        }
    };
    PipelineResult result{PipelineEnd::Done, 0};
    if (piecesFit(in.file, out.file())) {
        // Every worker reads, transforms and writes pieces of its own.
        const PieceResult pieces = transferPieces(
            in.file, out.file(), count, pieceWorkOf(codec, decrypting, DecryptLeadInBytes),
            s.engine.pool != nullptr ? s.engine.pool->workers() : 1, {advance, idle});
        if (pieces.end == PipelineEnd::Done) {
            codec.advancePast(count, pieces.plainSum, pieces.firstPlain, pieces.lastPlain);
        }
        result = {pieces.end, pieces.code};
    } else {
        result = runPipeline(in.file, out.file(), count, {std::move(transform), advance, idle});
    }
    switch (result.end) {
        case PipelineEnd::ReadFailed: {
            const int code = result.code;
            if (code == ReadPastEnd) {
                throw FileFailure{ExitStatus::IoFailure, in.name, "changed while it was read"};
            }
            inputFailure(in, "cannot read", code);
        }
        case PipelineEnd::WriteFailed:
            out.fail("cannot write", result.code);
        case PipelineEnd::Done:
            break;
    }
}

void encryptJob(const JobSettings& s, const FileJob& job) {
    Input in;
    openInput(in, job.input, s.interruption);
    std::vector<std::uint8_t> plain;
    Read read;
    if (in.plain()) {
        read.got = static_cast<std::size_t>(std::min<std::uint64_t>(*in.size, 1));
    } else {
        plain.resize(BlockSize);
        read = readInput(in, plain);
    }
    std::size_t got = read.got;
    if (got == 0) {
        throw FileFailure{ExitStatus::BadData, in.name,
                          "empty: a container holds at least one byte; nothing written"};
    }
    const auto out = openOutput(job.output, in.status, s.invocation.force);
    // The clock is read when the salt is made, as the menu program does.
    RandomSource saltSource;
    const std::uint8_t salt = makeSalt(saltSource, readLocalTimeOfDay());
    ContainerWriter writer(s.key, s.passwordLength, salt, s.engine);
    out->write(writer.header());
    ProgressMeter meter(STDERR_FILENO, !s.invocation.quiet, in.name, in.size);
    if (in.plain()) {
        pipePayload(s, in, *out, *in.size, meter, writer, false,
                    [&](std::span<std::uint8_t> block) { writer.encrypt(block, block); });
        expectInputEnd(in);
    } else {
        while (got > 0) {
            const auto block = std::span(plain).first(got);
            writer.encrypt(block, block);
            out->write(block);
            meter.advance(got);
            s.interruption.check();
            if (read.ended) {
                break;
            }
            read = readInput(in, plain);
            got = read.got;
        }
    }
    out->write(writer.trailer());
    s.interruption.check();
    out->commit();
}

// The salt, after checking that the input starts as a container; nothing is written before.
std::uint8_t readHeader(Input& in) {
    ContainerHeader header{};
    const std::size_t got = readExactly(in, header);
    if (got < ContainerMagic.size() || !saltOfHeader(header)) {
        throw FileFailure{ExitStatus::BadData, in.name, "not a Quillmar container (no QM1 header)"};
    }
    if (got < header.size()) {
        throw FileFailure{ExitStatus::BadData, in.name, "truncated container"};
    }
    return header.back();
}

ExitStatus judge(const JobSettings& s, const Input& in, OutputTarget* out, bool matches) {
    s.interruption.check();
    if (matches) {
        if (out) {
            out->commit();
        } else if (!s.invocation.quiet) {
            writeLineOut(in.name + ": OK", s.interruption);
        }
        return ExitStatus::Success;
    }
    if (!out) {
        report(in.name, BadChecksum);
    } else if (s.invocation.keepBad) {
        out->commit();
        report(in.name, std::string(BadChecksum) + "; the result is kept as " + out->shownName());
    } else if (out->heldBack()) {
        out->discard();
        report(in.name, std::string(BadChecksum) + "; nothing written");
    } else {
        out->commit();
        report(in.name, std::string(BadChecksum) + "; the bytes written to " + out->shownName() +
                            " are not the original");
    }
    return ExitStatus::BadData;
}

// Decrypts the payload into the output (or nowhere, to check). A plain file's size tells where
// the checksum stands; from a pipe the last two bytes read are held back as the checksum.
ExitStatus decryptJob(const JobSettings& s, const FileJob& job, bool writes) {
    Input in;
    openInput(in, job.input, s.interruption);
    const std::uint8_t salt = readHeader(in);
    ContainerReader reader(s.key, s.passwordLength, salt, s.engine);
    const auto total = in.size
                           ? std::optional(*in.size - std::min<std::uint64_t>(*in.size, HeaderSize))
                           : std::nullopt;
    if (in.plain() && writes) {
        if (*total < TrailerSize + 1) {
            throw FileFailure{ExitStatus::BadData, in.name, "truncated container"};
        }
        const auto out = openOutput(job.output, in.status, s.invocation.force);
        ProgressMeter meter(STDERR_FILENO, !s.invocation.quiet, in.name, total);
        pipePayload(s, in, *out, *total - TrailerSize, meter, reader, true,
                    [&](std::span<std::uint8_t> block) { reader.decrypt(block, block); });
        ContainerTrailer trailer{};
        if (readExactly(in, trailer) < TrailerSize) {
            throw FileFailure{ExitStatus::IoFailure, in.name, "changed while it was read"};
        }
        expectInputEnd(in);
        meter.erase();
        return judge(s, in, out.get(), reader.matches(trailer));
    }

    std::vector<std::uint8_t> sealed(BlockSize + TrailerSize);
    const Read first = readInput(in, sealed);
    std::size_t held = first.got;
    bool ended = first.ended;
    if (!ended && held < TrailerSize + 1) {
        held += readExactly(in, std::span(sealed).subspan(held, TrailerSize + 1 - held));
        ended = held < TrailerSize + 1;
    }
    if (held < TrailerSize + 1) {
        throw FileFailure{ExitStatus::BadData, in.name, "truncated container"};
    }
    std::unique_ptr<OutputTarget> out;
    if (writes) {
        out = openOutput(job.output, in.status, s.invocation.force);
    }
    ProgressMeter meter(STDERR_FILENO, !s.invocation.quiet, in.name, total);
    for (;;) {
        const auto payload = std::span(sealed).first(held - TrailerSize);
        reader.decrypt(payload, payload);
        if (out) {
            out->write(payload);
        }
        meter.advance(payload.size());
        s.interruption.check();
        std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(payload.size()),
                  sealed.begin() + static_cast<std::ptrdiff_t>(held), sealed.begin());
        if (ended) {
            break;
        }
        const Read more = readInput(in, std::span(sealed).subspan(TrailerSize));
        held = TrailerSize + more.got;
        ended = more.ended;
    }
    meter.erase();
    return judge(s, in, out.get(), reader.matches({sealed[0], sealed[1]}));
}

}  // namespace

void report(const std::string& file, const std::string& reason) {
    const std::string line =
        "quillmar-cli: " + (file.empty() ? std::string() : file + ": ") + reason + "\n";
    std::fputs(line.c_str(), stderr);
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
        report(failure.file, failure.reason);
        return failure.status;
    }
    return ExitStatus::Success;
}

ExitStatus runInfo(const FileJob& job, const Interruption& interruption) {
    try {
        Input in;
        openInput(in, job.input, interruption);
        ContainerHeader header{};
        std::uint64_t size = readExactly(in, header);
        if (in.size) {
            size = *in.size;
        } else {
            std::vector<std::uint8_t> rest(64 * 1024);
            for (Read r{}; !r.ended;) {
                r = readInput(in, rest);
                size += r.got;
                interruption.check();
            }
        }
        const std::string sizeText = std::to_string(size) + " bytes";
        const auto salt = size >= ContainerMagic.size() ? saltOfHeader(header) : std::nullopt;
        if (!salt) {
            writeLineOut(in.name + ": not a QM1 container (" + sizeText + ")", interruption);
            return ExitStatus::BadData;
        }
        if (size < ContainerOverhead + 1) {
            writeLineOut(in.name + ": truncated QM1 container (" + sizeText + ")", interruption);
            return ExitStatus::BadData;
        }
        char saltText[8];
        std::snprintf(saltText, sizeof saltText, "0x%02x", *salt);
        writeLineOut(in.name + ": QM1 container, " + sizeText + ", salt " + saltText + ", " +
                         std::to_string(size - ContainerOverhead) + " bytes of content",
                     interruption);
        return ExitStatus::Success;
    } catch (const FileFailure& failure) {
        report(failure.file, failure.reason);
        return failure.status;
    }
}

}  // namespace quillmar::cli
