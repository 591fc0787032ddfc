// The container's sequence over every kind of source and sink, against a one-byte reference loop
// and figures from a separate implementation of the format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/key_schedule.h"
#include "cipher/worker_pool.h"
#include "container/container_operation.h"
#include "failure/io_failure.h"
#include "files/byte_file.h"
#include "stream/piece_transfer.h"
#include "tests/support/random_bytes.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/test_pipe.h"

namespace quillmar {
namespace {

using test::Bytes;

constexpr std::uint8_t Salt = 0x20;

Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

const KeyBlock& keyOf(const std::string& password) {
    static std::map<std::string, KeyBlock> keys;
    auto found = keys.find(password);
    if (found == keys.end()) {
        found = keys.emplace(password, makeKey(bytesOf(password))).first;
    }
    return found->second;
}

// The format read plainly, a byte at a time: the header, each payload byte through the
// transform, and the sum of plaintext bytes 2 to N stored high byte first.
Bytes referenceContainer(const KeyBlock& key, std::uint8_t passwordLength, std::uint8_t salt,
                         const Bytes& plain) {
    RandomSource random;
    ByteTransform transform(key, random);
    transform.start(passwordLength, salt);
    Bytes out = {'Q', 'M', '1', salt};
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(transform.encryptByte(plain[i]));
        if (i > 0) {
            sum = static_cast<std::uint16_t>(sum + plain[i]);
        }
    }
    out.push_back(static_cast<std::uint8_t>(sum >> 8));
    out.push_back(static_cast<std::uint8_t>(sum & 0xff));
    return out;
}

TEST(ContainerReference, IsTheSeparateImplementationsContainer) {
    const Bytes expected = {0x51, 0x4d, 0x31, 0x20, 0xff, 0xf8, 0x59, 0x00, 0xc5};
    EXPECT_EQ(referenceContainer(keyOf("key"), 3, Salt, bytesOf("abc")), expected);
}

enum class Source { PlainFile, Stream };
enum class Sink { PlainFile, Pipe };

// A stream from memory, in chunks of an odd size, so that the checksum held back from a pipe
// straddles them; it fails with `failure` once `failAfter` bytes are out.
ChunkReader memoryStream(const Bytes& bytes, std::size_t chunk = 65531,
                         std::optional<std::size_t> failAfter = {}, int failure = EIO) {
    auto taken = std::make_shared<std::size_t>(0);
    return [&bytes, chunk, failAfter, failure, taken](std::span<std::uint8_t> into) {
        process::Transfer t;
        const std::size_t end = failAfter ? std::min(*failAfter, bytes.size()) : bytes.size();
        t.done = std::min({into.size(), chunk, end - *taken});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*taken), t.done, into.begin());
        *taken += t.done;
        if (*taken == end) {
            if (failAfter && *failAfter < bytes.size()) {
                t.error = failure;
            } else {
                t.ended = true;
            }
        }
        return t;
    };
}

