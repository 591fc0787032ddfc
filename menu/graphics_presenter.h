#pragma once
// The operation on the graphics screen: stage texts, three progress bars and the key grid
// before and during its evolution.

#include <cstdint>

#include "display/graphics_surface.h"
#include "menu/progress_presenter.h"

namespace quillmar {

class GraphicsPresenter : public ProgressPresenter {
  public:
    // The display is chosen at the first operation; tests choose their own.
    explicit GraphicsPresenter(Console& console,
                               DisplayChooser chooseDisplay = quillmar::chooseDisplay,
                               FramebufferAllocator allocate = allocateFramebuffer);

    void open() override;
    void stageInitializingKey() override;
    void keyByteDone(int index) override;
    void stageGeneratingKey() override;
    void initialGrid(const CellGrid& grid) override;
    void beforeGeneration(int index, const CellGrid& currentGrid) override;
    void afterGeneration(int index) override;
    void stageHeader(Direction direction) override;
    void stageTransform(Direction direction) override;
    void beginProgress(std::int64_t total) override;
    void advanceTo(std::int64_t position) override;
    void endTransform() override;
    void stageFinished() override;
    void close() override;

    GraphicsSurface surface;

  private:
    void drawFileBarColumn(int tick);

    std::int64_t progressStep = 0;   // total div 128
    std::int64_t tickCount = 0;      // file bar ticks counted
    std::int64_t progressTotal = 0;  // for totals below 128, whose bar fills by proportion
};

}  // namespace quillmar
