// One whole file operation of the program, from the opened files to the closed ones, timed:
// what bench/compare-peers sets beside cp and openssl. Prints the seconds it took, the fixed
// 1000 ms pause after "Finished." taken out, and the peak resident memory.
//   file_operation_timer encrypt|decrypt INPUT OUTPUT PASSWORD
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "files/output_file.h"
#include "menu/file_operation.h"
#include "menu/text_presenter.h"
#include "terminal/console.h"

using namespace quillmar;

int main(int argc, char** argv) {
    if (argc != 5 ||
        (std::strcmp(argv[1], "encrypt") != 0 && std::strcmp(argv[1], "decrypt") != 0)) {
        std::fprintf(stderr, "usage: %s encrypt|decrypt INPUT OUTPUT PASSWORD\n", argv[0]);
        return 2;
    }
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        return 1;
    }
    std::thread([fd = out[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    }).detach();
    Console console(in[0], out[1]);

    OperationRequest r;
    r.password.assign(argv[4]);
    if (!r.inputFile.open(argv[2]) ||
        !r.outputFile.open(argv[3], 0644, UnfinishedNewOutput::Remove)) {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    TextPresenter presenter(console);
    const auto start = std::chrono::steady_clock::now();
    runFileOperation(console,
                     std::strcmp(argv[1], "encrypt") == 0 ? Direction::Encrypt : Direction::Decrypt,
                     r, presenter);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld\n", took.count() - FinishedPauseMs / 1000.0, usage.ru_maxrss);
    return 0;
}
