/*
 * Shows an operation on a graphics surface: stage texts, three bars of columns, and two square
 * views of the key grid. The stage methods draw into the surface and then call one of the present
 * functions, so a new drawing step needs such a call after it. open() comes first and ends the
 * program if graphics mode cannot be entered. The file bar alone keeps state: beginProgress resets
 * its step, total and tick count, and advanceTo then draws the columns still owed for a position.
 */
#include "app/graphics_presenter.h"

#include <string>

#include "app/failure_policy.h"
#include "app/progress_ticks.h"
#include "picture/screen_layout.h"

namespace quillmar {
namespace {

using namespace layout;

void drawBarFrame(GraphicsSurface& surface, int top) {
    setColor(surface, ForegroundColour);
    drawRectangle(surface, BarLeft, top, BarRight, top + BarHeight);
}

// Columns count from 0 and start one pixel inside the frame, so column 0 lies at BarLeft + 1.
void drawBarColumn(GraphicsSurface& surface, int top, int column) {
    setColor(surface, BarColour);
    drawLine(surface, BarLeft + 1 + column, top + 1, BarLeft + 1 + column, top + BarHeight - 1);
}

void drawText(GraphicsSurface& surface, int top, std::string_view text) {
    setColor(surface, ForegroundColour);
    quillmar::drawText(surface, TextLeft, top, text);
}

// Cells count from 1: cell (1, 1) starts one pixel inside the frame, and x = 3 starts two cell
// widths further right. The four pixels fill a cell only if CellPixels is 2.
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

GraphicsPresenter::GraphicsPresenter(Console& console, DisplayChooser chooseDisplay,
                                     FramebufferAllocator allocate)
    : surface(console, std::move(chooseDisplay), std::move(allocate)) {}

void GraphicsPresenter::open() {
    if (const int code = enterGraphicsMode(surface); code != GraphicsOk) {
        failWithMessage(surface.console, "ERROR:GRAPHICS ERROR:" + describeFailure(code), false);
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
            // The view still shows earlier cells, so dead ones are painted too: the colour times 0
            // is colour 0, times 1 the foreground. The cells must hold 0 or 1.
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

void GraphicsPresenter::beginProgress(std::int64_t total) {
    progressStep = total / BarColumns;
    tickCount = 0;
    progressTotal = total;
}

void GraphicsPresenter::advanceTo(std::int64_t position) {
    // Totals below 128 have no step: their bar fills by the share of the payload done.
    const std::int64_t count = progressStep > 0
                                   ? ticksAt(progressStep, position)
                                   : proportionalTicksAt(progressTotal, BarColumns, position);
    if (count <= tickCount) {
        return;
    }
    // A position may jump over several ticks, and the loop catches up on each column owed. From
    // tickCount 3 to count 6 it handles ticks 4, 5 and 6.
    for (; tickCount < count; ++tickCount) {
        // The step is rounded down, so ticks can outnumber columns: 1000 bytes over 128 columns
        // give a step of 7, and 142 such steps fit. The surplus is counted but not drawn.
        if (tickCount < BarColumns) {
            drawFileBarColumn(static_cast<int>(tickCount + 1));
        }
    }
    presentIfDue(surface);
}

void GraphicsPresenter::drawFileBarColumn(int tick) {
    drawBarColumn(surface, FileBarTop, tick - 1);
}

void GraphicsPresenter::endTransform() {}

void GraphicsPresenter::stageFinished() {
    drawText(surface, FinishedTextTop, "Finished.");
    // Presented at once, since no drawing follows that could bring it to the screen.
    presentNow(surface);
}

void GraphicsPresenter::close() {
    leaveGraphicsMode(surface);
}

}  // namespace quillmar
