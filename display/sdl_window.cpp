/*
 * Shows a framebuffer of colour numbers in a resizable SDL window, with everything that has to
 * last between calls held in the caller's SdlWindow. openWindow brings video up through
 * startWindowVideo, then makes window, renderer and texture in that order, each resting on the one
 * before. For each frame, drawWindowFrame turns the colour numbers into texture pixels and queues
 * the copy, and presentWindowFrame shows it and empties the event queue. closeWindow undoes
 * openWindow but leaves video running; stopWindowVideo ends both.
 */
#include "display/sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "picture/graphics_constants.h"
#include "picture/palette.h"

namespace quillmar {
namespace {

// Whole-number scale that leaves room for the window's decorations on the desktop.
int windowScale() {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
        return 1;
    }
    // A tenth of the height is kept back. With 2560 x 1400 usable, the width allows 2560 / 640 = 4
    // and the height 1260 / 480 = 2, so the scale is 2 and the window 1280 x 960.
    return std::max(1, std::min(usable.w / ScreenWidth, usable.h * 9 / 10 / ScreenHeight));
}

bool hasValue(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool startWindowVideo(SdlWindow& window) {
    if (window.videoReady) {
        return true;
    }
    // A driver already named here is left to SDL, which reads the variable itself.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen == nullptr || *chosen == '\0') {
        // Only the desktops this session names: a driver asked for without one may complain
        // on the terminal.
        std::string drivers;
        if (hasValue("DISPLAY")) {
            drivers = "x11";
        }
        // With both variables set the list is "x11,wayland", and SDL tries the drivers in that
        // order.
        if (hasValue("WAYLAND_DISPLAY")) {
            drivers += drivers.empty() ? "wayland" : ",wayland";
        }
        if (drivers.empty()) {
            return false;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    // Ctrl-C and termination stay with the console, which restores the terminal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL reads this when a texture is created, so it has to be set before openWindow makes one;
    // it keeps enlarged pixels sharp.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // The flag records that one start is held, so stopWindowVideo gives back exactly that one;
    // after a failure it stays false and a later call tries again.
    window.videoReady = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return window.videoReady;
}

int openWindow(SdlWindow& window) {
    if (!startWindowVideo(window)) {
        return WindowVideoFailed;
    }
    const int scale = windowScale();
    window.window =
        SDL_CreateWindow("Quillmar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         ScreenWidth * scale, ScreenHeight * scale, SDL_WINDOW_RESIZABLE);
    if (window.window == nullptr) {
        return WindowCreateFailed;
    }
    window.renderer = SDL_CreateRenderer(window.window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (window.renderer == nullptr) {
        window.renderer = SDL_CreateRenderer(window.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (window.renderer == nullptr) {
        closeWindow(window);
        return WindowRendererFailed;
    }
    SDL_RendererInfo info{};
    // Asked of the renderer itself, because the software fallback was not requested with vsync.
    window.vsync = SDL_GetRendererInfo(window.renderer, &info) == 0 &&
                   (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    // Copies are addressed in screen pixels and enlarged by whole steps only: a 1500 x 1000 window
    // shows the picture at 1280 x 960, with bars around it.
    SDL_RenderSetLogicalSize(window.renderer, ScreenWidth, ScreenHeight);
    SDL_RenderSetIntegerScale(window.renderer, SDL_TRUE);
    window.texture = SDL_CreateTexture(window.renderer, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STREAMING, ScreenWidth, ScreenHeight);
    if (window.texture == nullptr) {
        closeWindow(window);
        return WindowTextureFailed;
    }
    return 0;
}

void drawWindowFrame(SdlWindow& window, const std::uint8_t* framebuffer) {
    void* pixels = nullptr;
    int pitch = 0;
    // If the lock fails, the texture is not rewritten, but the frame is still cleared and copied
    // below.
    if (SDL_LockTexture(window.texture, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < ScreenHeight; ++y) {
            // The pitch counts bytes and may exceed four per pixel, so the row is found through a
            // byte pointer.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* source = framebuffer + y * ScreenWidth;
            for (int x = 0; x < ScreenWidth; ++x) {
                // The mask keeps the index within 0 to 15 whatever the byte holds: 0x1f picks
                // colour 15.
                const Rgb& colour = StandardPalette[source[x] & 0x0f];
                row[x] = 0xff000000u | (std::uint32_t{colour.red} << 16) |
                         (std::uint32_t{colour.green} << 8) | colour.blue;
            }
        }
        SDL_UnlockTexture(window.texture);
    }
    SDL_SetRenderDrawColor(window.renderer, 0, 0, 0, 255);
    SDL_RenderClear(window.renderer);
    SDL_RenderCopy(window.renderer, window.texture, nullptr, nullptr);
}

bool presentWindowFrame(SdlWindow& window) {
    SDL_RenderPresent(window.renderer);
    bool closed = false;
    SDL_Event event;
    // The whole queue is drained even after a close is seen, so no stale event waits for the next
    // frame.
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            closed = true;
        }
    }
    return closed;
}

void closeWindow(SdlWindow& window) {
    // Taken down in reverse order of making, since a renderer takes its textures with it. The null
    // checks and resets let this clean up a half-opened window and be called twice.
    if (window.texture != nullptr) {
        SDL_DestroyTexture(window.texture);
        window.texture = nullptr;
    }
    if (window.renderer != nullptr) {
        SDL_DestroyRenderer(window.renderer);
        window.renderer = nullptr;
    }
    if (window.window != nullptr) {
        SDL_DestroyWindow(window.window);
        window.window = nullptr;
        SDL_PumpEvents();  // lets the desktop take the window away now
    }
}

void stopWindowVideo(SdlWindow& window) {
    closeWindow(window);
    if (window.videoReady) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        window.videoReady = false;
    }
}

}  // namespace quillmar
