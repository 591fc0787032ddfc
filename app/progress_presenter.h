#pragma once
// How an operation shows its stages, its key grids and its progress.

#include <cstdint>

#include "cipher/cell_grid.h"

namespace quillmar {

enum class Direction { Encrypt, Decrypt };

class ProgressPresenter {
  public:
    virtual ~ProgressPresenter() = default;

    virtual void open() = 0;
    virtual void stageInitializingKey() = 0;
    virtual void keyByteDone(int index) = 0;
    virtual void stageGeneratingKey() = 0;
    virtual void initialGrid(const CellGrid& grid) = 0;
    virtual void beforeGeneration(int index, const CellGrid& currentGrid) = 0;
    virtual void afterGeneration(int index) = 0;
    virtual void stageHeader(Direction direction) = 0;
    virtual void stageTransform(Direction direction) = 0;
    virtual void beginProgress(std::int32_t total) = 0;
    // Once per payload byte from the second on, after it is written: position 2..total.
    virtual void advance(std::int32_t position) = 0;
    virtual void endTransform() = 0;
    virtual void stageFinished() = 0;
    virtual void close() = 0;
};

}  // namespace quillmar