// A run's input and output on disk or through a pipe, and what the output received.
class Files {
  public:
    Files(Source source, Sink sink, const Bytes& input) : source_(source), sink_(sink) {
        test::writeFile(dir_ / "in", input);
        if (source == Source::PlainFile) {
            EXPECT_TRUE(inFile_.open((dir_ / "in").string()));
        } else {
            kept_ = input;
        }
        if (sink == Sink::PlainFile) {
            const int fd =
                ::open((dir_ / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            out_ = ByteFile::adoptForWriting(Descriptor(fd), "out");
        } else {
            out_ = ByteFile::adoptForWriting(Descriptor(::fcntl(pipe_.write, F_DUPFD_CLOEXEC, 0)),
                                             "pipe");
            pipe_.closeWrite();
            drain_ = std::thread([this] {
                std::uint8_t block[65536];
                for (ssize_t n; (n = ::read(pipe_.read, block, sizeof block)) > 0;) {
                    piped_.insert(piped_.end(), block, block + n);
                }
            });
        }
    }
    ~Files() { finish(); }

    ContainerInput input() {
        return ContainerInput(source_ == Source::PlainFile
                                  ? ByteSource::plainFile(inFile_)
                                  : ByteSource::stream(memoryStream(kept_)));
    }
    ByteSink sink() { return ByteSink(out_); }

    Bytes output() {
        finish();
        return sink_ == Sink::Pipe ? piped_ : test::readFile(dir_ / "out");
    }

  private:
    void finish() {
        (void)out_.close();
        if (drain_.joinable()) {
            drain_.join();
        }
    }

    test::ScratchDirectory dir_;
    Source source_;
    Sink sink_;
    Bytes kept_;
    InputFile inFile_;
    test::Pipe pipe_;
    ByteFile out_;
    std::thread drain_;
    Bytes piped_;
};

struct Case {
    Source source;
    Sink sink;
    std::size_t size;
};

std::string nameOf(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(c.source == Source::PlainFile ? "File" : "Stream") + "To" +
           (c.sink == Sink::PlainFile ? "File" : "Pipe") + "_" + std::to_string(c.size);
}

class ContainerCaseTest : public testing::TestWithParam<Case> {
  protected:
    // Several workers, so that a plain file's pieces run side by side; or as on a machine of two
    // cores, which decrypts in longer pieces.
    ContainerKey key(bool onTwoCores = false) {
        const std::string password = "secret";
        return {keyOf(password),
                static_cast<std::uint8_t>(password.size()),
                {bestKernel(), onTwoCores ? &twoCores_ : &pool_}};
    }
    WorkerPool pool_{3};
    WorkerPool twoCores_{1};
};

const SaltMaker FixedSalt = [] { return Salt; };

TEST_P(ContainerCaseTest, EncryptGivesTheReferenceAndDecryptGivesThePlaintextBack) {
    const Case c = GetParam();
    const Bytes plain = test::randomBytes(c.size, c.size);
    const Bytes expected = referenceContainer(keyOf("secret"), 6, Salt, plain);

    std::vector<std::int64_t> progress;
    const ContainerHooks hooks{{}, {}, [&](std::int64_t done) { progress.push_back(done); }, {}};
    Files encrypting(c.source, c.sink, plain);
    ContainerInput plainInput = encrypting.input();
    const ContainerResult sealed = encrypt(plainInput, encrypting.sink(), key(), hooks, FixedSalt);
    ASSERT_TRUE(sealed.done()) << static_cast<int>(sealed.step) << " code " << sealed.code;
    EXPECT_TRUE(encrypting.output() == expected);
    if (plain.size() > 1) {
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), static_cast<std::int64_t>(plain.size()));
    }

    for (const bool twoCores : {false, true}) {
        Files decrypting(c.source, c.sink, expected);
        ContainerInput sealedInput = decrypting.input();
        const ContainerResult opened = decrypt(sealedInput, decrypting.sink(), key(twoCores), {});
        ASSERT_TRUE(opened.done()) << static_cast<int>(opened.step) << " code " << opened.code;
        EXPECT_TRUE(decrypting.output() == plain) << (twoCores ? "on two cores" : "");
    }

    // Only checked: nothing to write to.
    Files checking(c.source, c.sink, expected);
    ContainerInput checkedInput = checking.input();
    ASSERT_TRUE(checkedInput.lookAhead(ContainerDirection::Decrypt).done());
    EXPECT_TRUE(decrypt(checkedInput, ByteSink(), key(), {}).done());
}

