/*
 * Finds a window's X id through SDL, and kills its client or destroys the window over a second
 * Xlib connection opened for that one request.
 */
#include "tests/menu/x_client.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace quillmar::test {

unsigned long x11WindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version to know which layout of the struct the caller has, so it must be
    // filled in first.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    return info.info.x11.window;
}

namespace {

template <typename Action>
bool fromAnotherClient(Action action) {
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) {
        return false;
    }
    action(other);
    // Waits until the server has handled the buffered request, so the deed is done before the
    // caller goes on.
    XSync(other, False);
    XCloseDisplay(other);
    return true;
}

}  // namespace

bool killXClientOf(unsigned long window) {
    return fromAnotherClient([&](Display* other) { XKillClient(other, window); });
}

bool destroyXWindow(unsigned long window) {
    return fromAnotherClient([&](Display* other) { XDestroyWindow(other, window); });
}

}  // namespace quillmar::test
