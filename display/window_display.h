#pragma once
// Inside display/ only; the program uses the graphics screen through graphics_surface.h.
// The graphics screen in a desktop window through SDL2, which is loaded when the first window is
// asked for (sdl_library.h).

#include <functional>
#include <memory>
#include <vector>

#include "display/display.h"
#include "terminal/console.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace quillmar {

struct SdlFunctions;

// SDL's video, started on a desktop for the rest of the run, on a thread of its own where SDL
// and its connection to the desktop live. Xlib ends the process when the X connection breaks
// (the window killed, the server gone) unless its handler never returns; on this thread the
// handler can stay where it is, and the program takes its own way out.
class SdlVideo {
  public:
    // On the x11 or wayland driver where DISPLAY or WAYLAND_DISPLAY names one, or on the
    // driver SDL_VIDEODRIVER names; not ready when there is none (SDL would otherwise run
    // silently on an invisible driver) or when SDL cannot be loaded from library (tests name
    // one that does not exist).
    explicit SdlVideo(const char* library = nullptr);
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;

    bool ready() const;
    // Runs work with SDL on the video's thread and waits for it (from one thread at a time).
    // False once the desktop is lost (the X connection broken, an X error such as the window
    // destroyed by another client): work may then not have run, and the run is to end.
    bool run(const std::function<void(const SdlFunctions&)>& work);
    bool lost() const;

    // The thread and what it shares with this object, which Xlib's handlers reach too.
    struct Thread;

  private:
    std::shared_ptr<Thread> thread_;  // shared with the thread, which a lost connection keeps
};

class WindowDisplay : public Display {
  public:
    // A close request, Ctrl-C typed into the window and the loss of the desktop are break
    // requests on this console.
    WindowDisplay(Console& console, std::unique_ptr<SdlVideo> video);
    ~WindowDisplay() override;

    int start() override;
    void show(const ScreenFrame& frame) override;
    void stop() override;
    bool pacedByRefresh() const override { return vsync_; }

    // The two halves of show, apart for tests that read the frame back before it is shown.
    void drawFrame(const std::uint8_t* framebuffer);
    // Shows the frame and takes the window's events.
    void presentFrame();
    // For tests, which reach the window on the video's thread.
    SdlVideo& video() const { return *video_; }
    SDL_Window* window() const { return window_; }
    SDL_Renderer* renderer() const { return renderer_; }

  private:
    // Runs work on the video's thread; a lost desktop becomes a break request.
    void withSdl(const std::function<void(const SdlFunctions&)>& work);
    void takeEvents(const SdlFunctions& sdl);
    void release(const SdlFunctions& sdl);

    Console& console_;
    std::unique_ptr<SdlVideo> video_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;  // the picture at its size in the window
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    bool vsync_ = false;
    bool breakAsked_ = false;  // on the video's thread, handed to the console after each call
    std::vector<std::uint8_t> picture_;
};

}  // namespace quillmar
