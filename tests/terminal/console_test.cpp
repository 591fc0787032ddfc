// The console in this process over pipes: what the program sees of line input and keys, and what
// reaches the terminal.
#include "terminal/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "terminal/console_stop.h"
#include "tests/support/pipe_console.h"
#include "tests/support/screen_rows.h"

namespace quillmar {
namespace {

class ConsoleOverPipes : public ::testing::Test {
  protected:
    void SetUp() override {
        console.selectTextMode();
        output();
    }

    // Pieces of input, each after a quiet longer than the wait that tells Escape from a sequence.
    void type(std::vector<std::string> pieces) { clock.type(pipes, std::move(pieces)); }

    std::string output() {
        std::string all;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(pipes.screenRead, buffer, sizeof buffer)) > 0) {
            all.append(buffer, static_cast<std::size_t>(n));
        }
        return all;
    }

    std::string row(int r) const { return test::rowText(console.textScreen(), r); }

    test::TypingClock clock;
    test::PipeConsole over{-1, clock};
    Console& console = over.console();
    test::ConsolePipes& pipes = over.pipes();
};

// What a console call threw to end the run; a failure when it threw nothing.
template <class Reason>
Reason reasonThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Reason& reason) {
        return reason;
    }
    ADD_FAILURE() << "the call did not end the run";
    return {};
}

// A break request, a signal that ends the program and a failed write each come out of the next
// console call that acts on them, for the program's top to end the run; a picture shown over
// the text is down by then, and the console ends the run only once.
TEST_F(ConsoleOverPipes, WhatEndsTheRunIsThrownOnceThePictureIsDown) {
    bool down = false;
    console.setDisplayHooks([] {}, [&down] { down = true; });
    console.requestBreak();
    reasonThrownBy<BreakRequest>([this] { console.writeText("x"); });
    EXPECT_TRUE(down);
    EXPECT_NO_THROW(console.writeText("y"));

    test::PipeConsole signalled;
    std::raise(SIGTERM);
    EXPECT_EQ(reasonThrownBy<TerminationRequest>([&] {
                  signalled.console().moveCursor(1, 1);
              }).signalNumber,
              SIGTERM);

    test::PipeConsole unread;
    close(unread.pipes().screenRead);
    unread.pipes().screenRead = -1;
    const IoFailure failure =
        reasonThrownBy<IoFailure>([&] { unread.console().writeText("lost"); });
    EXPECT_EQ(failure.code, EPIPE);
    EXPECT_EQ(failure.location.unit, 0x0001);
    EXPECT_EQ(failure.location.call, 0x0004);
}

// A destructor's console call while an exception is on its way out must not throw a second
// one (that would end the process); the request is acted on at the next call after.
TEST_F(ConsoleOverPipes, NothingIsThrownWhileAnotherExceptionUnwinds) {
    struct DrawsOnItsWayOut {
        Console& console;
        ~DrawsOnItsWayOut() { console.writeText("unwinding"); }
    };
    console.requestBreak();
    EXPECT_THROW(
        {
            DrawsOnItsWayOut drawing{console};
            throw std::runtime_error("first");
        },
        std::runtime_error);
    EXPECT_EQ(row(1), "unwinding");
    EXPECT_THROW(console.writeText("after"), BreakRequest);
    console.leave("^C");
    EXPECT_EQ(row(1), "unwinding^C");
    EXPECT_NO_THROW(console.writeText("left"));
}

TEST_F(ConsoleOverPipes, ReadLineEditsEchoesAndEndsTheRow) {
    struct Case {
        std::vector<std::string> pieces;
        std::string result;
    };
    const Case cases[] = {
        {{"abc\r"}, "abc"},
        {{"\r"}, ""},
        {{"abcd\x7f\x7f"
          "e\r"},
         "abe"},
        {{"\b\bab\r"}, "ab"},             // Backspace on an empty line
        {{"abc", "\x1b", "xy\r"}, "xy"},  // Escape erases everything
        {{"a\tb\x01"
          "c\r"},
         "abc"},  // other control codes ignored
        {{"a\x1b[Ab\x1b[3~"
          "c\x1bOP\r"},
         "abc"},  // extended keys ignored, both codes
    };
    for (const auto& c : cases) {
        console.selectTextMode();
        console.moveCursor(1, 9);
        console.writeText("Inputfile:");
        type(c.pieces);
        EXPECT_EQ(console.readLine(), c.result);
        EXPECT_EQ(row(9), "Inputfile:" + c.result);
        EXPECT_EQ(console.textScreen().cursorColumn, 1);
        EXPECT_EQ(console.textScreen().cursorRow, 10);
    }
}

