/*
 * Turns a framebuffer of palette numbers into terminal text by way of the Chafa library.
 * openCellCanvas sets up a canvas and a terminal description, drawCells converts the pixels to
 * RGBA, lets Chafa choose the symbols and appends its output, and closeCellCanvas gives both
 * objects back. Drawing needs a canvas that was opened with success, since it uses the Chafa
 * objects and the pixel buffer unchecked.
 */
#include "picture/cell_canvas.h"

#include <chafa.h>

#include "picture/graphics_constants.h"
#include "picture/palette.h"

namespace quillmar {

struct ChafaObjects {
    ChafaCanvas* canvas = nullptr;
    ChafaTermInfo* termInfo = nullptr;
};

bool openCellCanvas(CellCanvas& canvas, int columns, int rows) {
    // Opening again replaces the earlier canvas; without this its objects would leak.
    closeCellCanvas(canvas);
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(
        symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                              CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER));
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, columns, rows);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_INDEXED_16);
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    // Chafa's preprocessing can raise contrast and saturation for small palettes, but these pixels
    // already have the palette's colours.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_symbol_map(config, symbols);

    auto* chafa = new ChafaObjects;
    chafa->canvas = chafa_canvas_new(config);
    // The plain terminal description, not one guessed from the environment: the output then
    // depends on nothing but the picture.
    chafa->termInfo = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    // The canvas keeps a private copy of the configuration, so both local references can go.
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
    // Stored before the check so that closeCellCanvas can release whichever of the two was made.
    canvas.chafa = chafa;
    if (chafa->canvas == nullptr || chafa->termInfo == nullptr) {
        closeCellCanvas(canvas);
        return false;
    }
    canvas.columns = columns;
    canvas.rows = rows;
    canvas.rgba.resize(static_cast<std::size_t>(ScreenWidth) * ScreenHeight * 4);
    return true;
}

void drawCells(CellCanvas& canvas, const std::uint8_t* framebuffer, std::string& out) {
    std::uint8_t* pixel = canvas.rgba.data();
    for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) {
        // Only the low four bits pick a colour, so a byte of 0x1f reads entry 15 and the index
        // stays within 0 to 15.
        const Rgb& colour = StandardPalette[framebuffer[i] & 0x0f];
        *pixel++ = colour.red;
        *pixel++ = colour.green;
        *pixel++ = colour.blue;
        *pixel++ = 255;
    }
    chafa_canvas_draw_all_pixels(canvas.chafa->canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 canvas.rgba.data(), ScreenWidth, ScreenHeight, ScreenWidth * 4);
    GString* printed = chafa_canvas_print(canvas.chafa->canvas, canvas.chafa->termInfo);
    // Rows are joined by bare line ends; a carriage return goes with each, so that the rows
    // line up whatever the terminal's output settings.
    for (gsize i = 0; i < printed->len; ++i) {
        if (printed->str[i] == '\n') {
            out += '\r';
        }
        out += printed->str[i];
    }
    g_string_free(printed, TRUE);
}

void closeCellCanvas(CellCanvas& canvas) {
    if (canvas.chafa == nullptr) {
        return;
    }
    if (canvas.chafa->canvas != nullptr) {
        chafa_canvas_unref(canvas.chafa->canvas);
    }
    if (canvas.chafa->termInfo != nullptr) {
        chafa_term_info_unref(canvas.chafa->termInfo);
    }
    delete canvas.chafa;
    // Cleared so that a second close returns at once.
    canvas.chafa = nullptr;
    canvas.rgba = {};
}

}  // namespace quillmar
