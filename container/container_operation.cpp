#include "container/container_operation.h"

#include <algorithm>
#include <array>

#include "cipher/byte_transform.h"
#include "cipher/random_source.h"
#include "cipher/time_of_day.h"
#include "cipher/worker_pool.h"
#include "failure/io_failure.h"
#include "files/byte_file.h"
#include "files/input_file.h"
#include "secrets/wipe_guard.h"
#include "stream/ordered_writer.h"
#include "stream/payload_pipeline.h"
#include "stream/piece_transfer.h"

namespace quillmar {

namespace {

constexpr ContainerResult Finished{};
constexpr std::size_t TrailerSize = ContainerTrailer{}.size();
constexpr std::size_t HeaderSize = ContainerHeader{}.size();
// As large as the pipeline's blocks, so that the engine shares each one out over every core;
// decrypting, the two bytes held back as the checksum besides.
constexpr std::size_t StreamBlockBytes = PipelineBlockBytes + TrailerSize;
// Decrypting on a machine of few cores, pieces twice the usual size: every piece's segments but
// its first begin with a lead-in run from every chain class, time that no spare core makes up
// there, and longer pieces halve it per byte (two cores: 1 GiB in 0.41 s instead of 0.43). On
// many cores the usual size shares a file out more evenly.
constexpr unsigned FewWorkers = 3;
constexpr std::size_t DecryptPieceBytesOnFewWorkers = 2 * PieceBytes;

// Sets checksumMatches to true, since a failed step says nothing about the checksum; a mismatch is
// therefore returned as its own braced value with false, not through here.
ContainerResult failed(ContainerStep step, int code) {
    return {step, code, true};
}

// This and the next three helpers let a caller leave hooks unset: calling an empty std::function
// would throw std::bad_function_call.
void stage(const ContainerHooks& hooks, ContainerStage which) {
    if (hooks.stage) {
        hooks.stage(which);
    }
}

void begin(const ContainerHooks& hooks, std::int64_t total) {
    if (hooks.begin) {
        hooks.begin(total);
    }
}

void advanced(const ContainerHooks& hooks, std::int64_t done) {
    if (hooks.advanced) {
        hooks.advanced(done);
    }
}

void poll(const ContainerHooks& hooks) {
    if (hooks.poll) {
        hooks.poll();
    }
}

// One byte, or the code of the read that could not give it (ReadPastEnd at the end).
int readOne(ContainerInput& input, std::uint8_t& byte) {
    const process::Transfer t = input.read(std::span(&byte, 1));
    if (t.error != 0) {
        return t.error;
    }
    return t.done == 1 ? 0 : ReadPastEnd;
}

int writeOne(ByteSink& output, std::uint8_t byte) {
    return output.write(std::span(&byte, 1));
}

ContainerResult payloadEnd(PipelineEnd end, int code) {
    switch (end) {
        case PipelineEnd::ReadFailed:
            return failed(ContainerStep::ReadPayload, code);
        case PipelineEnd::WriteFailed:
            return failed(ContainerStep::WritePayload, code);
        case PipelineEnd::Done:
            break;
    }
    return Finished;
}

// A payload that the input reads ahead in one block and the output takes in its buffer: read,
// transformed and written in order through a chunk of the stack, so that a small file costs one
// read and one write, with no room made for it and no offsets moved.
constexpr std::uint64_t InOrderPayloadBytes = FileBlockSize;
constexpr std::size_t InOrderChunkBytes = 16 * 1024;

ContainerResult smallPayload(ContainerInput& input, ByteSink& output, std::uint64_t count,
                             const std::function<void(std::span<std::uint8_t>)>& transform,
                             const ContainerHooks& hooks) {
    std::array<std::uint8_t, InOrderChunkBytes> chunk;
    const WipeGuard wiped(chunk);
    std::uint64_t done = 0;
    while (done < count) {
        const auto bytes = std::span(chunk).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, chunk.size())));
        const process::Transfer t = input.read(bytes);
        // What was read before a failure is still transformed and written, as on the other paths.
        const auto got = bytes.first(t.done);
        transform(got);
        if (const int code = output.write(got); code != 0) {
            return failed(ContainerStep::WritePayload, code);
        }
        done += got.size();
        advanced(hooks, 1 + static_cast<std::int64_t>(done));
        if (t.error != 0 || got.size() < bytes.size()) {
            return failed(ContainerStep::ReadPayload, t.error != 0 ? t.error : ReadPastEnd);
        }
        poll(hooks);
    }
    return Finished;
}

