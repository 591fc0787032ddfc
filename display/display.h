#pragma once
// A place where the graphics screen is shown: the terminal's pixels, a desktop window or the
// terminal's character cells. One is chosen for the run (display_choice.h).

#include "picture/indexed_image.h"
#include "picture/operation_scene.h"

namespace quillmar {

// One frame of the graphics screen: what it shows, and the same drawn in 640 x 480 pixels.
struct ScreenFrame {
    const OperationScene& scene;
    IndexedImage screen;
};

class Display {
  public:
    virtual ~Display() = default;

    // Starts showing, on a black screen: 0, or the status number of what could not be made,
    // which "Graphics error (N)" reports. May throw std::bad_alloc.
    virtual int start() = 0;
    virtual void show(const ScreenFrame& frame) = 0;
    // After a resize or a resume: the display measured again, and the frame shown anew.
    virtual void redraw(const ScreenFrame& frame) { show(frame); }
    // Takes the picture down: the terminal cleared, or the window closed.
    virtual void stop() = 0;
    // True when showing a frame waits for the display's refresh, which then paces the frames.
    virtual bool pacedByRefresh() const { return false; }
};

}  // namespace quillmar
