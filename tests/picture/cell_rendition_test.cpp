#include "picture/cell_rendition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillmar {
namespace {

// Both columns are included and each cell gives one character. Symbols beyond ASCII become '#', so
// a stray block or frame symbol shows up as a mismatch.
std::string rowText(const CellPicture& picture, int row, int first, int last) {
    std::string out;
    for (int column = first; column <= last; ++column) {
        const char32_t c = picture.at(column, row).symbol;
        out += c < 0x80 ? static_cast<char>(c) : '#';
    }
    return out;
}

// A scene stopped during key generation: the key bar is full, the generation bar has just begun,
// and the header, file and finished parts are left unset so that tests can check their places stay
// blank.
OperationScene keyStages() {
    OperationScene scene;
    scene.text(SceneStage::InitializingKey) = "Initializing key.";
    scene.bar(SceneBarKind::Key) = {true, 128};
    scene.text(SceneStage::GeneratingKey) = "Generating key.";
    scene.bar(SceneBarKind::Generation) = {true, 13};  // one full cell and five eighths
    scene.viewsFramed = true;
    scene.initialView.set(1, 1, 15);    // upper half of the first cell
    scene.initialView.set(32, 32, 15);  // lower half of the last
    scene.evolvingView.set(5, 3, 15);
    scene.evolvingView.set(5, 4, 15);  // both halves
    return scene;
}

TEST(CellRendition, SetsTheSceneInCellsOfItsOwn) {
    CellPicture picture;
    renderCells(keyStages(), CellLayoutRows, CellSymbolSet::unicode(), picture);
    const CellPlaces places = cellPlaces(CellLayoutRows);
    EXPECT_EQ(rowText(picture, places.initializingRow, 2, 18), "Initializing key.");
    // The text ends in column 16; the two spaces after it show that nothing is left standing
    // behind the shorter line.
    EXPECT_EQ(rowText(picture, places.generatingRow, 2, 18), "Generating key.  ");
    // The header and the file bar are not shown yet: nothing stands at their places.
    EXPECT_EQ(rowText(picture, places.transformRow, 1, 80), std::string(80, ' '));
    EXPECT_EQ(rowText(picture, places.finishedRow, 1, 80), std::string(80, ' '));

    // The bar's sides stand in columns 21 and 38, outside the 16 cells between them. Each cell
    // holds 8 of the 128 steps, so a full bar fills columns 22 to 37.
    EXPECT_EQ(picture.at(21, places.initializingRow).symbol, U'\u2595');
    EXPECT_EQ(picture.at(38, places.initializingRow).symbol, U'\u258f');
    for (int column = 22; column <= 37; ++column) {
        EXPECT_EQ(picture.at(column, places.initializingRow), (Cell{U'\u2588', 1, 0}));
    }
    EXPECT_EQ(picture.at(22, places.generatingRow), (Cell{U'\u2588', 1, 0}));
    // Of 13 steps, 8 fill column 22 and the other 5 give the five-eighths block here.
    EXPECT_EQ(picture.at(23, places.generatingRow), (Cell{U'\u258b', 1, 0}));
    EXPECT_EQ(picture.at(24, places.generatingRow).symbol, U' ');

    const int top = places.viewTopRow;
    EXPECT_EQ(picture.at(InitialViewColumn, top).symbol, U'\u250c');
    // The frame spans 34 columns and 18 rows: 32 view columns, 16 rows of two view cells each, and
    // one line on every side. Its last corner is thus 33 right and 17 down.
    EXPECT_EQ(picture.at(EvolvingViewColumn + 33, top + 17).symbol, U'\u2518');
    EXPECT_EQ(picture.at(InitialViewColumn + 1, top + 1), (Cell{U'\u2580', 15, 0}));
    EXPECT_EQ(picture.at(InitialViewColumn + 32, top + 16), (Cell{U'\u2584', 15, 0}));
    // View rows 3 and 4 share the second character row, and with both lit the cell becomes a full
    // block.
    EXPECT_EQ(picture.at(EvolvingViewColumn + 5, top + 2), (Cell{U'\u2588', 15, 0}));
    // Counts view symbols over the whole picture to catch strays. Full blocks count only in colour
    // 15, as the bars use the same symbol in colour 1. The four lit view cells make three
    // characters, since two of them share one.
    int lit = 0;
    for (const Cell& cell : picture.cells) {
        lit += cell.symbol == U'\u2580' || cell.symbol == U'\u2584' ||
               (cell.symbol == U'\u2588' && cell.foreground == 15);
    }
    EXPECT_EQ(lit, 3);
}

// What each kind of terminal gets for a partly filled bar cell and a cell with one live half.
TEST(CellRendition, TakesOnlySymbolsTheTerminalHas) {
    struct Case {
        const char* name;
        CellSymbolSet symbols;
        char32_t barSide, partBar, fullBar, halfView, frameCorner;
    };
    // Without eighths, the five-eighths bar cell falls back to the left half block. The set also
    // lacks the box corner, so the frame gets '+' although its vertical line is present.
    const char32_t halves[] = {U'\u2588', U'\u258c', U'\u2502', U'\u2580', U'\u2584'};
    const std::vector<Case> cases = {
        {"unicode", CellSymbolSet::unicode(), U'\u2595', U'\u258b', U'\u2588', U'\u2580',
         U'\u250c'},
        {"debian console fonts", CellSymbolSet::debianConsoleFonts(), U'\u2502', U'\u2592',
         U'\u2588', U'\u2592', U'\u250c'},
        {"halves but no eighths", CellSymbolSet::only(halves), U'\u2502', U'\u258c', U'\u2588',
         U'\u2580', U'+'},
        {"ascii", CellSymbolSet::only({}), U'|', U':', U'#', U':', U'+'},
    };
    for (const Case& c : cases) {
        CellPicture picture;
        renderCells(keyStages(), CompactCellLayoutRows, c.symbols, picture);
        const CellPlaces places = cellPlaces(CompactCellLayoutRows);
        // The bottom line of the view frame is the last row of the compact layout, so nothing is
        // left to spare below it.
        EXPECT_EQ(places.viewTopRow + 17, CompactCellLayoutRows);
        EXPECT_EQ(picture.at(21, places.generatingRow).symbol, c.barSide) << c.name;
        EXPECT_EQ(picture.at(22, places.generatingRow).symbol, c.fullBar) << c.name;
        EXPECT_EQ(picture.at(23, places.generatingRow).symbol, c.partBar) << c.name;
        EXPECT_EQ(picture.at(InitialViewColumn + 1, places.viewTopRow + 1).symbol, c.halfView)
            << c.name;
        EXPECT_EQ(picture.at(InitialViewColumn, places.viewTopRow).symbol, c.frameCorner) << c.name;
    }
}

// The stage texts keep the screen's rhythm: one row each, one after the other, and "Finished."
// set apart by a row where the terminal has it; the views below, a row apart.
TEST(CellRendition, TheStageTextsKeepTheScreensRhythmOfRows) {
    for (const int rows : {CellLayoutRows, CompactCellLayoutRows, TallCellLayoutRows}) {
        const CellPlaces places = cellPlaces(rows);
        EXPECT_EQ(places.initializingRow, 1) << rows;
        EXPECT_EQ(places.generatingRow, 2) << rows;
        EXPECT_EQ(places.headerRow, 3) << rows;
        EXPECT_EQ(places.transformRow, 4) << rows;
        EXPECT_EQ(places.finishedRow, rows >= CellLayoutRows ? 6 : 5) << rows;
        EXPECT_EQ(places.viewTopRow, places.finishedRow + 2) << rows;
        // Views of half cells, 16 rows and their frame, end on the last row.
        EXPECT_EQ(places.viewTopRow + 17, std::min(rows, CellLayoutRows)) << rows;
    }
}

// A console without half blocks but with the rows for it shows every view cell exactly.
TEST(CellRendition, ATallConsoleWithoutHalfBlocksGivesEachViewCellACharacterCell) {
    const CellSymbolSet console = CellSymbolSet::debianConsoleFonts();
    // The tall layout needs both enough rows and a lack of half blocks: 40 rows are too few for
    // it, and at 48 rows a Unicode terminal still keeps the standard one.
    EXPECT_EQ(cellLayoutRows(40, console), CellLayoutRows);
    EXPECT_EQ(cellLayoutRows(48, CellSymbolSet::unicode()), CellLayoutRows);
    ASSERT_EQ(cellLayoutRows(48, console), TallCellLayoutRows);
    CellPicture picture;
    renderCells(keyStages(), TallCellLayoutRows, console, picture);
    const int top = cellPlaces(TallCellLayoutRows).viewTopRow;
    // Here 32 view rows and two frame lines take 34 rows, which puts the bottom line at 33 below
    // the top.
    EXPECT_EQ(top + 33, TallCellLayoutRows);
    EXPECT_EQ(picture.at(InitialViewColumn + 1, top + 1).symbol, U'\u2588');
    EXPECT_EQ(picture.at(InitialViewColumn + 1, top + 2).symbol, U' ');
    EXPECT_EQ(picture.at(InitialViewColumn + 32, top + 32).symbol, U'\u2588');
    // View row y now stands at top + y, so the cells at rows 3 and 4 are separate full blocks
    // instead of one shared character.
    EXPECT_EQ(picture.at(EvolvingViewColumn + 5, top + 3).symbol, U'\u2588');
    EXPECT_EQ(picture.at(EvolvingViewColumn + 5, top + 4).symbol, U'\u2588');
    EXPECT_EQ(picture.at(EvolvingViewColumn, top + 33).symbol, U'\u2514');
}

// The console fonts' tables, one line for each group of fonts with the same symbols.
struct FontTable {
    // The text before the colon, used only to name the fonts when a check fails.
    std::string fonts;
    std::vector<char32_t> symbols;
};

// Reads lines of the form "names: code code ...", with the codes in hexadecimal, and skips empty
// lines and those starting with '#'. If the file cannot be opened the result is empty, which the
// caller must check.
std::vector<FontTable> consoleFontTables() {
    std::ifstream file(QUILLMAR_TEST_DATA "/console_font_symbols.txt");
    std::vector<FontTable> tables;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        FontTable table{line.substr(0, colon), {}};
        std::istringstream codes(line.substr(colon + 1));
        std::string code;
        while (codes >> code) {
            table.symbols.push_back(static_cast<char32_t>(std::stoul(code, nullptr, 16)));
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

// Every symbol of a whole operation's rendition, checked against each font: both what a
// terminal that only says "linux" gets and what a console reports of its own loaded font.
TEST(CellRendition, TheConsoleGetsOnlySymbolsItsFontsHold) {
    OperationScene scene = keyStages();
    scene.text(SceneStage::Header) = "Reading header.";
    scene.text(SceneStage::Transform) = "Decrypting file.";
    // 77 steps make nine full cells and five eighths, so a partly filled cell is among the symbols
    // checked.
    scene.bar(SceneBarKind::File) = {true, 77};
    scene.text(SceneStage::Finished) = "Finished.";
    for (int x = 1; x <= SceneViewCells; ++x) {
        for (int y = 1; y <= SceneViewCells; ++y) {
            // The pattern yields every kind of half-block pair. Column 2 lights rows 1 and 2
            // together; column 3 lights row 3 without 4, and row 6 without 5.
            scene.initialView.set(x, y, (x * 7 + y * y) % 3 == 0 ? 15 : 0);
            scene.evolvingView.set(x, y, (x + y) % 2 == 0 ? 15 : 0);
        }
    }
    const std::vector<FontTable> tables = consoleFontTables();
    // Without a table the loops below would check nothing and the test would still pass.
    ASSERT_GE(tables.size(), 1u);
    for (const FontTable& table : tables) {
        for (const CellSymbolSet& symbols :
             {CellSymbolSet::debianConsoleFonts(), CellSymbolSet::only(table.symbols)}) {
            // With 60 rows a set without half blocks may get the tall layout, so its symbols are
            // checked as well as the standard layout's.
            for (const int rows : {CellLayoutRows, cellLayoutRows(60, symbols)}) {
                CellPicture picture;
                renderCells(scene, rows, symbols, picture);
                for (const Cell& cell : picture.cells) {
                    // ASCII is taken as present in each font and is not looked up in the tables.
                    if (cell.symbol >= 0x80) {
                        ASSERT_TRUE(std::find(table.symbols.begin(), table.symbols.end(),
                                              cell.symbol) != table.symbols.end())
                            << std::hex << static_cast<unsigned>(cell.symbol) << " not in "
                            << table.fonts;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quillmar
