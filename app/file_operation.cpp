#include "app/file_operation.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/fail_with_message.h"
#include "cipher/byte_transform.h"
#include "cipher/working_state.h"
#include "terminal/console.h"
#include "terminal/io_check.h"

namespace quillmar {

namespace {

// Where a failing file call is reported from.
constexpr std::uint16_t Unit = 0x0003;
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

constexpr std::size_t BlockSize = 64 * 1024;

struct Run {
    Direction direction;
    OperationRequest& request;
    ProgressPresenter& presenter;
    ByteTransform transform;
    ContainerChecksum checksum;
};

std::uint8_t readChecked(ByteFile& file, IoLocation location) {
    const std::uint8_t byte = readByte(file);
    checkIo(location);
    return byte;
}

void writeChecked(ByteFile& file, std::uint8_t byte, IoLocation location) {
    writeByte(file, byte);
    checkIo(location);
}

// Payload positions 2 to total, in blocks: the bytes of a block are transformed and written,
// then reported to the presenter and summed. Bytes read before a failure are still written.
void streamPayload(Run& run, std::int32_t total) {
    static std::array<std::uint8_t, BlockSize> in;
    static std::array<std::uint8_t, BlockSize> out;
    const bool encrypting = run.direction == Direction::Encrypt;
    for (std::int64_t position = 2; position <= total;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(BlockSize, total - position + 1));
        const std::size_t got = readBlock(run.request.inputFile, std::span(in).first(wanted));
        const auto inBytes = std::span<const std::uint8_t>(in).first(got);
        const auto outBytes = std::span(out).first(got);
        if (encrypting) {
            run.transform.encrypt(inBytes, outBytes);
        } else {
            run.transform.decrypt(inBytes, outBytes);
        }
        writeBlock(run.request.outputFile, outBytes);
        checkIo(got < wanted ? ReadPayload : WritePayload);
        for (std::size_t i = 0; i < got; ++i) {
            run.presenter.advance(
                static_cast<std::int32_t>(position + static_cast<std::int64_t>(i)));
        }
        run.checksum.add(encrypting ? inBytes : std::span<const std::uint8_t>(outBytes));
        position += static_cast<std::int64_t>(got);
        serviceBreak();
    }
}

void encryptFile(Run& run) {
    ByteFile& out = run.request.outputFile;
    run.presenter.stageHeader(Direction::Encrypt);
    for (const std::uint8_t b : ContainerMagic) {
        writeChecked(out, b, WriteMagic);
    }
    const std::uint8_t salt = makeSalt(randomSource);
    writeChecked(out, salt, WriteSalt);
    run.transform.start(static_cast<std::uint8_t>(run.request.password.size()), salt);
    run.presenter.stageTransform(Direction::Encrypt);

    const std::int32_t total = fileSize(run.request.inputFile);
    checkIo(InputSize);
    const std::uint8_t first = readChecked(run.request.inputFile, ReadFirst);
    writeChecked(out, run.transform.encryptByte(first), WriteFirst);
    run.presenter.beginProgress(total);
    streamPayload(run, total);

    writeChecked(out, run.checksum.high(), WriteChecksum);
    writeChecked(out, run.checksum.low(), WriteChecksum);
}

void decryptFile(Run& run) {
    ByteFile& in = run.request.inputFile;
    run.presenter.stageHeader(Direction::Decrypt);
    std::array<std::uint8_t, ContainerMagic.size()> magic{};
    for (auto& b : magic) {
        b = readChecked(in, ReadMagic);
    }
    if (magic != ContainerMagic) {
        failOperation(run.request, "ERROR:NOT A VALID QUILLMAR FILE");
    }
    const std::uint8_t salt = readChecked(in, ReadSalt);
    run.transform.start(static_cast<std::uint8_t>(run.request.password.size()), salt);
    run.presenter.stageTransform(Direction::Decrypt);

    const std::int32_t total = payloadLength(fileSize(in));
    checkIo(InputSize);
    const std::uint8_t first = readChecked(in, ReadFirst);
    writeChecked(run.request.outputFile, run.transform.decryptByte(first), WriteFirst);
    run.presenter.beginProgress(total);
    streamPayload(run, total);

    if (readChecked(in, ReadChecksum) != run.checksum.high()) {
        failOperation(run.request, "ERROR:CHECKSUM NOT MATCHING");
    }
    if (readChecked(in, ReadChecksum) != run.checksum.low()) {
        failOperation(run.request, "ERROR:CHECKSUM NOT MATCHING");
    }
}

void closeBoth(OperationRequest& request) {
    closeFile(request.inputFile);
    checkIo(CloseInput);
    closeFile(request.outputFile);
    checkIo(CloseOutput);
}

}  // namespace

void resetWorkingState() {
    randomSource.seedFromClock();
    keyBlock.clear();
    keyAutomaton.clear();
}

void failOperation(OperationRequest& request, std::string_view message) {
    closeBoth(request);
    selectTextMode();
    failWithMessage(message, false);
}

void runFileOperation(Direction direction, OperationRequest& request,
                      ProgressPresenter& presenter) {
    resetWorkingState();
    presenter.open();
    Run run{direction, request, presenter, ByteTransform(keyBlock, randomSource), {}};
    run.checksum.reset();

    presenter.stageInitializingKey();
    const auto password = std::span(reinterpret_cast<const std::uint8_t*>(request.password.data()),
                                    request.password.size());
    initialiseKey(keyBlock, password, randomSource,
                  [&](int index) { presenter.keyByteDone(index); });
    presenter.stageGeneratingKey();
    keyAutomaton.evolveKey(keyBlock, presenter);

    if (direction == Direction::Encrypt) {
        encryptFile(run);
    } else {
        decryptFile(run);
    }

    flushFile(request.outputFile);
    checkIo(FlushOutput);
    // A file that grew while it was read holds more than the result was made of.
    if (!atEndOfFile(request.inputFile)) {
        setPendingIo(InputChanged);
    }
    checkIo(InputAtEnd);
    request.outputFile.commit();
    checkIo(CommitOutput);
    presenter.endTransform();
    presenter.stageFinished();
    closeBoth(request);
    wipePasswords(request);
    pauseMs(FinishedPauseMs);
    presenter.close();
}

}  // namespace quillmar
