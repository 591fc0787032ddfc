#pragma once
// A place where the graphics screen is shown: the terminal's pixels, a desktop window or the
// terminal's character cells. One is chosen for the run (display_choice.h).

#include <cstdint>

namespace quillmar {

class Display {
  public:
    virtual ~Display() = default;

    // Starts showing, on a black screen: 0, or the status number of what could not be made,
    // which "Graphics error (N)" reports. May throw std::bad_alloc.
    virtual int start() = 0;
    // Shows the framebuffer (640 x 480 colour numbers).
    virtual void show(const std::uint8_t* framebuffer) = 0;
    // After a resize or a resume: the display measured again, and the framebuffer shown anew.
    virtual void redraw(const std::uint8_t* framebuffer) { show(framebuffer); }
    // Takes the picture down: the terminal cleared, or the window closed.
    virtual void stop() = 0;
    // True when showing a frame waits for the display's refresh, which then paces the frames.
    virtual bool pacedByRefresh() const { return false; }
};

}  // namespace quillmar
