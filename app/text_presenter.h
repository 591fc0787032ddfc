#pragma once

#include <cstdint>

#include "app/progress_presenter.h"

namespace quillmar {

// Text-only mode: a status line per stage and up to ten dots for the payload.
class TextPresenter final : public ProgressPresenter {
  public:
    std::int32_t dotStep = 0;
    std::uint8_t dotCount = 0;
    // The position from which position div dotStep exceeds dotCount: the per-byte test is then
    // a comparison, not a division.
    std::int64_t nextTickAt = 0;

    void open() override {}
    void stageInitializingKey() override;
    void keyByteDone(int) override {}
    void stageGeneratingKey() override;
    void initialGrid(const CellGrid&) override {}
    void beforeGeneration(int, const CellGrid&) override {}
    void afterGeneration(int) override {}
    void stageHeader(Direction direction) override;
    void stageTransform(Direction direction) override;
    void beginProgress(std::int32_t total) override;
    void advance(std::int32_t position) override;
    void endTransform() override;
    void stageFinished() override;
    void close() override {}

  private:
    std::int64_t tickStep() const;
};

}  // namespace quillmar