TEST_F(ConsoleOverPipes, ReadLineKeepsTheBytesTypedAndEchoesThroughTheCodePage) {
    struct Case {
        std::string typed;
        std::string result;
        std::string echo;  // PC codes
    };
    const Case cases[] = {
        {"caf\xc3\xa9\r", "caf\xc3\xa9", "caf\x82"},
        {"a\xe2\x82\xac"
         "b\r",
         "a\xe2\x82\xac"
         "b",
         "a\xfe"
         "b"},
        {"x\xe2\x82\xac\x7f\r", "x", "x"},  // Backspace takes the whole character
        {"\xe9t\r", "\xe9t", "\xe9t"},      // bytes that are not UTF-8, as they are
    };
    for (const auto& c : cases) {
        console.selectTextMode();
        console.moveCursor(1, 9);
        console.writeText("Inputfile:");
        type({c.typed});
        EXPECT_EQ(console.readLine(), c.result);
        EXPECT_EQ(row(9), "Inputfile:" + c.echo);
    }
    // The limit counts characters, not bytes.
    std::string euros;
    for (int i = 0; i < 127; ++i) {
        euros += "\xe2\x82\xac";
    }
    console.selectTextMode();
    type({euros + "\r"});
    EXPECT_EQ(console.readLine(), euros.substr(3));
    EXPECT_EQ(row(2), std::string(46, '\xfe'));
}

TEST_F(ConsoleOverPipes, MaskedLineTakesAPasswordCharacterWhole) {
    struct Case {
        std::string typed;
        std::string password;
        int asterisks;
    };
    const Case cases[] = {
        {"p\xe2\x82\xacss\r", "p\xe2\x82\xacss", 4},
        {"\xe2\x82\xac\x7f"
         "a\r",
         "a", 1},
        {"caf\xc3\xa9\r", "caf\x82", 4},
        {"\xd0\xbf"
         "42\r",
         "\xd0\xbf"
         "42",
         3},
        // A character that does not fit whole is ignored; a smaller one still fits.
        {std::string(254, 'a') + "\xe2\x82\xac" + "b\r", std::string(254, 'a') + "b", 255},
    };
    for (const auto& c : cases) {
        console.selectTextMode();
        type({c.typed});
        SecretBuffer target;
        target.assign("left from before");
        console.readMaskedLine(target, {10, 11, 62, 255});
        EXPECT_EQ(target.view(), c.password);
        const std::string stars = row(11) + row(12) + row(13) + row(14);
        EXPECT_EQ(std::count(stars.begin(), stars.end(), '*'), c.asterisks);
        output();
    }
}

// A redraw blanks only the field's width, so the asterisks that ran on past it stay after a
// Backspace. A paste is drawn only as it ends, and must leave the field as the redraw after
// every key would have.
TEST_F(ConsoleOverPipes, APastedMaskedLineLeavesWhatARedrawAfterEveryKeyLeaves) {
    type({std::string(100, 'p') + std::string(50, '\x7f') + "\r"});
    SecretBuffer target;
    console.readMaskedLine(target, {10, 11, 62, 255});
    EXPECT_EQ(target.view(), std::string(50, 'p'));
    // Asterisks 1-50 from column 10, blanks to 62, and 63-100 where the longest redraw put them.
    EXPECT_EQ(row(11), std::string(9, ' ') + std::string(50, '*') + std::string(12, ' ') +
                           std::string(9, '*'));
    EXPECT_EQ(row(12), std::string(29, '*'));
    EXPECT_EQ(console.textScreen().cursorColumn, 60);
    EXPECT_EQ(console.textScreen().cursorRow, 11);
}