// A plain file's payload of `total` bytes: its first byte on its own (the chain starts there),
// then positions 2 to total. Into a plain file every worker reads, transforms and writes pieces
// of its own (a small payload goes in order); into anything else the blocks are overlapped in
// order. The bytes read before a failure are still transformed and written (into a plain file:
// every piece before the first one not done).
template <class Codec>
ContainerResult filePayload(ContainerInput& input, ByteSink& output, std::int64_t total,
                            Codec& codec, bool decrypting, const EngineSettings& engine,
                            std::function<void(std::span<std::uint8_t>)> transform,
                            const ContainerHooks& hooks) {
    std::uint8_t first = 0;
    if (const int code = readOne(input, first); code != 0) {
        return failed(ContainerStep::ReadFirst, code);
    }
    transform(std::span(&first, 1));
    if (const int code = writeOne(output, first); code != 0) {
        return failed(ContainerStep::WriteFirst, code);
    }
    begin(hooks, total);
    InputFile& in = *input.source().file();
    ByteFile& out = *output.file();
    const auto count = static_cast<std::uint64_t>(total >= 2 ? total - 1 : 0);
    auto done = [&](std::uint64_t n) { advanced(hooks, 1 + static_cast<std::int64_t>(n)); };
    auto idle = [&] { poll(hooks); };
    if (count <= InOrderPayloadBytes && output.file()->descriptor() >= 0) {
        return smallPayload(input, output, count, transform, hooks);
    }
    if (piecesFit(in, out)) {
        PieceWork work = pieceWorkOf(codec, decrypting, DecryptLeadInBytes);
        const unsigned workers = engine.pool != nullptr ? engine.pool->workersFor(count) : 1;
        if (decrypting && engine.pool != nullptr && engine.pool->workers() <= FewWorkers) {
            work.pieceBytes = DecryptPieceBytesOnFewWorkers;
        }
        const PieceResult r = transferPieces(in, out, count, work, workers, {done, idle});
        if (r.end == PipelineEnd::Done) {
            codec.advancePast(count, r.plainSum, r.firstPlain, r.lastPlain);
        }
        return payloadEnd(r.end, r.code);
    }
    const PipelineResult result = runPipeline(in, out, count, {std::move(transform), done, idle});
    return payloadEnd(result.end, result.code);
}

// What is waiting goes out, so that a failure shows before success is reported; a file that
// grew while it was read holds more than the result was made of.
ContainerResult finish(ContainerInput& input, ByteSink& output) {
    if (output) {
        if (const int code = output.flush(); code != 0) {
            return failed(ContainerStep::FlushOutput, code);
        }
    }
    if (input.source().file() != nullptr) {
        if (const int code = input.source().atEnd(); code != 0) {
            return failed(ContainerStep::InputAtEnd, code);
        }
    }
    return Finished;
}

std::uint8_t makeSaltNow(const SaltMaker& given) {
    if (given) {
        return given();
    }
    // The clock is read when the salt is made.
    RandomSource saltSource;
    return makeSalt(saltSource, readLocalTimeOfDay());
}

// The magic, then the salt, made once the magic is out.
ContainerResult writeHeader(ByteSink& output, std::optional<ContainerWriter>& writer,
                            const ContainerKey& key, const SaltMaker& salt) {
    for (const std::uint8_t b : ContainerMagic) {
        if (const int code = writeOne(output, b); code != 0) {
            return failed(ContainerStep::WriteMagic, code);
        }
    }
    writer.emplace(key.key, key.passwordLength, makeSaltNow(salt), key.engine);
    if (const int code = writeOne(output, writer->header()[ContainerMagic.size()]); code != 0) {
        return failed(ContainerStep::WriteSalt, code);
    }
    return Finished;
}

ContainerResult writeTrailer(ByteSink& output, const ContainerWriter& writer) {
    for (const std::uint8_t b : writer.trailer()) {
        if (const int code = writeOne(output, b); code != 0) {
            return failed(ContainerStep::WriteChecksum, code);
        }
    }
    return Finished;
}

