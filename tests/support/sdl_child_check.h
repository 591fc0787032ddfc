#pragma once
// For death tests that drive SDL in the child: a failed condition ends the child with SDL's own
// error, so the parent sees a wrong exit code and the text. Include it after <SDL.h>.

#include <cstdio>
#include <cstdlib>

#define CHILD_CHECK(condition)                                                     \
    do {                                                                           \
        if (!(condition)) {                                                        \
            std::fprintf(stderr, "failed: %s (%s)\n", #condition, SDL_GetError()); \
            std::_Exit(3);                                                         \
        }                                                                          \
    } while (false)
