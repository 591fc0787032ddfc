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
    // total: the number of payload bytes, of any size.
    virtual void beginProgress(std::int64_t total) = 0;
    // Every payload byte up to position (2..total) is written. Called once per block; it shows
    // what one call per byte, for each position since the last call, would show.
    virtual void advanceTo(std::int64_t position) = 0;
    virtual void endTransform() = 0;
    virtual void stageFinished() = 0;
    virtual void close() = 0;
};

}  // namespace quillmar
