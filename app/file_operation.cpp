/*
 * Carries one encryption or decryption from two opened files to a committed output.
 * runFileOperation makes the key, then hands a Run to encryptFile or decryptFile, which deal with
 * the header, the first payload byte, the rest of the payload through streamPayload, and the
 * trailer, in that order. The codec object keeps the running state, so the trailer can be taken
 * only after the payload. The output is committed last, once the data is flushed and the input is
 * found at its end.
 */
#include "app/file_operation.h"

#include <string.h>

#include <array>
#include <cstdint>
#include <functional>

#include "app/failure_policy.h"
#include "cipher/container_codec.h"
#include "cipher/key_schedule.h"
#include "cipher/time_of_day.h"
#include "cipher/worker_pool.h"
#include "stream/payload_pipeline.h"
#include "stream/piece_transfer.h"
#include "terminal/console.h"

namespace quillmar {

namespace {

// Where a failing file call is reported from.
constexpr std::uint16_t Unit = 0x0003;
// The second number tells the steps apart in an error report. Both directions share those for the
// size, the first byte and the payload.
constexpr IoLocation WriteMagic{Unit, 0x0010};
constexpr IoLocation WriteSalt{Unit, 0x0011};
constexpr IoLocation InputSize{Unit, 0x0012};
constexpr IoLocation ReadFirst{Unit, 0x0013};
constexpr IoLocation WriteFirst{Unit, 0x0014};
constexpr IoLocation ReadPayload{Unit, 0x0015};
constexpr IoLocation WritePayload{Unit, 0x0016};
constexpr IoLocation WriteChecksum{Unit, 0x0017};
constexpr IoLocation ReadMagic{Unit, 0x0020};
constexpr IoLocation ReadSalt{Unit, 0x0021};
constexpr IoLocation ReadChecksum{Unit, 0x0022};
constexpr IoLocation CloseInput{Unit, 0x0030};
constexpr IoLocation CloseOutput{Unit, 0x0031};
constexpr IoLocation FlushOutput{Unit, 0x0032};
constexpr IoLocation CommitOutput{Unit, 0x0033};
constexpr IoLocation InputAtEnd{Unit, 0x0034};

// Holds references and a pointer to the pool, so it must not outlive the block in runFileOperation
// that owns the key and the pool.
struct Run {
    Console& console;
    OperationRequest& request;
    ProgressPresenter& presenter;
    const KeyBlock& key;
    EngineSettings engine;
};

void check(ByteFile& file, IoLocation location) {
    failOnIo(takeFailure(file), location);
}

std::uint8_t readChecked(ByteFile& file, IoLocation location) {
    const std::uint8_t byte = readByte(file);
    check(file, location);
    return byte;
}

void writeChecked(ByteFile& file, std::uint8_t byte, IoLocation location) {
    writeByte(file, byte);
    check(file, location);
}

// The cast keeps the low 8 bits: 200 stays 200, but 256 would turn into 0, so the count is exact
// only up to 255 bytes.
std::uint8_t passwordLength(const OperationRequest& request) {
    return static_cast<std::uint8_t>(request.password.size());
}

void failOnPayload(PipelineEnd end, int code) {
    switch (end) {
        case PipelineEnd::ReadFailed:
            failOnIo(code, ReadPayload);
            break;
        case PipelineEnd::WriteFailed:
            failOnIo(code, WritePayload);
            break;
        case PipelineEnd::Done:
            break;
    }
}

// Payload positions 2 to total, reported to the presenter as they are written. Between plain
// files every worker reads, transforms and writes pieces of its own; otherwise the blocks are
// overlapped in order. The bytes read before a failure are still transformed and written.
template <class Codec>
void streamPayload(Run& run, std::int64_t total, Codec& codec, bool decrypting,
                   std::function<void(std::span<std::uint8_t>)> transform) {
    // The caller has already handled byte 1. A total of 10 leaves 9; totals of 1, 0 or less give 0
    // rather than wrapping to a huge unsigned count.
    const auto count = static_cast<std::uint64_t>(total >= 2 ? total - 1 : 0);
    // The written count leaves out the first byte, hence the 1: with a total of 10, 9 bytes
    // written means position 10.
    auto advance = [&](std::uint64_t written) {
        run.presenter.advanceTo(1 + static_cast<std::int64_t>(written));
    };
    auto idle = [&run] { run.console.serviceBreak(); };
    ByteFile& in = run.request.inputFile;
    ByteFile& out = run.request.outputFile;
    if (piecesFit(in, out)) {
        const PieceResult result =
            transferPieces(in, out, count, pieceWorkOf(codec, decrypting, DecryptLeadInBytes),
                           run.engine.pool->workers(), {advance, idle});
        // The trailer comes from this codec, so its state must be moved over the bytes the pieces
        // covered. After a failure the result does not stand for all count bytes, so the state is
        // left alone.
        if (result.end == PipelineEnd::Done) {
            codec.advancePast(count, result.plainSum, result.firstPlain, result.lastPlain);
        }
        failOnPayload(result.end, result.code);
        return;
    }
    const PipelineResult result =
        runPipeline(in, out, count, {std::move(transform), advance, idle});
    failOnPayload(result.end, result.code);
}

void encryptFile(Run& run) {
    ByteFile& out = run.request.outputFile;
    run.presenter.stageHeader(Direction::Encrypt);
    for (const std::uint8_t b : ContainerMagic) {
        writeChecked(out, b, WriteMagic);
    }
    // The clock is read after the magic is written, when the salt is made.
    RandomSource saltSource;
    const std::uint8_t salt = makeSalt(saltSource, readLocalTimeOfDay());
    ContainerWriter writer(run.key, passwordLength(run.request), salt, run.engine);
    // The magic is already in the file, so only the header byte right after it is taken from the
    // writer.
    writeChecked(out, writer.header()[ContainerMagic.size()], WriteSalt);
    run.presenter.stageTransform(Direction::Encrypt);

    // Measured once: this total sets both the bar and the number of bytes streamed. Growth after
    // this point shows up in runFileOperation's end-of-file test.
    const std::int64_t total = fileSize(run.request.inputFile);
    check(run.request.inputFile, InputSize);
    std::uint8_t first = readChecked(run.request.inputFile, ReadFirst);
    writer.encrypt(std::span(&first, 1), std::span(&first, 1));
    writeChecked(out, first, WriteFirst);
    run.presenter.beginProgress(total);
    streamPayload(run, total, writer, false,
                  [&](std::span<std::uint8_t> block) { writer.encrypt(block, block); });

    const ContainerTrailer trailer = writer.trailer();
    for (const std::uint8_t b : trailer) {
        writeChecked(out, b, WriteChecksum);
    }
}

// Decrypted bytes go to the output before the checksum can be compared. A mismatch ends the
// program in failOperation, so runFileOperation does not get to commit().
void decryptFile(Run& run) {
    ByteFile& in = run.request.inputFile;
    run.presenter.stageHeader(Direction::Decrypt);
    std::array<std::uint8_t, ContainerMagic.size()> magic{};
    for (auto& b : magic) {
        b = readChecked(in, ReadMagic);
    }
    if (magic != ContainerMagic) {
        failOperation(run.console, run.request, "ERROR:NOT A VALID QUILLMAR FILE");
    }
    const std::uint8_t salt = readChecked(in, ReadSalt);
    ContainerReader reader(run.key, passwordLength(run.request), salt, run.engine);
    run.presenter.stageTransform(Direction::Decrypt);

    const std::int64_t total = payloadLength(fileSize(in));
    check(in, InputSize);
    std::uint8_t first = readChecked(in, ReadFirst);
    reader.decrypt(std::span(&first, 1), std::span(&first, 1));
    writeChecked(run.request.outputFile, first, WriteFirst);
    run.presenter.beginProgress(total);
    streamPayload(run, total, reader, true,
                  [&](std::span<std::uint8_t> block) { reader.decrypt(block, block); });

    // The high byte is compared before the low one is read.
    const ContainerTrailer expected = reader.expectedTrailer();
    for (const std::uint8_t b : expected) {
        if (readChecked(in, ReadChecksum) != b) {
            failOperation(run.console, run.request, "ERROR:CHECKSUM NOT MATCHING");
        }
    }
}

void closeBoth(OperationRequest& request) {
    closeFile(request.inputFile);
    check(request.inputFile, CloseInput);
    closeFile(request.outputFile);
    check(request.outputFile, CloseOutput);
}

}  // namespace

// The files are closed before the message, so a failing close is reported in its place. Text mode
// has to be back first, because the message is written as text.
void failOperation(Console& console, OperationRequest& request, std::string_view message) {
    closeBoth(request);
    console.selectTextMode();
    failWithMessage(console, message, false);
}

void runFileOperation(Console& console, Direction direction, OperationRequest& request,
                      ProgressPresenter& presenter) {
    presenter.open();
    presenter.stageInitializingKey();
    {
        const auto password =
            std::span(reinterpret_cast<const std::uint8_t*>(request.password.data()),
                      request.password.size());
        KeyBlock key = makeKey(
            password, [&](int index) { presenter.keyByteDone(index); },
            [&] { presenter.stageGeneratingKey(); }, presenter);
        // Wiped once the payload is through, or however the operation ends before that: a
        // failure or a break ends it from anywhere below.
        struct WipedAtEnd {
            KeyBlock& key;
            ~WipedAtEnd() { explicit_bzero(&key, sizeof key); }
        } wipedAtEnd{key};

        // Declared after wipedAtEnd, the pool is destroyed before it, so the key is wiped only
        // once the pool is gone.
        WorkerPool pool(WorkerPool::helpersForThisMachine());
        Run run{console, request, presenter, key, {bestKernel(), &pool}};
        if (direction == Direction::Encrypt) {
            encryptFile(run);
        } else {
            decryptFile(run);
        }
    }

    // Flushed and checked before commit(), so that a late write error stops the operation while
    // the output is still uncommitted.
    flushFile(request.outputFile);
    check(request.outputFile, FlushOutput);
    // A file that grew while it was read holds more than the result was made of.
    if (!atEndOfFile(request.inputFile)) {
        // Recorded as a failure of the input, so the check below reports it like one of the file's
        // own.
        noteFailure(request.inputFile, InputChanged);
    }
    check(request.inputFile, InputAtEnd);
    request.outputFile.commit();
    check(request.outputFile, CommitOutput);
    presenter.endTransform();
    presenter.stageFinished();
    closeBoth(request);
    wipePasswords(request);
    console.pauseMs(FinishedPauseMs);
    presenter.close();
}

}  // namespace quillmar
