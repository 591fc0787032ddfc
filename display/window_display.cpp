/*
 * Shows screen frames in an SDL window and turns closing it, or Ctrl-C typed in it, into a break
 * request on the console. All SDL work is handed as a function to the SdlVideo object; withSdl
 * does this for everything but the destructor, and also requests a break when the work could not
 * be run. start makes window and renderer, show draws a frame and then presents it, and stop takes
 * the last events and releases everything. The texture is made while drawing, because its size
 * follows the window's.
 */
#include "display/window_display.h"

#include <algorithm>

#include "display/sdl_library.h"
#include "picture/graphics_constants.h"
#include "picture/palette.h"
#include "picture/picture_scaler.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

// Whole-number scale that leaves room for the window's decorations on the desktop.
int windowScale(const SdlFunctions& sdl) {
    SDL_Rect usable{};
    if (sdl.GetDisplayUsableBounds(0, &usable) != 0) {
        return 1;
    }
    // The smaller of the two fits wins, and never less than 1, so a desktop smaller than the
    // screen still gets a full-size window.
    return std::max(1, std::min(usable.w / ScreenWidth, usable.h * 9 / 10 / ScreenHeight));
}

bool asksForBreak(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            return true;
        case SDL_WINDOWEVENT:
            return event.window.event == SDL_WINDOWEVENT_CLOSE;
        // Either Ctrl key counts, also together with other modifiers.
        case SDL_KEYDOWN:
            // Ctrl-C typed into the window, as it would be into the terminal.
            return event.key.keysym.sym == SDLK_c && (event.key.keysym.mod & KMOD_CTRL) != 0;
        default:
            return false;
    }
}

}  // namespace

WindowDisplay::WindowDisplay(Console& console, std::unique_ptr<SdlVideo> video)
    : console_(console), video_(std::move(video)) {}

WindowDisplay::~WindowDisplay() {
    // Covers an object destroyed without stop, which leaves window_ null. It goes to run directly,
    // not through withSdl, so that destruction requests no break.
    if (window_ != nullptr && video_) {
        video_->run([this](const SdlFunctions& sdl) { release(sdl); });
    }
}

void WindowDisplay::withSdl(const std::function<void(const SdlFunctions&)>& work) {
    // Cleared before each piece of work and read after it, so a break seen in one call is passed
    // on once and not repeated by the next.
    breakAsked_ = false;
    if (!video_->run(work) || breakAsked_) {
        console_.requestBreak();
    }
}

