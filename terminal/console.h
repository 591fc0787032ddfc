#pragma once
// The console: an 80 x 25 colour text screen on the terminal, key codes, line input, pauses and
// the process exit. One program-wide console works over a pair of file descriptors.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "terminal/text_screen.h"

namespace quillmar {

// Takes over the terminal on these descriptors (raw input, signal handling). Descriptors that
// are not a terminal (pipes in tests) are used as they are. beforeLeaving runs once on every
// way out of the program (exit, report, break, termination signal) before the terminal is
// restored or the process ends.
void startConsole(int inputFd, int outputFd, std::function<void()> beforeLeaving = {});

void selectTextMode();
void clearScreen();
void moveCursor(int column, int row);
void setForeground(int colour);
void setBackground(int colour);
// Text is in the PC character set, one byte a character.
void writeText(std::string_view text);
void writeLine(std::string_view text = {});

// Key codes: Enter 13, Backspace 8, Escape 27; an extended key gives 0, then its scan code.
bool keyAvailable();
std::uint8_t readKeyCode();
// Echoed line of at most 126 characters; Backspace erases one, Escape all.
std::string readLine();

void pauseMs(int milliseconds);
[[noreturn]] void exitProcess(int code);

const TextScreen& textScreen();

// For the graphics display, which shares the terminal (its size, whether it is one).
int consoleOutputFd();
// Raw bytes straight to the terminal, bypassing the text screen.
void writeTerminal(std::string_view bytes);
// Sends the queries and gathers the terminal's replies until the reply to the primary device
// attributes request (which every terminal answers, so send it last) or until the time-out.
// Keys typed meanwhile are kept as keys; the replies never reach them.
std::string queryTerminal(std::string_view queries, int timeoutMs);
// Puts the text screen on the terminal again, cell by cell, even while a picture is shown.
void repaintTextScreen();

// While a picture is shown over the text screen: redraw replaces the text repaint after a
// resize or a resume, and takeDown removes the picture. Every way out of the program and
// selectTextMode call takeDown and then forget both. Meanwhile console calls change the text
// screen without drawing it; taking the picture down repaints it.
void setDisplayHooks(std::function<void()> redraw, std::function<void()> takeDown);

// Acts now on a pending break request (Ctrl-C typed, SIGINT, end of input) or termination
// signal; for long work that makes no console call.
void serviceBreak();
// A break request from elsewhere (the graphics window was closed).
void requestBreak();

}  // namespace quillmar