// A stream's payload in the order it comes, a block at a time.
ContainerResult encryptStream(ContainerInput& input, ByteSink& output, ContainerWriter& writer,
                              const ContainerHooks& hooks) {
    // The block looked ahead, as large as the pipeline's blocks, so that the engine shares each
    // one out over every core.
    SecretBuffer block(PipelineBlockBytes);
    const auto all = std::span(block.data(), block.size());
    const process::Transfer t = input.read(all);
    if (t.error != 0) {
        return failed(ContainerStep::ReadFirst, t.error);
    }
    begin(hooks, -1);
    const auto chunk = all.first(t.done);
    writer.encrypt(chunk, chunk);
    // The header waits in the output's buffer: it goes out with the rest of the stream's first
    // page, so that every write after it starts on a page of the stream.
    const std::size_t lead =
        t.ended ? chunk.size() : std::min(chunk.size(), streamPageBytes() - HeaderSize);
    if (const int code = output.write(chunk.first(lead)); code != 0) {
        return failed(ContainerStep::WritePayload, code);
    }
    if (const int code = output.flush(); code != 0) {
        return failed(ContainerStep::WritePayload, code);
    }
    std::int64_t done = static_cast<std::int64_t>(t.done);
    advanced(hooks, done);
    poll(hooks);
    if (t.ended) {
        return Finished;
    }
    // The rest is read straight into the writer's blocks and transformed in place; each is
    // written on the writer's thread while the next is read.
    const auto idle = [&] { poll(hooks); };
    OrderedWriter ahead(output.descriptor(), PipelineBlockBytes, 3, HeaderSize + lead);
    if (const std::span<std::uint8_t> first = ahead.next(idle); !first.empty()) {
        const auto rest = chunk.subspan(lead);
        std::copy(rest.begin(), rest.end(), first.begin());
        ahead.write(rest.size());
    }
    for (bool ended = false; !ended;) {
        const std::span<std::uint8_t> next = ahead.next(idle);
        if (next.empty()) {
            break;  // a failed write, which finish() gives
        }
        const process::Transfer more = input.read(next);
        if (more.error != 0) {
            (void)ahead.finish(idle);
            return failed(ContainerStep::ReadPayload, more.error);
        }
        writer.encrypt(next.first(more.done), next.first(more.done));
        ahead.write(more.done);
        done += static_cast<std::int64_t>(more.done);
        advanced(hooks, done);
        poll(hooks);
        ended = more.ended;
    }
    if (const int code = ahead.finish(idle); code != 0) {
        return failed(ContainerStep::WritePayload, code);
    }
    return Finished;
}

// A stream's payload, and a plain file's that is only checked, once looked ahead: the last two
// bytes read are held back, and are the checksum once the input ends.
ContainerResult decryptStream(ContainerInput& input, ByteSink& output, ContainerReader& reader,
                              const ContainerHooks& hooks) {
    SecretBuffer sealedBuffer(StreamBlockBytes);
    const auto sealed = std::span(sealedBuffer.data(), sealedBuffer.size());
    // The look ahead left at least a payload byte and the checksum to take at once, unless a
    // plain file was cut short since.
    const process::Transfer t = input.read(sealed);
    if (t.error != 0) {
        return failed(ContainerStep::ReadFirst, t.error);
    }
    std::size_t held = t.done;
    bool ended = t.ended;
    if (held < LeastAfterHeader) {
        return failed(ContainerStep::ShortPayload, 0);
    }
    begin(hooks, -1);
    const auto firstPayload = sealed.first(held - TrailerSize);
    reader.decrypt(firstPayload, firstPayload);
    // Whole pages of the stream first, and the rest with the writer's first block, so that every
    // write starts on a page of the stream.
    const std::size_t lead = ended || !output
                                 ? firstPayload.size()
                                 : firstPayload.size() / streamPageBytes() * streamPageBytes();
    if (output) {
        if (const int code = output.write(firstPayload.first(lead)); code != 0) {
            return failed(ContainerStep::WritePayload, code);
        }
        if (const int code = output.flush(); code != 0) {
            return failed(ContainerStep::WritePayload, code);
        }
    }
    std::int64_t done = static_cast<std::int64_t>(firstPayload.size());
    advanced(hooks, done);
    poll(hooks);
    ContainerTrailer tail{};
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(firstPayload.size()),
              sealed.begin() + static_cast<std::ptrdiff_t>(held), tail.begin());
    if (!ended) {
        // The rest is read straight into the writer's blocks behind the two bytes held back, and
        // transformed in place; each is written on the writer's thread while the next is read.
        const auto idle = [&] { poll(hooks); };
        std::optional<OrderedWriter> ahead;
        if (output) {
            ahead.emplace(output.descriptor(), StreamBlockBytes, 3, lead);
            if (const std::span<std::uint8_t> first = ahead->next(idle); !first.empty()) {
                const auto rest = firstPayload.subspan(lead);
                std::copy(rest.begin(), rest.end(), first.begin());
                ahead->write(rest.size());
            }
        }
        while (!ended) {
            const std::span<std::uint8_t> block = ahead ? ahead->next(idle) : sealed;
            if (block.empty()) {
                break;  // a failed write, which finish() gives
            }
            std::copy(tail.begin(), tail.end(), block.begin());
            const process::Transfer more = input.read(block.subspan(TrailerSize));
            if (more.error != 0) {
                if (ahead) {
                    (void)ahead->finish(idle);
                }
                return failed(ContainerStep::ReadPayload, more.error);
            }
            held = TrailerSize + more.done;
            ended = more.ended;
            const auto payload = block.first(held - TrailerSize);
            reader.decrypt(payload, payload);
            std::copy(block.begin() + static_cast<std::ptrdiff_t>(payload.size()),
                      block.begin() + static_cast<std::ptrdiff_t>(held), tail.begin());
            if (ahead) {
                ahead->write(payload.size());
            }
            done += static_cast<std::int64_t>(payload.size());
            advanced(hooks, done);
            poll(hooks);
        }
        if (ahead) {
            if (const int code = ahead->finish(idle); code != 0) {
                return failed(ContainerStep::WritePayload, code);
            }
        }
    }
    if (!reader.matches(tail)) {
        return {ContainerStep::ChecksumMismatch, 0, false};
    }
    return Finished;
}

