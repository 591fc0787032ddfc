#include "cli/file_jobs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/container_codec.h"
#include "cli/descriptor.h"
#include "cli/failures.h"
#include "cli/interruption.h"
#include "cli/output_target.h"
#include "cli/progress_meter.h"

namespace quillmar::cli {

namespace {

constexpr std::size_t BlockSize = 256 * 1024;
constexpr std::size_t TrailerSize = ContainerTrailer{}.size();
constexpr const char* BadChecksum = "checksum does not match: wrong password or damaged file";

struct Input {
    Descriptor owned;
    int fd = -1;
    std::string name;  // as messages show it
    struct stat status {};
    std::optional<std::uint64_t> size;  // known for a regular file
};

Input openInput(const std::string& name) {
    Input in;
    in.name = displayName(name, false);
    if (name == StandardStream) {
        in.fd = STDIN_FILENO;
    } else {
        in.owned.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.owned) {
            throw FileFailure{ExitStatus::IoFailure, in.name, systemReason("cannot open", errno)};
        }
        in.fd = in.owned.get();
    }
    if (::fstat(in.fd, &in.status) != 0) {
        throw FileFailure{ExitStatus::IoFailure, in.name, systemReason("cannot open", errno)};
    }
    if (S_ISDIR(in.status.st_mode)) {
        throw FileFailure{ExitStatus::IoFailure, in.name, "is a directory"};
    }
    if (S_ISREG(in.status.st_mode)) {
        in.size = static_cast<std::uint64_t>(in.status.st_size);
        ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return in;
}

template <std::size_t N>
std::span<const std::uint8_t> asBytes(const std::array<std::uint8_t, N>& bytes) {
    return std::span<const std::uint8_t>(bytes);
}

void writeLineOut(const std::string& line, const Interruption& interruption) {
    const std::string text = line + "\n";
    writeAll(STDOUT_FILENO,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
             "standard output", interruption);
}

void encryptJob(const JobSettings& s, const FileJob& job) {
    Input in = openInput(job.input);
    std::vector<std::uint8_t> plain(BlockSize);
    std::vector<std::uint8_t> sealed(BlockSize);
    std::size_t got = readFull(in.fd, plain, in.name, s.interruption);
    if (got == 0) {
        throw FileFailure{ExitStatus::BadData, in.name,
                          "empty: a container holds at least one byte; nothing written"};
    }
    const auto out = openOutput(job.output, in.status, s.invocation.force, s.interruption);
    RandomSource random;
    const std::uint8_t salt = makeSalt(random);
    ContainerWriter writer(s.key, s.passwordLength, salt);
    out->write(asBytes(writer.header()));
    ProgressMeter meter(STDERR_FILENO, !s.invocation.quiet, in.name, in.size);
    while (got > 0) {
        writer.encrypt(std::span(plain).first(got), std::span(sealed).first(got));
        out->write(std::span(sealed).first(got));
        meter.advance(got);
        s.interruption.check();
        got = got < BlockSize ? 0 : readFull(in.fd, plain, in.name, s.interruption);
    }
    out->write(asBytes(writer.trailer()));
    out->commit();
}

// The salt, after checking that the input starts as a container; nothing is written before.
std::uint8_t readHeader(Input& in, const Interruption& interruption) {
    ContainerHeader header{};
    const std::size_t got = readFull(in.fd, header, in.name, interruption);
    if (got < ContainerMagic.size() || !saltOfHeader(header)) {
        throw FileFailure{ExitStatus::BadData, in.name, "not a Quillmar container (no QM1 header)"};
    }
    if (got < header.size()) {
        throw FileFailure{ExitStatus::BadData, in.name, "truncated container"};
    }
    return header.back();
}

// Decrypts the payload into out (or nowhere, to check), holding back the last two bytes read
// as the stored checksum. Returns whether it matches.
ExitStatus decryptJob(const JobSettings& s, const FileJob& job, bool writes) {
    Input in = openInput(job.input);
    const std::uint8_t salt = readHeader(in, s.interruption);
    std::vector<std::uint8_t> sealed(BlockSize + TrailerSize);
    std::vector<std::uint8_t> plain(BlockSize);
    std::size_t held = readFull(in.fd, sealed, in.name, s.interruption);
    bool ended = held < sealed.size();
    if (held < TrailerSize + 1) {
        throw FileFailure{ExitStatus::BadData, in.name, "truncated container"};
    }
    std::unique_ptr<OutputTarget> out;
    if (writes) {
        out = openOutput(job.output, in.status, s.invocation.force, s.interruption);
    }
    ContainerReader reader(s.key, s.passwordLength, salt);
    const auto total = in.size ? std::optional(*in.size - ContainerHeader{}.size()) : std::nullopt;
    ProgressMeter meter(STDERR_FILENO, !s.invocation.quiet, in.name, total);
    for (;;) {
        const std::size_t payload = held - TrailerSize;
        reader.decrypt(std::span(sealed).first(payload), std::span(plain).first(payload));
        if (out) {
            out->write(std::span(plain).first(payload));
        }
        meter.advance(payload);
        s.interruption.check();
        std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(payload),
                  sealed.begin() + static_cast<std::ptrdiff_t>(held), sealed.begin());
        if (ended) {
            break;
        }
        const std::size_t got =
            readFull(in.fd, std::span(sealed).subspan(TrailerSize), in.name, s.interruption);
        held = TrailerSize + got;
        ended = got < BlockSize;
    }
    const ContainerTrailer trailer{sealed[0], sealed[1]};
    if (reader.matches(trailer)) {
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
        report(in.name, std::string(BadChecksum) + "; the result is kept as " +
                            displayName(job.output, true));
    } else if (out->heldBack()) {
        report(in.name, std::string(BadChecksum) + "; nothing written");
    } else {
        report(in.name, std::string(BadChecksum) + "; the bytes written to " +
                            displayName(job.output, true) + " are not the original");
        out->commit();
    }
    return ExitStatus::BadData;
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
        Input in = openInput(job.input);
        ContainerHeader header{};
        std::uint64_t size = readFull(in.fd, header, in.name, interruption);
        if (in.size) {
            size = *in.size;
        } else {
            std::vector<std::uint8_t> rest(BlockSize);
            while (const std::size_t got = readFull(in.fd, rest, in.name, interruption)) {
                size += got;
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
