#pragma once
// What another X client does to a window: kept apart from the tests, as Xlib's macros (None,
// Bool, Status) collide with ordinary names.

struct SDL_Window;

namespace quillmar::test {

// The window's X id, or 0 when it is not on X11 (call on the window's own thread).
unsigned long x11WindowOf(SDL_Window* window);

// From a connection of its own: kills the window's client, as `xdotool windowkill` does, or
// destroys the window only. False when the X server is out of reach.
bool killXClientOf(unsigned long window);
bool destroyXWindow(unsigned long window);

}  // namespace quillmar::test
