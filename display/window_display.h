#pragma once
// The graphics screen in a desktop window through SDL2.

#include <memory>
#include <vector>

#include "display/display.h"
#include "terminal/console.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace quillmar {

// SDL's video, started on a desktop for the rest of the run.
class SdlVideo {
  public:
    // On the x11 or wayland driver where DISPLAY or WAYLAND_DISPLAY names one, or on the
    // driver SDL_VIDEODRIVER names; not ready when there is none (SDL would otherwise run
    // silently on an invisible driver).
    SdlVideo();
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;

    bool ready() const { return ready_; }

  private:
    bool ready_ = false;
};

struct SdlDeleter {
    void operator()(SDL_Window* window) const;
    void operator()(SDL_Renderer* renderer) const;
    void operator()(SDL_Texture* texture) const;
};

class WindowDisplay : public Display {
  public:
    // A close request is a break request on this console.
    WindowDisplay(Console& console, std::unique_ptr<SdlVideo> video);

    int start() override;
    void show(const ScreenFrame& frame) override;
    void stop() override;
    bool pacedByRefresh() const override { return vsync_; }

    // The two halves of show, apart for tests that read the frame back before it is shown.
    void drawFrame(const std::uint8_t* framebuffer);
    // Shows the frame and takes the window's events; a close request is a break request.
    void presentFrame();
    SDL_Window* window() const { return window_.get(); }
    SDL_Renderer* renderer() const { return renderer_.get(); }

  private:
    void takeEvents();

    Console& console_;
    std::unique_ptr<SdlVideo> video_;
    std::unique_ptr<SDL_Window, SdlDeleter> window_;
    std::unique_ptr<SDL_Renderer, SdlDeleter> renderer_;
    std::unique_ptr<SDL_Texture, SdlDeleter> texture_;  // the picture at its size in the window
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    bool vsync_ = false;
    std::vector<std::uint8_t> picture_;
};

}  // namespace quillmar
