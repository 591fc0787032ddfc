// The decrypt path over whole containers, the programs' own: the container is a plain file or a
// stream (a pipe, as the command line program reads one), read through the container sequence
// into an output that replaces an existing file only when the checksum matches.
//
// The first byte chooses one of a few passwords (low four bits), whether the container comes as
// a stream (bit 4), whether several workers share the payload (bit 5), whether the input is
// looked at before the output is used, as the command line program does (bit 6), and whether an
// output of that name exists already (top bit); the container is the rest. The passwords are few so
// that their keys are made once: the key schedule is fuzzed elsewhere, and would take most of the
// time here.
//
// What must hold for every input: no crash, no undefined behaviour, and
// - a container that decrypts is given back exactly by encrypting its plaintext under the same
//   password and salt;
// - one that does not leaves an existing output untouched and no new one; and either way no
//   other file is left beside the output.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/container_codec.h"
#include "cipher/key_schedule.h"
#include "cipher/worker_pool.h"
#include "container/container_operation.h"
#include "files/byte_file.h"
#include "files/output_file.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const Bytes OldOutput = {'o', 'l', 'd'};

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "decrypt_container: %s\n", what);
    std::abort();
}

// One folder for the whole run, in memory where the system has it.
const fs::path& scratch() {
    static const fs::path folder = [] {
        std::string pattern = (fs::exists("/dev/shm") ? std::string("/dev/shm")
                                                      : fs::temp_directory_path().string()) +
                              "/quillmar-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            fault("no scratch folder");
        }
        std::atexit([] { fs::remove_all(scratch()); });
        return fs::path(pattern);
    }();
    return folder;
}

void writeWhole(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fault("cannot write the container");
    }
    ::close(fd);
}

Bytes readWhole(const fs::path& path) {
    Bytes bytes(fs::file_size(path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fault("cannot read the output");
    }
    ::close(fd);
    return bytes;
}

constexpr std::array<std::string_view, 16> Passwords = {"key",
                                                        "wrong",
                                                        "a",
                                                        "pass word",
                                                        std::string_view("\0", 1),
                                                        "Kq7#Zr",
                                                        "ab\x1b\x09",
                                                        "\xff\xfe",
                                                        "0123456789abcdef0123456789abcdef",
                                                        "p",
                                                        "pp",
                                                        "ppp",
                                                        "QM1",
                                                        "secret",
                                                        "\x80\x81\x82",
                                                        "z"};

const KeyBlock& keyFor(std::size_t index) {
    static std::array<std::optional<KeyBlock>, Passwords.size()> keys;
    if (!keys[index]) {
        const std::string_view password = Passwords[index];
        keys[index] = makeKey(
            std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    }
    return *keys[index];
}

struct Choices {
    bool stream = false;
    bool workers = false;
    bool lookAhead = false;
};

// A stream from memory in uneven chunks, so that the checksum held back from a pipe straddles
// them.
ChunkReader streamOf(std::span<const std::uint8_t> bytes) {
    auto taken = std::make_shared<std::size_t>(0);
    return [bytes, taken](std::span<std::uint8_t> into) {
        process::Transfer t;
        const std::size_t chunk = 1 + (*taken * 7 + 3) % 13;
        t.done = std::min({into.size(), chunk, bytes.size() - *taken});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*taken), t.done, into.begin());
        *taken += t.done;
        t.ended = *taken == bytes.size();
        return t;
    };
}

// The program's decryption; a success only when the output is in place as well.
bool decrypt(ContainerInput& in, OutputFile& out, const KeyBlock& key, std::uint8_t passwordLength,
             const Choices& choices) {
    static WorkerPool pool(3);
    const ContainerKey containerKey{
        key, passwordLength, {bestKernel(), choices.workers ? &pool : nullptr}};
    ContainerResult result;
    if (choices.lookAhead) {
        result = in.lookAhead(ContainerDirection::Decrypt);
    }
    if (result.done()) {
        result = decrypt(in, ByteSink(out.file()), containerKey, {});
    }
    if (result.step == ContainerStep::ChecksumMismatch && result.checksumMatches) {
        fault("a mismatch that says the checksum matches");
    }
    if (result.done() && result.code != 0) {
        fault("a success with a failure's code");
    }
    return result.done() && out.commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t passwordIndex = data[0] & 0x0F;
    const auto passwordLength = static_cast<std::uint8_t>(Passwords[passwordIndex].size());
    const bool outputExists = (data[0] & 0x80) != 0;
    const Choices choices{(data[0] & 0x10) != 0, (data[0] & 0x20) != 0, (data[0] & 0x40) != 0};
    const std::span<const std::uint8_t> container(data + 1, size - 1);
    const KeyBlock& key = keyFor(passwordIndex);
    const fs::path input = scratch() / "container";
    const fs::path output = scratch() / "plain";
    writeWhole(input, container);
    fs::remove(output);
    if (outputExists) {
        writeWhole(output, OldOutput);
    }

    bool decrypted = false;
    {
        InputFile in;
        const FileOutcome opened = in.open(input.string());
        OutputFile out;
        if (!opened || !out.open(output.string(), 0600, UnfinishedNewOutput::Remove)) {
            fault("cannot open the files");
        }
        ContainerInput source(choices.stream ? ByteSource::stream(streamOf(container))
                                             : ByteSource::plainFile(in));
        decrypted = decrypt(source, out, key, passwordLength, choices);
    }

    for (const auto& entry : fs::directory_iterator(scratch())) {
        const std::string name = entry.path().filename().string();
        if (name != "container" && name != "plain") {
            fault("a file is left beside the output");
        }
    }
    if (!decrypted) {
        if (outputExists ? readWhole(output) != OldOutput : fs::exists(output)) {
            fault("a failed decryption changed the output");
        }
        return 0;
    }
    const Bytes plain = readWhole(output);
    if (plain.size() + ContainerOverhead != container.size()) {
        fault("the plaintext is not the payload's length");
    }
    ContainerWriter writer(key, passwordLength, container[ContainerMagic.size()]);
    Bytes again(plain.size());
    writer.encrypt(plain, again);
    const ContainerHeader header = writer.header();
    const ContainerTrailer trailer = writer.trailer();
    again.insert(again.begin(), header.begin(), header.end());
    again.insert(again.end(), trailer.begin(), trailer.end());
    if (!std::equal(again.begin(), again.end(), container.begin(), container.end())) {
        fault("encrypting the plaintext again does not give the container");
    }
    return 0;
}