std::vector<Case> allCases() {
    const std::vector<std::size_t> sizes = {1,
                                            2,
                                            3,
                                            PieceBytes - 1,
                                            PieceBytes,
                                            PieceBytes + 1,
                                            2 * PieceBytes + 2,
                                            PipelineBlockBytes + PieceBytes + 3};
    std::vector<Case> cases;
    for (const Source source : {Source::PlainFile, Source::Stream}) {
        for (const Sink sink : {Sink::PlainFile, Sink::Pipe}) {
            for (const std::size_t size : sizes) {
                cases.push_back({source, sink, size});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ContainerCaseTest, testing::ValuesIn(allCases()), nameOf);

class ContainerFaultTest : public testing::TestWithParam<Source> {
  protected:
    ContainerKey key(const std::string& password = "secret") {
        return {
            keyOf(password), static_cast<std::uint8_t>(password.size()), {bestKernel(), &pool_}};
    }
    WorkerPool pool_{3};
};

TEST_P(ContainerFaultTest, AWrongPasswordOrADamagedByteIsAMismatch) {
    const Bytes plain = test::randomBytes(3 * PieceBytes + 7, 5);
    const Bytes sealed = referenceContainer(keyOf("secret"), 6, Salt, plain);
    Bytes damaged = sealed;
    damaged[2 * PieceBytes + 11] ^= 0x40;
    for (const auto& [bytes, password] :
         {std::pair{sealed, std::string("secreT")}, std::pair{damaged, std::string("secret")}}) {
        Files run(GetParam(), Sink::PlainFile, bytes);
        ContainerInput input = run.input();
        const ContainerResult r = decrypt(input, run.sink(), key(password), {});
        EXPECT_EQ(r.step, ContainerStep::ChecksumMismatch);
        EXPECT_FALSE(r.checksumMatches);
    }
}

// What is refused before any output exists, by how much of the smallest container is there.
TEST_P(ContainerFaultTest, ATruncatedContainerIsRefusedBeforeTheOutputWhereItEnds) {
    const Bytes whole = referenceContainer(keyOf("key"), 3, Salt, bytesOf("a"));
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(SmallestContainer));
    const std::vector<ContainerStep> byLength = {
        ContainerStep::ReadMagic,    ContainerStep::ReadMagic,    ContainerStep::ReadMagic,
        ContainerStep::ReadSalt,     ContainerStep::ShortPayload, ContainerStep::ShortPayload,
        ContainerStep::ShortPayload, ContainerStep::Done};
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        Files run(GetParam(), Sink::PlainFile, Bytes(whole.begin(), whole.begin() + length));
        ContainerInput input = run.input();
        const ContainerResult r = input.lookAhead(ContainerDirection::Decrypt);
        EXPECT_EQ(r.step, byLength[length]) << "length " << length;
        if (r.step == ContainerStep::ReadMagic || r.step == ContainerStep::ReadSalt) {
            EXPECT_EQ(r.code, ReadPastEnd);
        }
        // Asked to go on all the same, the sequence gives the same answer and writes nothing.
        if (!r.done()) {
            EXPECT_EQ(decrypt(input, run.sink(), key(), {}).step, r.step);
            EXPECT_TRUE(run.output().empty());
        }
    }
    Bytes notOurs = whole;
    notOurs[2] = '2';
    Files run(GetParam(), Sink::PlainFile, notOurs);
    ContainerInput input = run.input();
    EXPECT_EQ(input.lookAhead(ContainerDirection::Decrypt).step, ContainerStep::NotAContainer);
}

TEST_P(ContainerFaultTest, NothingToEncryptIsRefusedBeforeTheOutput) {
    Files run(GetParam(), Sink::PlainFile, {});
    ContainerInput input = run.input();
    EXPECT_EQ(input.lookAhead(ContainerDirection::Encrypt).step, ContainerStep::EmptyInput);
}

// Without the look ahead, a plain file is read as it comes and fails where it ends; a stream
// always holds a payload byte and the checksum back first.
TEST(ContainerTruncated, WithoutTheLookAheadAShortFileFailsWhereItEnds) {
    const Bytes whole = referenceContainer(keyOf("key"), 3, Salt, bytesOf("a"));
    const std::vector<ContainerStep> byLength = {
        ContainerStep::ReadMagic,    ContainerStep::ReadMagic, ContainerStep::ReadMagic,
        ContainerStep::ReadSalt,     ContainerStep::ReadFirst, ContainerStep::ReadChecksum,
        ContainerStep::ReadChecksum, ContainerStep::Done};
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + length);
        Files file(Source::PlainFile, Sink::PlainFile, cut);
        ContainerInput fromFile = file.input();
        const ContainerResult r = decrypt(fromFile, file.sink(), {keyOf("key"), 3, {}}, {});
        // A byte of the checksum that is there and does not match says so before the end.
        if (r.step != ContainerStep::ChecksumMismatch) {
            EXPECT_EQ(r.step, byLength[length]) << "length " << length;
        }
        Files stream(Source::Stream, Sink::PlainFile, cut);
        ContainerInput fromStream = stream.input();
        const ContainerResult s = decrypt(fromStream, stream.sink(), {keyOf("key"), 3, {}}, {});
        EXPECT_EQ(s.step, length < 4              ? byLength[length]
                          : length < whole.size() ? ContainerStep::ShortPayload
                                                  : ContainerStep::Done)
            << "length " << length;
    }
}

