#include "display/window_display.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "picture/graphics_constants.h"
#include "picture/palette.h"
#include "picture/picture_scaler.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

// Whole-number scale that leaves room for the window's decorations on the desktop.
int windowScale() {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
        return 1;
    }
    return std::max(1, std::min(usable.w / ScreenWidth, usable.h * 9 / 10 / ScreenHeight));
}

bool hasValue(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

SdlVideo::SdlVideo() {
    if (!hasValue("SDL_VIDEODRIVER")) {
        // Only the desktops this session names: a driver asked for without one may complain
        // on the terminal.
        std::string drivers;
        if (hasValue("DISPLAY")) {
            drivers = "x11";
        }
        if (hasValue("WAYLAND_DISPLAY")) {
            drivers += drivers.empty() ? "wayland" : ",wayland";
        }
        if (drivers.empty()) {
            return;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    // Ctrl-C and termination stay with the console, which restores the terminal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ready_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

SdlVideo::~SdlVideo() {
    if (ready_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

void SdlDeleter::operator()(SDL_Window* window) const {
    SDL_DestroyWindow(window);
    SDL_PumpEvents();  // lets the desktop take the window away now
}

void SdlDeleter::operator()(SDL_Renderer* renderer) const {
    SDL_DestroyRenderer(renderer);
}

void SdlDeleter::operator()(SDL_Texture* texture) const {
    SDL_DestroyTexture(texture);
}

WindowDisplay::WindowDisplay(Console& console, std::unique_ptr<SdlVideo> video)
    : console_(console), video_(std::move(video)) {}

int WindowDisplay::start() {
    if (!video_ || !video_->ready()) {
        return WindowVideoFailed;
    }
    const int scale = windowScale();
    window_.reset(SDL_CreateWindow("Quillmar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   ScreenWidth * scale, ScreenHeight * scale,
                                   SDL_WINDOW_RESIZABLE));
    if (!window_) {
        return WindowCreateFailed;
    }
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!renderer_) {
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    }
    if (!renderer_) {
        stop();
        return WindowRendererFailed;
    }
    SDL_RendererInfo info{};
    vsync_ = SDL_GetRendererInfo(renderer_.get(), &info) == 0 &&
             (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    return 0;
}

void WindowDisplay::drawFrame(const std::uint8_t* framebuffer) {
    // The largest picture of the screen's shape that the window holds, black bars around it,
    // made in our own scaler so that thin lines stay in a small window.
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer_.get(), &width, &height) != 0 || width <= 0 ||
        height <= 0) {
        return;
    }
    int pictureWidth = width;
    int pictureHeight = width * ScreenHeight / ScreenWidth;
    if (pictureHeight > height) {
        pictureHeight = height;
        pictureWidth = height * ScreenWidth / ScreenHeight;
    }
    pictureWidth = std::max(pictureWidth, 1);
    pictureHeight = std::max(pictureHeight, 1);
    if (!texture_ || textureWidth_ != pictureWidth || textureHeight_ != pictureHeight) {
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, pictureWidth, pictureHeight));
        textureWidth_ = pictureWidth;
        textureHeight_ = pictureHeight;
    }
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    void* pixels = nullptr;
    int pitch = 0;
    if (!texture_ || SDL_LockTexture(texture_.get(), nullptr, &pixels, &pitch) != 0) {
        return;
    }
    scalePicture(framebuffer, ScreenHeight, pictureWidth, pictureHeight, picture_);
    for (int y = 0; y < pictureHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                     static_cast<std::ptrdiff_t>(y) * pitch);
        const std::uint8_t* source =
            picture_.data() + static_cast<std::ptrdiff_t>(y) * pictureWidth;
        for (int x = 0; x < pictureWidth; ++x) {
            row[x] = paletteArgb(source[x]);
        }
    }
    SDL_UnlockTexture(texture_.get());
    const SDL_Rect place{(width - pictureWidth) / 2, (height - pictureHeight) / 2, pictureWidth,
                         pictureHeight};
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &place);
}

void WindowDisplay::takeEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            console_.requestBreak();
        }
    }
}

void WindowDisplay::presentFrame() {
    SDL_RenderPresent(renderer_.get());
    takeEvents();
}

void WindowDisplay::show(const ScreenFrame& frame) {
    drawFrame(frame.screen.pixels.data());
    presentFrame();
}

void WindowDisplay::stop() {
    // A close asked for since the last frame (during the pause after an operation) is still a
    // break request.
    if (window_) {
        takeEvents();
    }
    texture_.reset();
    textureWidth_ = 0;
    textureHeight_ = 0;
    renderer_.reset();
    window_.reset();
    picture_ = {};
}

}  // namespace quillmar
