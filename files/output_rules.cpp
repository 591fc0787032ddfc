#include "files/output_rules.h"

namespace quillmar {

namespace {

constexpr mode_t ReadAndWriteBits = 0666;

}  // namespace

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool namesSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && sameFile(a, b);
}

mode_t newOutputMode(const struct stat& input) {
    return S_ISREG(input.st_mode) ? (input.st_mode & ReadAndWriteBits) : ReadAndWriteBits;
}

}  // namespace quillmar