TEST_P(ContainerFaultTest, AFailingWriteNamesItsStepAndCode) {
    const Bytes plain = test::randomBytes(PieceBytes + 3, 9);
    const Bytes sealed = referenceContainer(keyOf("secret"), 6, Salt, plain);
    for (const bool encrypting : {true, false}) {
        test::ScratchDirectory dir;
        test::writeFile(dir / "in", encrypting ? plain : sealed);
        InputFile in;
        ASSERT_TRUE(in.open((dir / "in").string()));
        ByteFile full = ByteFile::adoptForWriting(
            Descriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)), "full");
        const Bytes& bytes = encrypting ? plain : sealed;
        ContainerInput input(GetParam() == Source::PlainFile
                                 ? ByteSource::plainFile(in)
                                 : ByteSource::stream(memoryStream(bytes)));
        const ContainerResult r = encrypting ? encrypt(input, ByteSink(full), key(), {}, FixedSalt)
                                             : decrypt(input, ByteSink(full), key(), {});
        EXPECT_TRUE(r.step == ContainerStep::WritePayload || r.step == ContainerStep::WriteFirst ||
                    r.step == ContainerStep::FlushOutput)
            << static_cast<int>(r.step);
        EXPECT_TRUE(r.code == ENOSPC || r.code == WriteIncomplete) << r.code;
        full.drop();
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ContainerFaultTest,
                         testing::Values(Source::PlainFile, Source::Stream), [](const auto& param) {
                             return std::string(param.param == Source::PlainFile ? "File"
                                                                                 : "Stream");
                         });

// A stream whose read fails: the step says whether anything had come.
TEST(ContainerStreamFailure, AFailingReadNamesItsStepAndCode) {
    const Bytes plain = test::randomBytes(3 * 65531 + 5, 3);
    const Bytes sealed = referenceContainer(keyOf("secret"), 6, Salt, plain);
    const ContainerKey key{keyOf("secret"), 6, {}};
    struct Row {
        bool encrypting;
        std::size_t failAfter;
        ContainerStep step;
    };
    for (const Row row :
         {Row{true, 0, ContainerStep::ReadFirst},
          Row{true, 2 * 65531 + 1, ContainerStep::ReadPayload},
          Row{false, 2, ContainerStep::ReadMagic}, Row{false, 5, ContainerStep::ReadFirst},
          Row{false, 2 * 65531 + 1, ContainerStep::ReadPayload}}) {
        test::ScratchDirectory dir;
        ByteFile out = ByteFile::adoptForWriting(
            Descriptor(::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), "out");
        ContainerInput input(ByteSource::stream(
            memoryStream(row.encrypting ? plain : sealed, 65531, row.failAfter, EIO)));
        const ContainerResult r = row.encrypting ? encrypt(input, ByteSink(out), key, {}, FixedSalt)
                                                 : decrypt(input, ByteSink(out), key, {});
        EXPECT_EQ(r.step, row.step) << row.failAfter;
        EXPECT_EQ(r.code, EIO) << row.failAfter;
        (void)out.close();
    }
}

struct Break : std::runtime_error {
    Break() : std::runtime_error("break") {}
};

// A break thrown from a hook (the poll between blocks, or the progress after one) stops the
// sequence on every path, and the workers with it.
TEST(ContainerBreak, ABreakFromThePollHookLeavesTheSequenceOnEveryPath) {
    WorkerPool pool(3);
    const ContainerKey key{keyOf("secret"), 6, {bestKernel(), &pool}};
    const Bytes plain = test::randomBytes(PipelineBlockBytes + 3 * PieceBytes, 4);
    for (const Source source : {Source::PlainFile, Source::Stream}) {
        for (const Sink sink : {Sink::PlainFile, Sink::Pipe}) {
            Files run(source, sink, plain);
            ContainerInput input = run.input();
            SCOPED_TRACE(static_cast<int>(source) * 2 + static_cast<int>(sink));
            const ContainerHooks hooks{
                {}, {}, [](std::int64_t) { throw Break(); }, [] { throw Break(); }};
            EXPECT_THROW((void)encrypt(input, run.sink(), key, hooks, FixedSalt), Break);
        }
    }
    // The pool is whole afterwards.
    Files run(Source::PlainFile, Sink::PlainFile, plain);
    ContainerInput input = run.input();
    EXPECT_TRUE(encrypt(input, run.sink(), key, {}, FixedSalt).done());
    EXPECT_TRUE(run.output() == referenceContainer(keyOf("secret"), 6, Salt, plain));
}

}  // namespace
}  // namespace quillmar