// A plain file's checksum as stored, compared byte by byte as it comes: the high byte before the
// low one is read.
ContainerResult readTrailer(ContainerInput& input, const ContainerReader& reader) {
    ContainerTrailer stored{};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (const int code = readOne(input, stored[i]); code != 0) {
            return failed(ContainerStep::ReadChecksum, code);
        }
        if (!reader.matches(std::span(stored).first(i + 1))) {
            return {ContainerStep::ChecksumMismatch, 0, false};
        }
    }
    return Finished;
}

}  // namespace

ContainerInput::ContainerInput(ByteSource source) : source_(std::move(source)) {}

process::Transfer ContainerInput::read(std::span<std::uint8_t> bytes) {
    if (aheadTaken_ < ahead_.size()) {
        const std::size_t n = std::min(bytes.size(), ahead_.size() - aheadTaken_);
        std::copy_n(ahead_.data() + aheadTaken_, n, bytes.begin());
        aheadTaken_ += n;
        return {n, 0, aheadEnded_ && aheadTaken_ == ahead_.size()};
    }
    if (aheadEnded_) {
        return {0, 0, true};
    }
    return source_.read(bytes);
}

ContainerResult ContainerInput::readHeader() {
    ContainerHeader header{};
    const process::Transfer h =
        readExactly([this](std::span<std::uint8_t> bytes) { return read(bytes); }, header);
    if (h.error != 0) {
        return failed(ContainerStep::ReadMagic, h.error);
    }
    if (h.done < ContainerMagic.size()) {
        return failed(ContainerStep::ReadMagic, ReadPastEnd);
    }
    if (!std::equal(ContainerMagic.begin(), ContainerMagic.end(), header.begin())) {
        return failed(ContainerStep::NotAContainer, 0);
    }
    if (h.done < header.size()) {
        return failed(ContainerStep::ReadSalt, ReadPastEnd);
    }
    header_ = header;
    return Finished;
}

ContainerResult ContainerInput::lookAhead(ContainerDirection direction) {
    if (!looked_) {
        looked_ = look(direction);
    }
    return *looked_;
}

