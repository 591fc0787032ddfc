#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// The locations the console's own calls print in the run-time failure report.

#include "failure/io_failure.h"

namespace quillmar {

inline constexpr std::uint16_t ConsoleUnit = 0x0001;

inline constexpr IoLocation SelectTextModeCall{ConsoleUnit, 0x0001};
inline constexpr IoLocation ClearScreenCall{ConsoleUnit, 0x0002};
inline constexpr IoLocation MoveCursorCall{ConsoleUnit, 0x0003};
inline constexpr IoLocation WriteTextCall{ConsoleUnit, 0x0004};
inline constexpr IoLocation WriteLineCall{ConsoleUnit, 0x0005};
inline constexpr IoLocation ReadKeyCodeCall{ConsoleUnit, 0x0006};
inline constexpr IoLocation ReadLineCall{ConsoleUnit, 0x0007};
inline constexpr IoLocation KeyAvailableCall{ConsoleUnit, 0x0008};
inline constexpr IoLocation PauseCall{ConsoleUnit, 0x0009};
inline constexpr IoLocation WriteTerminalCall{ConsoleUnit, 0x000A};
inline constexpr IoLocation QueryTerminalCall{ConsoleUnit, 0x000B};
inline constexpr IoLocation RepaintCall{ConsoleUnit, 0x000C};
inline constexpr IoLocation ServiceBreakCall{ConsoleUnit, 0x000D};
inline constexpr IoLocation WaitForSizeCall{ConsoleUnit, 0x000E};

}  // namespace quillmar
