#pragma once
// A display for tests: shows nothing and counts what it was given.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "display/display.h"
#include "display/graphics_surface.h"
#include "terminal/console.h"
#include "tests/support/pipe_console.h"

namespace quillmar::test {

struct DisplayRecord {
    int starts = 0;
    int frames = 0;
    int stops = 0;
};

class TestDisplay : public Display {
  public:
    explicit TestDisplay(std::shared_ptr<DisplayRecord> record) : record_(std::move(record)) {}
    int start() override {
        ++record_->starts;
        return 0;
    }
    void show(const ScreenFrame&) override { ++record_->frames; }
    void stop() override { ++record_->stops; }

  private:
    std::shared_ptr<DisplayRecord> record_;
};

// A chooser that gives a TestDisplay reporting to record (a fresh one when none is given).
inline DisplayChooser testDisplay(std::shared_ptr<DisplayRecord> record = nullptr) {
    if (!record) {
        record = std::make_shared<DisplayRecord>();
    }
    return [record](Console&) { return std::make_unique<TestDisplay>(record); };
}

// A console for a picture to be shown over: its input a pipe kept open (an input at its end
// would be a break request), its output thrown away.
class QuietConsole {
  public:
    QuietConsole() : pipes_(nowhere_.fd) {}

    Console& console() { return pipes_.console(); }

  private:
    struct Nowhere {
        int fd = open("/dev/null", O_WRONLY);
        Nowhere() = default;
        ~Nowhere() { close(fd); }
        Nowhere(const Nowhere&) = delete;
        Nowhere& operator=(const Nowhere&) = delete;
    } nowhere_;  // outlives the console that draws there
    test::PipeConsole pipes_;
};

}  // namespace quillmar::test
