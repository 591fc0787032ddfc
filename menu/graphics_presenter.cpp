/*
 * Draws the operation's progress on the graphics screen as the hooks arrive. Each element is
 * recorded in surface.scene and drawn as pixels in the same step, so the two descriptions of the
 * picture must be changed together. Most hooks then call presentIfDue; a new generation and the
 * final text use their own present calls. open must succeed before the drawing hooks, and
 * beginProgress must set up the file bar's counters before advanceTo uses them.
 */
#include "menu/graphics_presenter.h"

#include <algorithm>
#include <string>

#include "menu/failure_policy.h"
#include "menu/progress_ticks.h"
#include "picture/screen_layout.h"

namespace quillmar {
namespace {

using namespace layout;

// Each element goes into the scene and is drawn in pixels at once, in the hooks' order.

int barTop(SceneBarKind bar) {
    return bar == SceneBarKind::Key          ? KeyBarTop
           : bar == SceneBarKind::Generation ? GenerationBarTop
                                             : FileBarTop;
}

void drawBarFrame(GraphicsSurface& surface, SceneBarKind bar) {
    surface.scene.bar(bar).framed = true;
    const int top = barTop(bar);
    setColor(surface, ForegroundColour);
    drawRectangle(surface, BarLeft, top, BarRight, top + BarHeight);
}

// column counts from 0 while the scene keeps the number of filled columns, so column 0 records 1.
// The maximum keeps a repeated or earlier column from shrinking the bar. The line starts one pixel
// inside the frame and ends one short of its lower edge, leaving the outline intact.
void drawBarColumn(GraphicsSurface& surface, SceneBarKind bar, int column) {
    int& columns = surface.scene.bar(bar).columns;
    columns = std::max(columns, column + 1);
    const int top = barTop(bar);
    setColor(surface, BarColour);
    drawLine(surface, BarLeft + 1 + column, top + 1, BarLeft + 1 + column, top + BarHeight - 1);
}

void drawText(GraphicsSurface& surface, SceneStage stage, int top, std::string_view text) {
    surface.scene.text(stage) = text;
    setColor(surface, ForegroundColour);
    // Qualified to reach the surface's own text routine, not the function above that records the
    // stage.
    quillmar::drawText(surface, TextLeft, top, text);
}

// Any viewLeft other than InitialViewLeft is recorded as the evolving view. Cells count from 1:
// cell (1, 1) begins at viewLeft + 1, ViewTop + 1, just inside the frame, and cell (3, 1) begins 2
// * CellPixels further right. Each cell is painted as a block of 2 by 2 pixels.
void drawCell(GraphicsSurface& surface, int viewLeft, int x, int y, int colour) {
    SceneView& view =
        viewLeft == InitialViewLeft ? surface.scene.initialView : surface.scene.evolvingView;
    view.set(x, y, static_cast<std::uint8_t>(colour));
    const int left = viewLeft + 1 + CellPixels * (x - 1);
    const int top = ViewTop + 1 + CellPixels * (y - 1);
    putPixel(surface, left, top, colour);
    putPixel(surface, left + 1, top, colour);
    putPixel(surface, left, top + 1, colour);
    putPixel(surface, left + 1, top + 1, colour);
}

// Dead cells are skipped, not erased, so this suits a view that has nothing drawn in it yet.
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

GraphicsPresenter::GraphicsPresenter(Console& console, DisplayChooser chooseDisplay,
                                     FramebufferAllocator allocate)
    : surface(console, std::move(chooseDisplay), std::move(allocate)) {}

void GraphicsPresenter::open() {
    if (const int code = enterGraphicsMode(surface); code != GraphicsOk) {
        failWithMessage(surface.console, "ERROR:GRAPHICS ERROR:" + describeFailure(code), false);
    }
}

void GraphicsPresenter::stageInitializingKey() {
    drawText(surface, SceneStage::InitializingKey, InitializingTextTop, "Initializing key.");
    drawBarFrame(surface, SceneBarKind::Key);
    presentIfDue(surface);
}

void GraphicsPresenter::keyByteDone(int index) {
    drawBarColumn(surface, SceneBarKind::Key, index);
    presentIfDue(surface);
}

void GraphicsPresenter::stageGeneratingKey() {
    surface.scene.viewsFramed = true;
    setColor(surface, ForegroundColour);
    drawRectangle(surface, InitialViewLeft, ViewTop, InitialViewLeft + ViewSize,
                  ViewTop + ViewSize);
    drawRectangle(surface, EvolvingViewLeft, ViewTop, EvolvingViewLeft + ViewSize,
                  ViewTop + ViewSize);
    drawText(surface, SceneStage::GeneratingKey, GeneratingTextTop, "Generating key.");
    drawBarFrame(surface, SceneBarKind::Generation);
    presentIfDue(surface);
}

// Both views start from the same grid; the left one given by InitialViewLeft then stays as it is,
// while beforeGeneration redraws the other.
void GraphicsPresenter::initialGrid(const CellGrid& grid) {
    drawLiveCells(surface, InitialViewLeft, grid);
    drawLiveCells(surface, EvolvingViewLeft, grid);
    presentIfDue(surface);
}

void GraphicsPresenter::beforeGeneration(int, const CellGrid& currentGrid) {
    for (int x = 1; x <= GridInterior; ++x) {
        for (int y = 1; y <= GridInterior; ++y) {
            // Dead cells are drawn too, in colour 0, which erases those that died since the last
            // drawing. The product relies on cells being 0 or 1.
            drawCell(surface, EvolvingViewLeft, x, y, ForegroundColour * currentGrid.at(x, y));
        }
    }
    presentFrame(surface);
}

void GraphicsPresenter::afterGeneration(int index) {
    drawBarColumn(surface, SceneBarKind::Generation, index);
    presentIfDue(surface);
}

void GraphicsPresenter::stageHeader(Direction direction) {
    drawText(surface, SceneStage::Header, HeaderTextTop,
             direction == Direction::Encrypt ? "Creating header." : "Reading header.");
    presentIfDue(surface);
}

void GraphicsPresenter::stageTransform(Direction direction) {
    drawText(surface, SceneStage::Transform, TransformTextTop,
             direction == Direction::Encrypt ? "Encrypting file." : "Decrypting file.");
    drawBarFrame(surface, SceneBarKind::File);
    presentIfDue(surface);
}

void GraphicsPresenter::beginProgress(std::int64_t total) {
    // Rounded down: a total of 1000 gives a step of 7, and a total of 100 gives 0, which sends
    // advanceTo to the proportional count.
    progressStep = total / BarColumns;
    tickCount = 0;
    progressTotal = total;
}

void GraphicsPresenter::advanceTo(std::int64_t position) {
    // Totals below 128 have no step: their bar fills by the share of the payload done.
    const std::int64_t count = progressStep > 0
                                   ? ticksAt(progressStep, position)
                                   : proportionalTicksAt(progressTotal, BarColumns, position);
    // The bar only grows: a position that brings no new tick draws and presents nothing.
    if (count <= tickCount) {
        return;
    }
    for (; tickCount < count; ++tickCount) {
        // The rounded step can fit into the total more than 128 times, as 7 goes 142 times into
        // 1000. Ticks beyond the last column are counted but not drawn.
        if (tickCount < BarColumns) {
            drawFileBarColumn(static_cast<int>(tickCount + 1));
        }
    }
    presentIfDue(surface);
}

void GraphicsPresenter::drawFileBarColumn(int tick) {
    // Ticks count from 1 and columns from 0, so the first tick fills column 0.
    drawBarColumn(surface, SceneBarKind::File, tick - 1);
}

void GraphicsPresenter::endTransform() {}

void GraphicsPresenter::stageFinished() {
    drawText(surface, SceneStage::Finished, FinishedTextTop, "Finished.");
    // No later hook draws anything, so the last text cannot be left for a following presentIfDue
    // to bring out.
    presentNow(surface);
}

void GraphicsPresenter::close() {
    leaveGraphicsMode(surface);
}

}  // namespace quillmar
