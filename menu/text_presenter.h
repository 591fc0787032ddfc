#pragma once

#include <cstdint>

#include "menu/progress_presenter.h"
#include "terminal/console.h"

namespace quillmar {

// Text-only mode: a status line per stage and up to ten dots for the payload.
class TextPresenter final : public ProgressPresenter {
  public:
    explicit TextPresenter(Console& console) : console_(console) {}

    std::int64_t dotStep = 0;   // total div 10
    std::int64_t dotCount = 0;  // ticks counted so far; the first ten are shown as dots

    void open() override {}
    void stageInitializingKey() override;
    void keyByteDone(int) override {}
    void stageGeneratingKey() override;
    void initialGrid(const CellGrid&) override {}
    void beforeGeneration(int, const CellGrid&) override {}
    void afterGeneration(int) override {}
    void stageHeader(Direction direction) override;
    void stageTransform(Direction direction) override;
    void beginProgress(std::int64_t total) override;
    void advanceTo(std::int64_t position) override;
    void endTransform() override;
    void stageFinished() override;
    void close() override {}

  private:
    Console& console_;
};

}  // namespace quillmar
