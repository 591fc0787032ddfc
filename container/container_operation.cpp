#include "container/container_operation.h"

#include <algorithm>
#include <array>
#include <optional>

#include "cipher/byte_transform.h"
#include "cipher/container_codec.h"
#include "cipher/random_source.h"
#include "cipher/time_of_day.h"
#include "cipher/worker_pool.h"
#include "failure/io_failure.h"
#include "secrets/secret_buffer.h"
#include "stream/ordered_writer.h"
#include "stream/payload_pipeline.h"
#include "stream/piece_transfer.h"

namespace quillmar {

namespace {

constexpr ContainerResult Finished{};

ContainerResult failed(ContainerStep step, int code) {
    return {step, code, true};
}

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

// The code of the byte file's last call, or 0.
int written(ByteFile& file, std::uint8_t byte) {
    writeByte(file, byte);
    return takeFailure(file);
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

// The payload of `total` bytes: its first byte on its own (the chain starts there), then
// positions 2 to total. Between plain files every worker reads, transforms and writes pieces of
// its own; otherwise the blocks are overlapped in order. The bytes read before a failure are
// still transformed and written (between plain files: every piece before the first one not
// done).
template <class Codec>
ContainerResult transferPayload(ByteFile& input, ByteFile& output, std::int64_t total, Codec& codec,
                                bool decrypting, const EngineSettings& engine,
                                std::function<void(std::span<std::uint8_t>)> transform,
                                const ContainerHooks& hooks) {
    std::uint8_t first = readByte(input);
    if (const int code = takeFailure(input); code != 0) {
        return failed(ContainerStep::ReadFirst, code);
    }
    transform(std::span(&first, 1));
    if (const int code = written(output, first); code != 0) {
        return failed(ContainerStep::WriteFirst, code);
    }
    begin(hooks, total);
    const auto count = static_cast<std::uint64_t>(total >= 2 ? total - 1 : 0);
    auto done = [&](std::uint64_t n) { advanced(hooks, 1 + static_cast<std::int64_t>(n)); };
    auto idle = [&] { poll(hooks); };
    if (piecesFit(input, output)) {
        const PieceResult r = transferPieces(
            input, output, count, pieceWorkOf(codec, decrypting, DecryptLeadInBytes),
            engine.pool != nullptr ? engine.pool->workersFor(count) : 1, {done, idle});
        if (r.end == PipelineEnd::Done) {
            codec.advancePast(count, r.plainSum, r.firstPlain, r.lastPlain);
        }
        return payloadEnd(r.end, r.code);
    }
    const PipelineResult result =
        runPipeline(input, output, count, {std::move(transform), done, idle});
    return payloadEnd(result.end, result.code);
}

// What is waiting goes out, so that a failure shows before success is reported; a file that
// grew while it was read holds more than the result was made of.
ContainerResult finishFile(ByteFile& input, ByteFile* output) {
    if (output != nullptr) {
        flushFile(*output);
        if (const int code = takeFailure(*output); code != 0) {
            return failed(ContainerStep::FlushOutput, code);
        }
    }
    if (!atEndOfFile(input)) {
        noteFailure(input, InputChanged);
    }
    if (const int code = takeFailure(input); code != 0) {
        return failed(ContainerStep::InputAtEnd, code);
    }
    return Finished;
}

// The checksum as stored, compared byte by byte as it comes: the high byte before the low one
// is read.
bool storedChecksumMatches(const ContainerReader& reader, std::span<const std::uint8_t> stored) {
    return reader.matches(stored);
}

std::uint8_t makeSaltNow(const SaltMaker& given) {
    if (given) {
        return given();
    }
    // The clock is read when the salt is made.
    RandomSource saltSource;
    return makeSalt(saltSource, readLocalTimeOfDay());
}

ContainerResult writeMagic(ByteFile& out) {
    for (const std::uint8_t b : ContainerMagic) {
        if (const int code = written(out, b); code != 0) {
            return failed(ContainerStep::WriteMagic, code);
        }
    }
    return Finished;
}

ContainerResult writeTrailer(ByteFile& out, const ContainerWriter& writer) {
    for (const std::uint8_t b : writer.trailer()) {
        if (const int code = written(out, b); code != 0) {
            return failed(ContainerStep::WriteChecksum, code);
        }
    }
    return Finished;
}

// Reads until the span is full or the input ends.
process::Transfer readExactly(const ChunkReader& read, std::span<std::uint8_t> bytes) {
    process::Transfer all;
    while (all.done < bytes.size()) {
        const process::Transfer t = read(bytes.subspan(all.done));
        all.done += t.done;
        if (t.error != 0 || t.ended) {
            all.error = t.error;
            all.ended = t.ended;
            break;
        }
    }
    return all;
}

}  // namespace

ContainerResult encryptFile(ByteFile& input, const OutputSource& output, const ContainerKey& key,
                            const ContainerHooks& hooks, const SaltMaker& salt) {
    stage(hooks, ContainerStage::Header);
    ByteFile& out = *output();
    if (const ContainerResult r = writeMagic(out); r.step != ContainerStep::Done) {
        return r;
    }
    ContainerWriter writer(key.key, key.passwordLength, makeSaltNow(salt), key.engine);
    if (const int code = written(out, writer.header()[ContainerMagic.size()]); code != 0) {
        return failed(ContainerStep::WriteSalt, code);
    }
    stage(hooks, ContainerStage::Transform);

    const std::int64_t total = fileSize(input);
    if (const int code = takeFailure(input); code != 0) {
        return failed(ContainerStep::InputSize, code);
    }
    const ContainerResult r = transferPayload(
        input, out, total, writer, false, key.engine,
        [&](std::span<std::uint8_t> block) { writer.encrypt(block, block); }, hooks);
    if (r.step != ContainerStep::Done) {
        return r;
    }
    if (const ContainerResult t = writeTrailer(out, writer); t.step != ContainerStep::Done) {
        return t;
    }
    return finishFile(input, &out);
}

ContainerResult decryptFile(ByteFile& input, const OutputSource& output, const ContainerKey& key,
                            const ContainerHooks& hooks, DecryptOptions options) {
    stage(hooks, ContainerStage::Header);
    std::array<std::uint8_t, ContainerMagic.size()> magic{};
    for (auto& b : magic) {
        b = readByte(input);
        if (const int code = takeFailure(input); code != 0) {
            return failed(ContainerStep::ReadMagic, code);
        }
    }
    if (magic != ContainerMagic) {
        return failed(ContainerStep::NotAContainer, 0);
    }
    const std::uint8_t salt = readByte(input);
    if (const int code = takeFailure(input); code != 0) {
        return failed(ContainerStep::ReadSalt, code);
    }
    ContainerReader reader(key.key, key.passwordLength, salt, key.engine);
    stage(hooks, ContainerStage::Transform);

    const std::int64_t total = payloadLength(fileSize(input));
    if (const int code = takeFailure(input); code != 0) {
        return failed(ContainerStep::InputSize, code);
    }
    if (options.refuseShortPayload && total < 1) {
        return failed(ContainerStep::ShortPayload, 0);
    }
    ByteFile& out = *output();
    const ContainerResult r = transferPayload(
        input, out, total, reader, true, key.engine,
        [&](std::span<std::uint8_t> block) { reader.decrypt(block, block); }, hooks);
    if (r.step != ContainerStep::Done) {
        return r;
    }

    ContainerTrailer stored{};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        stored[i] = readByte(input);
        if (const int code = takeFailure(input); code != 0) {
            return failed(ContainerStep::ReadChecksum, code);
        }
        if (!storedChecksumMatches(reader, std::span(stored).first(i + 1))) {
            return {ContainerStep::ChecksumMismatch, 0, false};
        }
    }
    return finishFile(input, &out);
}

ContainerResult encryptStream(const ChunkReader& read, const OutputSource& output,
                              const ContainerKey& key, const ContainerHooks& hooks,
                              const SaltMaker& salt) {
    // As large as the pipeline's blocks, so that the engine shares each one out over every core.
    SecretBuffer block(PipelineBlockBytes);
    const auto all = std::span(block.data(), block.size());
    process::Transfer t = read(all);
    if (t.error != 0) {
        return failed(ContainerStep::ReadFirst, t.error);
    }
    if (t.done == 0) {
        return failed(ContainerStep::EmptyInput, 0);
    }
    stage(hooks, ContainerStage::Header);
    ByteFile& out = *output();
    if (const ContainerResult r = writeMagic(out); r.step != ContainerStep::Done) {
        return r;
    }
    ContainerWriter writer(key.key, key.passwordLength, makeSaltNow(salt), key.engine);
    if (const int code = written(out, writer.header()[ContainerMagic.size()]); code != 0) {
        return failed(ContainerStep::WriteSalt, code);
    }
    stage(hooks, ContainerStage::Transform);
    begin(hooks, -1);
    const auto chunk = all.first(t.done);
    writer.encrypt(chunk, chunk);
    writeBlock(out, chunk);
    flushFile(out);
    if (const int code = takeFailure(out); code != 0) {
        return failed(ContainerStep::WritePayload, code);
    }
    std::int64_t done = static_cast<std::int64_t>(t.done);
    advanced(hooks, done);
    poll(hooks);
    if (!t.ended) {
        // The rest is read straight into the writer's blocks and transformed in place; each is
        // written on the writer's thread while the next is read.
        const auto idle = [&] { poll(hooks); };
        OrderedWriter ahead(out.descriptor(), PipelineBlockBytes);
        for (bool ended = false; !ended;) {
            const std::span<std::uint8_t> next = ahead.next(idle);
            if (next.empty()) {
                break;  // a failed write, which finish() gives
            }
            const process::Transfer more = read(next);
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
    }
    if (const ContainerResult r = writeTrailer(out, writer); r.step != ContainerStep::Done) {
        return r;
    }
    flushFile(out);
    if (const int code = takeFailure(out); code != 0) {
        return failed(ContainerStep::FlushOutput, code);
    }
    return Finished;
}

ContainerResult decryptStream(const ChunkReader& read, const OutputSource& output,
                              const ContainerKey& key, const ContainerHooks& hooks) {
    constexpr std::size_t TrailerSize = ContainerTrailer{}.size();
    stage(hooks, ContainerStage::Header);
    ContainerHeader header{};
    const process::Transfer h = readExactly(read, header);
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
    ContainerReader reader(key.key, key.passwordLength, header.back(), key.engine);
    stage(hooks, ContainerStage::Transform);

    // The last two bytes read are held back at the front: they are the checksum once the input
    // ends.
    SecretBuffer sealedBuffer(PipelineBlockBytes + TrailerSize);
    const auto sealed = std::span(sealedBuffer.data(), sealedBuffer.size());
    process::Transfer t = read(sealed);
    if (t.error != 0) {
        return failed(ContainerStep::ReadFirst, t.error);
    }
    std::size_t held = t.done;
    bool ended = t.ended;
    if (!ended && held < TrailerSize + 1) {
        const process::Transfer more =
            readExactly(read, sealed.subspan(held, TrailerSize + 1 - held));
        if (more.error != 0) {
            return failed(ContainerStep::ReadFirst, more.error);
        }
        held += more.done;
        ended = more.ended;
    }
    if (held < TrailerSize + 1) {
        return failed(ContainerStep::ShortPayload, 0);
    }
    ByteFile* out = output ? output() : nullptr;
    begin(hooks, -1);
    const auto firstPayload = sealed.first(held - TrailerSize);
    reader.decrypt(firstPayload, firstPayload);
    if (out != nullptr) {
        writeBlock(*out, firstPayload);
        flushFile(*out);
        if (const int code = takeFailure(*out); code != 0) {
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
        if (out != nullptr) {
            ahead.emplace(out->descriptor(), PipelineBlockBytes + TrailerSize);
        }
        while (!ended) {
            const std::span<std::uint8_t> block = ahead ? ahead->next(idle) : sealed;
            if (block.empty()) {
                break;  // a failed write, which finish() gives
            }
            std::copy(tail.begin(), tail.end(), block.begin());
            const process::Transfer more = read(block.subspan(TrailerSize));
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
    if (!storedChecksumMatches(reader, tail)) {
        return {ContainerStep::ChecksumMismatch, 0, false};
    }
    if (out != nullptr) {
        flushFile(*out);
        if (const int code = takeFailure(*out); code != 0) {
            return failed(ContainerStep::FlushOutput, code);
        }
    }
    return Finished;
}

}  // namespace quillmar
