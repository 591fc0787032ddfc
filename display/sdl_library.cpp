/*
 * Loads SDL at run time and fills a table of its function pointers, all or nothing: one missing
 * name closes the library again and empties the table.
 */
#include "display/sdl_library.h"

#include <dlfcn.h>

namespace quillmar {

namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

}  // namespace

SdlLibrary::SdlLibrary(const char* name) : handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        return;
    }
    bool complete = true;
// resolve stands left of && so that it runs for each name, even after a failure.
#define QUILLMAR_SDL_RESOLVE(function) \
    complete = resolve(handle_, "SDL_" #function, functions_.function) && complete;
    QUILLMAR_SDL_FUNCTIONS(QUILLMAR_SDL_RESOLVE)
#undef QUILLMAR_SDL_RESOLVE
    if (!complete) {
        ::dlclose(handle_);
        handle_ = nullptr;
        functions_ = {};
    }
}

SdlLibrary::~SdlLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

}  // namespace quillmar
