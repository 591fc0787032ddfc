#pragma once
// Inside display/ only; the program uses the graphics screen through graphics_surface.h.
// SDL2, loaded when the first window is asked for instead of linked: a run that never opens a
// window (text-only mode, a terminal that shows pixels, no desktop) never loads SDL nor the
// desktop libraries it brings, and the programs run where SDL is not installed. SDL's own
// header gives the functions' types.

#include <SDL.h>

namespace quillmar {

inline constexpr const char* SdlLibraryName = "libSDL2-2.0.so.0";

// The SDL functions the window uses, by their names without "SDL_".
// clang-format off
#define QUILLMAR_SDL_FUNCTIONS(F)                                                            \
    F(SetHint) F(InitSubSystem) F(Quit) F(GetCurrentVideoDriver) F(GetDisplayUsableBounds)   \
    F(CreateWindow) F(DestroyWindow) F(PumpEvents) F(PollEvent) F(CreateRenderer)            \
    F(DestroyRenderer) F(GetRendererInfo) F(GetRendererOutputSize) F(CreateTexture)          \
    F(DestroyTexture) F(LockTexture) F(UnlockTexture) F(SetRenderDrawColor) F(RenderClear)   \
    F(RenderCopy) F(RenderPresent)
// clang-format on

struct SdlFunctions {
#define QUILLMAR_SDL_MEMBER(name) decltype(&SDL_##name) name = nullptr;
    QUILLMAR_SDL_FUNCTIONS(QUILLMAR_SDL_MEMBER)
#undef QUILLMAR_SDL_MEMBER
};

// The loaded library and its functions, for as long as the object lives.
class SdlLibrary {
  public:
    // Not loaded when the library is missing or lacks one of the functions.
    explicit SdlLibrary(const char* name = SdlLibraryName);
    ~SdlLibrary();
    SdlLibrary(const SdlLibrary&) = delete;
    SdlLibrary& operator=(const SdlLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const SdlFunctions& functions() const { return functions_; }

  private:
    void* handle_ = nullptr;
    SdlFunctions functions_;
};

}  // namespace quillmar
