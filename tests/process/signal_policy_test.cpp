// The policy's scopes: what they change, and that they put it back.
#include "process/signal_policy.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace quillmar::process {
namespace {

void (*dispositionOf(int signalNumber))(int) {
    struct sigaction now {};
    ::sigaction(signalNumber, nullptr, &now);
    return now.sa_handler;
}

TEST(SignalPolicyScope, HandlesForItsLifeAndPutsTheDispositionsBack) {
    const auto before = dispositionOf(SIGUSR1);
    {
        const SignalPolicyScope policy(SignalUse::Plain);
        EXPECT_NE(dispositionOf(SIGUSR1), before);
        EXPECT_EQ(dispositionOf(SIGPIPE), SIG_IGN);
        // Plain: a stop keeps its default.
        EXPECT_EQ(dispositionOf(SIGTSTP), SIG_DFL);
    }
    EXPECT_EQ(dispositionOf(SIGUSR1), before);
}

// What whoever started the program ignored (nohup, a background job) stays ignored, except the
// break a console takes; handled or not, each is what it was once the scope ends.
TEST(SignalPolicyScope, KeepsWhatWasIgnoredAndPutsBackOnlyAsItWas) {
    struct Case {
        SignalUse use;
        int signalNumber;
        bool ignoredBefore;
        bool handledInside;
    };
    const Case cases[] = {
        {SignalUse::Plain, SIGHUP, true, false},   {SignalUse::Plain, SIGINT, true, false},
        {SignalUse::Plain, SIGRTMAX, true, false}, {SignalUse::Plain, SIGTERM, false, true},
        {SignalUse::Console, SIGINT, true, true},  {SignalUse::Console, SIGHUP, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signalNumber);
        const auto before = std::signal(c.signalNumber, c.ignoredBefore ? SIG_IGN : SIG_DFL);
        {
            const SignalPolicyScope policy(c.use);
            const auto inside = dispositionOf(c.signalNumber);
            EXPECT_EQ(inside != SIG_IGN && inside != SIG_DFL, c.handledInside);
            if (!c.handledInside) {
                EXPECT_EQ(inside, SIG_IGN);
            }
        }
        EXPECT_EQ(dispositionOf(c.signalNumber), c.ignoredBefore ? SIG_IGN : SIG_DFL);
        std::signal(c.signalNumber, before);
    }
}

class QuietPromptTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        ::close(slave_);
        ::close(master_);
    }
    bool echoes() const {
        termios modes{};
        ::tcgetattr(slave_, &modes);
        return (modes.c_lflag & ECHO) != 0;
    }
    int master_ = -1;
    int slave_ = -1;
};

// The stop is the policy's while a prompt is open, and its flag is looked at only then.
TEST_F(QuietPromptTest, EchoOffWhileOpenAndTheStopTakenByThePolicy) {
    const SignalPolicyScope policy(SignalUse::Plain);
    ASSERT_TRUE(echoes());
    {
        QuietPrompt prompt(slave_);
        ASSERT_TRUE(prompt.active());
        EXPECT_FALSE(echoes());
        EXPECT_NE(dispositionOf(SIGTSTP), SIG_DFL);
        EXPECT_FALSE(QuietPrompt::stopPending());
        // A resume that nobody stopped for: the echo stays off, and nothing is shown again.
        ASSERT_EQ(std::raise(SIGCONT), 0);
        EXPECT_TRUE(QuietPrompt::stopPending());
        EXPECT_FALSE(prompt.serviceStop());
        EXPECT_FALSE(QuietPrompt::stopPending());
        EXPECT_FALSE(echoes());
    }
    EXPECT_TRUE(echoes());
    EXPECT_EQ(dispositionOf(SIGTSTP), SIG_DFL);
    signalState.continued = 1;
    EXPECT_FALSE(QuietPrompt::stopPending());
    signalState.continued = 0;
}

TEST(QuietPrompt, IsInactiveOffATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const QuietPrompt prompt(fds[0]);
    EXPECT_FALSE(prompt.active());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace quillmar::process