ContainerResult ContainerInput::look(ContainerDirection direction) {
    const bool decrypting = direction == ContainerDirection::Decrypt;
    if (decrypting) {
        if (const ContainerResult r = readHeader(); !r.done()) {
            return r;
        }
    }
    if (source_.file() != nullptr) {
        const ByteSource::Size size = source_.size();
        if (size.code != 0) {
            return failed(ContainerStep::InputSize, size.code);
        }
        if (!decrypting && size.bytes == 0) {
            return failed(ContainerStep::EmptyInput, 0);
        }
        if (decrypting && size.bytes < SmallestContainer) {
            return failed(ContainerStep::ShortPayload, 0);
        }
        return Finished;
    }
    // A stream: its first block, which the sequence takes first. Decrypting, at least a payload
    // byte and the checksum, unless the stream ends first.
    ahead_.resize(decrypting ? StreamBlockBytes : PipelineBlockBytes);
    const auto all = std::span(ahead_.data(), ahead_.size());
    const ChunkReader read = [this](std::span<std::uint8_t> bytes) { return source_.read(bytes); };
    process::Transfer t = read(all);
    if (t.error == 0 && !t.ended && decrypting && t.done < LeastAfterHeader) {
        const process::Transfer more =
            readExactly(read, all.subspan(t.done, LeastAfterHeader - t.done));
        t.done += more.done;
        t.error = more.error;
        t.ended = more.ended;
    }
    if (t.error != 0) {
        return failed(ContainerStep::ReadFirst, t.error);
    }
    ahead_.resize(t.done);
    aheadEnded_ = t.ended;
    if (!decrypting && t.done == 0) {
        return failed(ContainerStep::EmptyInput, 0);
    }
    if (decrypting && t.done < LeastAfterHeader) {
        return failed(ContainerStep::ShortPayload, 0);
    }
    return Finished;
}

ContainerResult encrypt(ContainerInput& input, ByteSink output, const ContainerKey& key,
                        const ContainerHooks& hooks, const SaltMaker& salt) {
    output.pollBetweenTries([&hooks] { poll(hooks); });
    const bool plain = input.source().file() != nullptr;
    // Nothing is written for a stream that ends before its first byte.
    if (!plain || input.lookedAhead()) {
        if (const ContainerResult r = input.lookAhead(ContainerDirection::Encrypt); !r.done()) {
            return r;
        }
    }
    stage(hooks, ContainerStage::Header);
    std::optional<ContainerWriter> writer;
    if (const ContainerResult r = writeHeader(output, writer, key, salt); !r.done()) {
        return r;
    }
    stage(hooks, ContainerStage::Transform);
    ContainerResult r = Finished;
    if (plain) {
        const ByteSource::Size size = input.source().size();
        if (size.code != 0) {
            return failed(ContainerStep::InputSize, size.code);
        }
        r = filePayload(
            input, output, size.bytes, *writer, false, key.engine,
            [&](std::span<std::uint8_t> block) { writer->encrypt(block, block); }, hooks);
    } else {
        r = encryptStream(input, output, *writer, hooks);
    }
    if (!r.done()) {
        return r;
    }
    if (const ContainerResult t = writeTrailer(output, *writer); !t.done()) {
        return t;
    }
    return finish(input, output);
}

ContainerResult decrypt(ContainerInput& input, ByteSink output, const ContainerKey& key,
                        const ContainerHooks& hooks) {
    output.pollBetweenTries([&hooks] { poll(hooks); });
    stage(hooks, ContainerStage::Header);
    const bool inOrder = input.source().file() == nullptr || !output;
    if (inOrder || input.lookedAhead()) {
        if (const ContainerResult r = input.lookAhead(ContainerDirection::Decrypt); !r.done()) {
            return r;
        }
    }
    if (!input.header()) {
        if (const ContainerResult r = input.readHeader(); !r.done()) {
            return r;
        }
    }
    ContainerReader reader(key.key, key.passwordLength, input.header()->back(), key.engine);
    stage(hooks, ContainerStage::Transform);
    if (inOrder) {
        if (const ContainerResult r = decryptStream(input, output, reader, hooks); !r.done()) {
            return r;
        }
        return finish(input, output);
    }
    const ByteSource::Size size = input.source().size();
    if (size.code != 0) {
        return failed(ContainerStep::InputSize, size.code);
    }
    const ContainerResult r = filePayload(
        input, output, payloadLength(size.bytes), reader, true, key.engine,
        [&](std::span<std::uint8_t> block) { reader.decrypt(block, block); }, hooks);
    if (!r.done()) {
        return r;
    }
    if (const ContainerResult t = readTrailer(input, reader); !t.done()) {
        return t;
    }
    return finish(input, output);
}

}  // namespace quillmar
