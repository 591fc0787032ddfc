#include "menu/failure_policy.h"

#include <cstdio>
#include <exception>
#include <new>

#include "terminal/console.h"
#include "terminal/console_stop.h"
#include "terminal/signals.h"

namespace quillmar {

namespace {

constexpr std::string_view BreakMark = "^C";
constexpr std::string_view OutOfMemory = "ERROR:OUT OF MEMORY";
constexpr std::string_view InternalError = "ERROR:INTERNAL ERROR:";

}  // namespace

void failWithMessage(Console& console, std::string_view message, bool blankLineFirst) {
    if (blankLineFirst) {
        console.writeLine();
    }
    console.writeLine(message);
    console.pauseMs(ErrorPauseMs);
    throw ProgramExit{1};
}

void failOnIo(int code, IoLocation location) {
    if (code != 0) {
        throw IoFailure{code, location};
    }
}

std::string runtimeErrorLine(const IoFailure& failure) {
    char line[64];
    // Code 5 at unit 3, call 16 gives "Runtime error 005 at 0003:0010."; a code of more than three
    // digits is printed in full.
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", failure.code,
                  static_cast<unsigned>(failure.location.unit),
                  static_cast<unsigned>(failure.location.call));
    return line;
}

int runToEnd(Console& console, const std::function<void()>& body,
             const std::function<void()>& abandon) {
    std::string lastLine;
    int code = 0;
    int signalNumber = 0;
    // The program's own ERROR: endings stay on the screen as long as every other one.
    bool pause = false;
    try {
        body();
    } catch (const ProgramExit& end) {
        code = end.code;
    } catch (const IoFailure& failure) {
        lastLine = runtimeErrorLine(failure);
        code = failure.code;
    } catch (const BreakRequest&) {
        lastLine = BreakMark;
        code = BreakExitCode;
    } catch (const TerminationRequest& request) {
        signalNumber = request.signalNumber;
    } catch (const std::bad_alloc&) {
        lastLine = OutOfMemory;
        code = InternalFailureExitCode;
        pause = true;
    } catch (const std::exception& fault) {
        lastLine = std::string(InternalError) + fault.what();
        code = InternalFailureExitCode;
        pause = true;
    }
    if (pause) {
        try {
            console.writeLine(lastLine);
            lastLine.clear();
            console.pauseMs(ErrorPauseMs);
        } catch (const TerminationRequest& request) {
            signalNumber = request.signalNumber;
        } catch (...) {
            // A console that cannot show it still gets the line as it is given back.
        }
    }
    console.leave(lastLine);
    if (abandon) {
        abandon();
    }
    if (signalNumber != 0) {
        dieBySignal(signalNumber);
    }
    return code;
}

}  // namespace quillmar
