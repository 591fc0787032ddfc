#include "app/graphics_presenter.h"

#include <limits>
#include <string>

#include "app/fail_with_message.h"
#include "app/graphics_layout.h"

namespace quillmar {
namespace {

using namespace layout;

constexpr std::int64_t NoMoreTicks = std::numeric_limits<std::int64_t>::max();

void drawBarFrame(GraphicsSurface& surface, int top) {
    setColor(surface, ForegroundColour);
    drawRectangle(surface, BarLeft, top, BarRight, top + BarHeight);
}

void drawBarColumn(GraphicsSurface& surface, int top, int column) {
    setColor(surface, BarColour);
    drawLine(surface, BarLeft + 1 + column, top + 1, BarLeft + 1 + column, top + BarHeight - 1);
}

void drawText(GraphicsSurface& surface, int top, std::string_view text) {
    setColor(surface, ForegroundColour);
    quillmar::drawText(surface, TextLeft, top, text);
}

void drawCell(GraphicsSurface& surface, int viewLeft, int x, int y, int colour) {
    const int left = viewLeft + 1 + CellPixels * (x - 1);
    const int top = ViewTop + 1 + CellPixels * (y - 1);
    putPixel(surface, left, top, colour);
    putPixel(surface, left + 1, top, colour);
    putPixel(surface, left, top + 1, colour);
    putPixel(surface, left + 1, top + 1, colour);
}

void drawLiveCells(GraphicsSurface& surface, int viewLeft, const CellGrid& grid) {
    for (int x = 1; x <= GridInterior; ++x) {
        for (int y = 1; y <= GridInterior; ++y) {
            if (grid.at(x, y) == 1) {
                drawCell(surface, viewLeft, x, y, ForegroundColour);
            }
        }
    }
}

}  // namespace

GraphicsPresenter::GraphicsPresenter(DisplayChooser chooseDisplay, FramebufferAllocator allocate)
    : surface(std::move(chooseDisplay), std::move(allocate)) {}

void GraphicsPresenter::open() {
    if (const int code = enterGraphicsMode(surface); code != GraphicsOk) {
        failWithMessage("ERROR:GRAPHICS ERROR:" + describeFailure(code), false);
    }
}

void GraphicsPresenter::stageInitializingKey() {
    drawText(surface, InitializingTextTop, "Initializing key.");
    drawBarFrame(surface, KeyBarTop);
    presentIfDue(surface);
}

void GraphicsPresenter::keyByteDone(int index) {
    drawBarColumn(surface, KeyBarTop, index);
    presentIfDue(surface);
}

void GraphicsPresenter::stageGeneratingKey() {
    setColor(surface, ForegroundColour);
    drawRectangle(surface, InitialViewLeft, ViewTop, InitialViewLeft + ViewSize,
                  ViewTop + ViewSize);
    drawRectangle(surface, EvolvingViewLeft, ViewTop, EvolvingViewLeft + ViewSize,
                  ViewTop + ViewSize);
    drawText(surface, GeneratingTextTop, "Generating key.");
    drawBarFrame(surface, GenerationBarTop);
    presentIfDue(surface);
}

void GraphicsPresenter::initialGrid(const CellGrid& grid) {
    drawLiveCells(surface, InitialViewLeft, grid);
    drawLiveCells(surface, EvolvingViewLeft, grid);
    presentIfDue(surface);
}

void GraphicsPresenter::beforeGeneration(int, const CellGrid& currentGrid) {
    for (int x = 1; x <= GridInterior; ++x) {
        for (int y = 1; y <= GridInterior; ++y) {
            drawCell(surface, EvolvingViewLeft, x, y, ForegroundColour * currentGrid.at(x, y));
        }
    }
    presentFrame(surface);
}

void GraphicsPresenter::afterGeneration(int index) {
    drawBarColumn(surface, GenerationBarTop, index);
    presentIfDue(surface);
}

void GraphicsPresenter::stageHeader(Direction direction) {
    drawText(surface, HeaderTextTop,
             direction == Direction::Encrypt ? "Creating header." : "Reading header.");
    presentIfDue(surface);
}

void GraphicsPresenter::stageTransform(Direction direction) {
    drawText(surface, TransformTextTop,
             direction == Direction::Encrypt ? "Encrypting file." : "Decrypting file.");
    drawBarFrame(surface, FileBarTop);
    presentIfDue(surface);
}

void GraphicsPresenter::beginProgress(std::int32_t total) {
    progressStep = total / BarColumns;
    tickCount = 0;
    progressTotal = total;
    if (progressStep > 0) {
        nextTickAt = progressStep;
    } else if (total >= 2) {
        nextTickAt = 2;  // the first call already fills part of the bar
    } else {
        nextTickAt = NoMoreTicks;
    }
}

void GraphicsPresenter::advance(std::int32_t position) {
    if (position < nextTickAt) {
        return;
    }
    if (progressStep > 0) {
        // The count grows by one while it lags behind position div progressStep.
        ++tickCount;
        nextTickAt = std::int64_t{progressStep} * (tickCount + 1);
        if (tickCount <= BarColumns) {
            drawFileBarColumn(static_cast<int>(tickCount));
            presentIfDue(surface);
        }
        return;
    }
    // Fewer than 128 bytes: as many columns as the share of the payload done.
    const auto filled = static_cast<unsigned>(std::int64_t{BarColumns} * position / progressTotal);
    while (tickCount < filled && tickCount < BarColumns) {
        ++tickCount;
        drawFileBarColumn(static_cast<int>(tickCount));
    }
    nextTickAt = tickCount < BarColumns
                     ? (std::int64_t{progressTotal} * (tickCount + 1) + BarColumns - 1) / BarColumns
                     : NoMoreTicks;
    presentIfDue(surface);
}

void GraphicsPresenter::drawFileBarColumn(int tick) {
    drawBarColumn(surface, FileBarTop, tick - 1);
}

void GraphicsPresenter::endTransform() {}

void GraphicsPresenter::stageFinished() {
    drawText(surface, FinishedTextTop, "Finished.");
    presentNow(surface);
}

void GraphicsPresenter::close() {
    leaveGraphicsMode(surface);
}

}  // namespace quillmar
