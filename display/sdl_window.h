#pragma once
// The graphics screen in a desktop window through SDL2.

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace quillmar {

struct SdlWindow {
    bool videoReady = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool vsync = false;  // presenting waits for the display's refresh
};

// Starts SDL's video on a desktop: on the x11 or wayland driver where DISPLAY or WAYLAND_DISPLAY
// names one, or on the driver SDL_VIDEODRIVER names. False when there is none (SDL would
// otherwise run silently on an invisible driver).
bool startWindowVideo(SdlWindow& window);
// 0, or the status number of what could not be made.
int openWindow(SdlWindow& window);
// Puts the framebuffer (640 x 480 colour numbers) into the window's next frame.
void drawWindowFrame(SdlWindow& window, const std::uint8_t* framebuffer);
// Shows the frame and takes the window's events; true when the user closed the window.
bool presentWindowFrame(SdlWindow& window);
void closeWindow(SdlWindow& window);
void stopWindowVideo(SdlWindow& window);

}  // namespace quillmar
