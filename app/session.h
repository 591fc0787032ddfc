#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillmar {

struct SessionState {
    bool textOnly = false;
    bool keepRunning = false;
    std::uint8_t menuCursor = 0;  // 1..3 while the menu runs
    std::uint8_t choice = 0;      // 1 Encrypt, 2 Decrypt, 3 Quit, 0 while none is confirmed
    std::uint8_t lastKey = 0;
    std::array<std::string, 3> menuItems;
};

inline SessionState sessionState;

// True when the first argument, as the command line splits it, is exactly "t" or "T".
bool textOnlyRequested(int argc, const char* const* argv);

[[noreturn]] void runProgram(int argc, char** argv);
void runSession();

}  // namespace quillmar