TEST_F(ConsoleOverPipes, ReadLineTakesAtMost126CharactersAcrossRows) {
    console.moveCursor(11, 24);
    type({std::string(130, 'x') + "\x7f" + "yz\r"});
    const std::string line = console.readLine();
    // 126 taken, the rest ignored; Backspace made room for one more.
    EXPECT_EQ(line, std::string(125, 'x') + "y");
    // 70 characters fill row 24 from column 11, the rest row 25; Enter there scrolled.
    EXPECT_EQ(row(23), std::string(10, ' ') + std::string(70, 'x'));
    EXPECT_EQ(row(24), std::string(55, 'x') + "y");
    EXPECT_EQ(console.textScreen().cursorRow, 25);
    EXPECT_EQ(console.textScreen().cursorColumn, 1);
}

TEST_F(ConsoleOverPipes, BackspaceAcrossAWrapErasesOnThePreviousRow) {
    console.moveCursor(79, 5);
    type({"abc\x7f\x7f\r"});
    EXPECT_EQ(console.readLine(), "a");
    EXPECT_EQ(row(5), std::string(78, ' ') + "a");
    EXPECT_EQ(row(6), "");
}

TEST_F(ConsoleOverPipes, KeysComeAsCodesAndKeyAvailableDoesNotWait) {
    EXPECT_FALSE(console.keyAvailable());
    const std::string keys = "q\x1b[B\r";
    ASSERT_EQ(write(pipes.keysWrite, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::vector<int> codes;
    while (console.keyAvailable()) {
        codes.push_back(console.readKeyCode());
    }
    EXPECT_EQ(codes, (std::vector<int>{'q', 0, 80, 13}));
}

TEST_F(ConsoleOverPipes, WritesColoursAndGlyphsToTheTerminal) {
    console.setForeground(4);
    console.setBackground(14);  // kept as 6
    console.writeText("\xdb");
    console.setForeground(15);
    console.setBackground(1);
    console.writeLine("A");
    const std::string sent = output();
    EXPECT_NE(sent.find("\x1b[31;43m\xe2\x96\x88"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\x1b[97;44mA"), std::string::npos) << sent;
    EXPECT_EQ(console.textScreen().cell(1, 1), (ScreenCell{219, 4, 6}));
    EXPECT_EQ(console.textScreen().cursorRow, 2);
}

TEST_F(ConsoleOverPipes, QueryGathersRepliesAndKeepsKeysTypedMeanwhile) {
    const std::string replies = "k\x1b_Gi=31;OK\x1b\\\x1b[?62;c";
    ASSERT_EQ(write(pipes.keysWrite, replies.data(), replies.size()),
              static_cast<ssize_t>(replies.size()));
    const std::string got = console.queryTerminal("\x1b[c", 2000);
    EXPECT_EQ(got, "\x1b_Gi=31;OK\x1b\\\x1b[?62;c");
    EXPECT_NE(output().find("\x1b[c"), std::string::npos);
    EXPECT_TRUE(console.keyAvailable());
    EXPECT_EQ(console.readKeyCode(), 'k');
    EXPECT_FALSE(console.keyAvailable());
}

// Inside tmux: tmux answers at once, the terminal outside after it; both are gathered, and a
// query for two replies that gets one ends at its time-out with that one.
TEST_F(ConsoleOverPipes, QueryWaitsForAsManyDeviceAttributesAsAsked) {
    const std::string replies = "\x1b[?1;2c\x1b[?63;1;2;4c";
    ASSERT_EQ(write(pipes.keysWrite, replies.data(), replies.size()),
              static_cast<ssize_t>(replies.size()));
    EXPECT_EQ(console.queryTerminal("\x1b[c", 2000, 2), replies);
    ASSERT_EQ(write(pipes.keysWrite, "\x1b[?1;2c", 7), 7);
    EXPECT_EQ(console.queryTerminal("\x1b[c", 100, 2), "\x1b[?1;2c");
}

TEST_F(ConsoleOverPipes, QueryEndsAtItsTimeOutWhenNothingAnswers) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(console.queryTerminal("\x1b[c", 100), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

TEST_F(ConsoleOverPipes, PauseWaitsAboutTheTimeAsked) {
    const auto start = std::chrono::steady_clock::now();
    console.pauseMs(120);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(115));
}

}  // namespace
}  // namespace quillmar
