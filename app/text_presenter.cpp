#include "app/text_presenter.h"

#include "terminal/console.h"

namespace quillmar {

namespace {
constexpr int MaxDots = 10;
}

void TextPresenter::stageInitializingKey() {
    writeLine("Initializing key.");
}

void TextPresenter::stageGeneratingKey() {
    writeLine("Generating key.");
}

void TextPresenter::stageHeader(Direction direction) {
    writeLine(direction == Direction::Encrypt ? "Creating header." : "Reading header.");
}

void TextPresenter::stageTransform(Direction direction) {
    writeText(direction == Direction::Encrypt ? "Encrypting file." : "Decrypting file.");
}

void TextPresenter::beginProgress(std::int32_t total) {
    dotStep = total / MaxDots;
    dotCount = 0;
    nextTickAt = tickStep();
}

// Payloads of 2 to 9 bytes have no tenth to count in; they get a dot per byte instead of a
// division by zero.
std::int64_t TextPresenter::tickStep() const {
    return dotStep > 0 ? dotStep : 1;
}

void TextPresenter::advance(std::int32_t position) {
    if (position >= nextTickAt) {
        ++dotCount;
        nextTickAt += tickStep();
        if (dotCount <= MaxDots) {
            writeText(".");
        }
    }
}

void TextPresenter::endTransform() {
    writeLine();
}

void TextPresenter::stageFinished() {
    writeLine("Finished.");
}

}  // namespace quillmar
