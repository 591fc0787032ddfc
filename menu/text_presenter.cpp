/*
 * Prints each stage as a line of text and the payload's progress as dots after the transform's
 * text; beginProgress sets the step and zeroes the count that advanceTo then raises, and
 * endTransform ends the dotted line.
 */
#include "menu/text_presenter.h"

#include "menu/progress_ticks.h"
#include "terminal/console.h"

namespace quillmar {

namespace {
constexpr int MaxDots = 10;
}

void TextPresenter::stageInitializingKey() {
    console_.writeLine("Initializing key.");
}

void TextPresenter::stageGeneratingKey() {
    console_.writeLine("Generating key.");
}

void TextPresenter::stageHeader(Direction direction) {
    console_.writeLine(direction == Direction::Encrypt ? "Creating header." : "Reading header.");
}

void TextPresenter::stageTransform(Direction direction) {
    console_.writeText(direction == Direction::Encrypt ? "Encrypting file." : "Decrypting file.");
}

void TextPresenter::beginProgress(std::int64_t total) {
    dotStep = total / MaxDots;
    dotCount = 0;
}

// Payloads of 2 to 9 bytes have no tenth to count in; they get a dot per byte (ticksAt).
void TextPresenter::advanceTo(std::int64_t position) {
    const std::int64_t count = ticksAt(dotStep, position);
    // Ticks past the tenth are counted but not shown: a total of 25 gives a step of 2 and 12 ticks
    // at position 25, yet ten dots.
    for (; dotCount < count; ++dotCount) {
        if (dotCount < MaxDots) {
            console_.writeText(".");
        }
    }
}

void TextPresenter::endTransform() {
    console_.writeLine();
}

void TextPresenter::stageFinished() {
    console_.writeLine("Finished.");
}

}  // namespace quillmar