int WindowDisplay::start() {
    if (!video_ || !video_->ready()) {
        return WindowVideoFailed;
    }
    // Stays 0 when the work could not be run: start then reports success, and the break request
    // ends things instead.
    int status = 0;
    // A desktop lost meanwhile is a break, which the next console call acts on.
    withSdl([&](const SdlFunctions& sdl) {
        const int scale = windowScale(sdl);
        window_ = sdl.CreateWindow("Quillmar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   ScreenWidth * scale, ScreenHeight * scale, SDL_WINDOW_RESIZABLE);
        if (window_ == nullptr) {
            status = WindowCreateFailed;
            return;
        }
        renderer_ = sdl.CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
        // The second try asks for no vsync, so a desktop without it still gets a picture.
        if (renderer_ == nullptr) {
            renderer_ = sdl.CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
        if (renderer_ == nullptr) {
            // Destroys the window already made, so that a failed start leaves nothing behind.
            release(sdl);
            status = WindowRendererFailed;
            return;
        }
        SDL_RendererInfo info{};
        vsync_ = sdl.GetRendererInfo(renderer_, &info) == 0 &&
                 (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    });
    return status;
}

void WindowDisplay::drawFrame(const std::uint8_t* framebuffer) {
    withSdl([&](const SdlFunctions& sdl) {
        // The largest picture of the screen's shape that the window holds, black bars around
        // it, made in our own scaler so that thin lines stay in a small window.
        int width = 0;
        int height = 0;
        // Asked anew for each frame, so a resize takes effect at the next one; with no area to
        // draw on, the frame is skipped.
        if (renderer_ == nullptr || sdl.GetRendererOutputSize(renderer_, &width, &height) != 0 ||
            width <= 0 || height <= 0) {
            return;
        }
        int pictureWidth = width;
        // Fitted by width first, then by height if too tall: 1000 x 600 gives 1000 x 750, which
        // exceeds 600, so the picture becomes 800 x 600.
        int pictureHeight = width * ScreenHeight / ScreenWidth;
        if (pictureHeight > height) {
            pictureHeight = height;
            pictureWidth = height * ScreenWidth / ScreenHeight;
        }
        // The division can reach 0, as for a window one pixel wide (1 * 480 / 640), and a texture
        // needs at least one pixel each way.
        pictureWidth = std::max(pictureWidth, 1);
        pictureHeight = std::max(pictureHeight, 1);
        // Remade only when the size changes. After a failed creation the pointer is null, so the
        // next frame tries again even at the same size.
        if (texture_ == nullptr || textureWidth_ != pictureWidth ||
            textureHeight_ != pictureHeight) {
            if (texture_ != nullptr) {
                sdl.DestroyTexture(texture_);
            }
            texture_ = sdl.CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, pictureWidth, pictureHeight);
            textureWidth_ = pictureWidth;
            textureHeight_ = pictureHeight;
        }
        // Cleared before the texture is locked: the bars need it, and a frame whose texture fails
        // comes out black instead of undefined.
        sdl.SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        sdl.RenderClear(renderer_);
        void* pixels = nullptr;
        int pitch = 0;
        if (texture_ == nullptr || sdl.LockTexture(texture_, nullptr, &pixels, &pitch) != 0) {
            return;
        }
        scalePicture(framebuffer, ScreenHeight, pictureWidth, pictureHeight, picture_);
        for (int y = 0; y < pictureHeight; ++y) {
            // Rows in the texture lie pitch bytes apart, while those in picture_ follow one
            // another with no gap.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* source =
                picture_.data() + static_cast<std::ptrdiff_t>(y) * pictureWidth;
            for (int x = 0; x < pictureWidth; ++x) {
                row[x] = paletteArgb(source[x]);
            }
        }
        sdl.UnlockTexture(texture_);
        // Centres the picture: 800 x 600 in a 1000 x 600 window starts at x = 100, y = 0. An odd
        // pixel left over goes to the right or bottom bar.
        const SDL_Rect place{(width - pictureWidth) / 2, (height - pictureHeight) / 2, pictureWidth,
                             pictureHeight};
        sdl.RenderCopy(renderer_, texture_, nullptr, &place);
    });
}

void WindowDisplay::takeEvents(const SdlFunctions& sdl) {
    SDL_Event event;
    while (sdl.PollEvent(&event) != 0) {
        // Once a break is found it sticks, while the loop goes on emptying the queue. Call this
        // only inside withSdl, which clears the flag beforehand and acts on it afterwards.
        breakAsked_ = breakAsked_ || asksForBreak(event);
    }
}

void WindowDisplay::presentFrame() {
    withSdl([&](const SdlFunctions& sdl) {
        // Events are taken even without a renderer, so a close request still gets through.
        if (renderer_ != nullptr) {
            sdl.RenderPresent(renderer_);
        }
        takeEvents(sdl);
    });
}

void WindowDisplay::show(const ScreenFrame& frame) {
    drawFrame(frame.screen.pixels.data());
    presentFrame();
}

// Must run as SDL work, like any other use of these pointers. The texture goes before its renderer
// and the renderer before its window; the null checks let start call this halfway through.
void WindowDisplay::release(const SdlFunctions& sdl) {
    if (texture_ != nullptr) {
        sdl.DestroyTexture(texture_);
    }
    if (renderer_ != nullptr) {
        sdl.DestroyRenderer(renderer_);
    }
    if (window_ != nullptr) {
        sdl.DestroyWindow(window_);
        sdl.PumpEvents();  // lets the desktop take the window away now
    }
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    textureWidth_ = 0;
    textureHeight_ = 0;
}

void WindowDisplay::stop() {
    if (window_ != nullptr) {
        // A close asked for since the last frame (during the pause after an operation) is still
        // a break request.
        withSdl([&](const SdlFunctions& sdl) {
            // Taken while the window still exists; withSdl passes a break on once the release is
            // done.
            takeEvents(sdl);
            release(sdl);
        });
    }
    // After a lost connection the thread stays where it was, and nothing of SDL is touched again.
    texture_ = nullptr;
    // After a normal release these are null already. Otherwise they are dropped undestroyed, and
    // the null window_ keeps the destructor from trying again.
    renderer_ = nullptr;
    window_ = nullptr;
    picture_ = {};
}

}  // namespace quillmar
