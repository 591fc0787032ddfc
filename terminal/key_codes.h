#pragma once
// The PC key codes that readKeyCode delivers: an extended key is KeyExtended, then its scan code.

#include <cstdint>

namespace quillmar {

inline constexpr std::uint8_t KeyExtended = 0;
inline constexpr std::uint8_t KeyBackspace = 8;
inline constexpr std::uint8_t KeyTab = 9;
inline constexpr std::uint8_t KeyEnter = 13;
inline constexpr std::uint8_t KeyEscape = 27;
// The two keys that are requests, not codes: a break and a stop.
inline constexpr std::uint8_t KeyCtrlC = 3;
inline constexpr std::uint8_t KeyCtrlZ = 26;

inline constexpr std::uint8_t ScanShiftTab = 15;
inline constexpr std::uint8_t ScanF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t ScanHome = 71;
inline constexpr std::uint8_t ScanUp = 72;
inline constexpr std::uint8_t ScanPageUp = 73;
inline constexpr std::uint8_t ScanLeft = 75;
inline constexpr std::uint8_t ScanRight = 77;
inline constexpr std::uint8_t ScanEnd = 79;
inline constexpr std::uint8_t ScanDown = 80;
inline constexpr std::uint8_t ScanPageDown = 81;
inline constexpr std::uint8_t ScanInsert = 82;
inline constexpr std::uint8_t ScanDelete = 83;
inline constexpr std::uint8_t ScanF11 = 133;
inline constexpr std::uint8_t ScanF12 = 134;

}  // namespace quillmar
