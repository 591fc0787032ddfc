#include "menu/file_operation.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "container/container_operation.h"
#include "container/run_key.h"
#include "menu/failure_policy.h"
#include "terminal/console.h"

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

void closeBoth(OperationRequest& request) {
    failOnIo(request.inputFile.close().code, CloseInput);
    failOnIo(request.outputFile.file().close().code, CloseOutput);
}

// What each step of the container's sequence means to the user: where its failed call is
// reported from, or the program's own message.
struct StepReport {
    ContainerStep step;
    IoLocation location;
    // Empty for a failed file call, which is reported by location and code. When set, it alone is
    // shown, and location goes unused.
    std::string_view message;
};

// Rows are found by step, so their order is free. A step without a row passes through endOnFailure
// without a throw and the operation goes on to commit, so a new way to fail needs its row here.
constexpr std::array StepReports = {
    StepReport{ContainerStep::WriteMagic, WriteMagic, {}},
    StepReport{ContainerStep::WriteSalt, WriteSalt, {}},
    StepReport{ContainerStep::InputSize, InputSize, {}},
    StepReport{ContainerStep::ReadFirst, ReadFirst, {}},
    StepReport{ContainerStep::WriteFirst, WriteFirst, {}},
    StepReport{ContainerStep::ReadPayload, ReadPayload, {}},
    StepReport{ContainerStep::WritePayload, WritePayload, {}},
    StepReport{ContainerStep::WriteChecksum, WriteChecksum, {}},
    StepReport{ContainerStep::ReadMagic, ReadMagic, {}},
    StepReport{ContainerStep::ReadSalt, ReadSalt, {}},
    StepReport{ContainerStep::ReadChecksum, ReadChecksum, {}},
    StepReport{ContainerStep::FlushOutput, FlushOutput, {}},
    StepReport{ContainerStep::InputAtEnd, InputAtEnd, {}},
    StepReport{ContainerStep::NotAContainer, {}, "ERROR:NOT A VALID QUILLMAR FILE"},
    StepReport{ContainerStep::ChecksumMismatch, {}, "ERROR:CHECKSUM NOT MATCHING"},
};

void endOnFailure(Console& console, OperationRequest& request, const ContainerResult& result) {
    for (const StepReport& r : StepReports) {
        if (r.step == result.step) {
            if (!r.message.empty()) {
                failOperation(console, request, r.message);
            }
            failOnIo(result.code, r.location);
        }
    }
}

}  // namespace

// The files are closed before the message is shown: if a close fails, its runtime error is thrown
// from closeBoth and ends the run in place of this message.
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
        // Wiped once the payload is through, or however the operation ends before that: a
        // failure or a break ends it from anywhere below.
        RunKey key(
            request.password.bytes(), [&](int index) { presenter.keyByteDone(index); },
            [&] { presenter.stageGeneratingKey(); }, presenter);
        const ContainerHooks hooks{[&](ContainerStage stage) {
                                       if (stage == ContainerStage::Header) {
                                           presenter.stageHeader(direction);
                                       } else {
                                           presenter.stageTransform(direction);
                                       }
                                   },
                                   [&](std::int64_t total) { presenter.beginProgress(total); },
                                   [&](std::int64_t done) { presenter.advanceTo(done); },
                                   [&console] { console.serviceBreak(); }};
        // Both files were opened by the dialog.
        ContainerInput input(ByteSource::plainFile(request.inputFile));
        const ByteSink output(request.outputFile.file());
        const ContainerResult result = direction == Direction::Encrypt
                                           ? encrypt(input, output, key.containerKey(), hooks)
                                           : decrypt(input, output, key.containerKey(), hooks);
        endOnFailure(console, request, result);
    }

    failOnIo(request.outputFile.commit().code, CommitOutput);
    {
        // The result is in place: a break or a termination that came meanwhile (while the
        // replacement was put on disk) ends the run only once it is shown as finished.
        const Console::StopsHeld finishing(console);
        presenter.endTransform();
        presenter.stageFinished();
    }
    closeBoth(request);
    wipePasswords(request);
    console.pauseMs(FinishedPauseMs);
    presenter.close();
}

}  // namespace quillmar
