#include "cipher/key_schedule.h"

namespace quillmar {

namespace {

struct Unobserved {
    void initialGrid(const CellGrid&) {}
    void beforeGeneration(int, const CellGrid&) {}
    void afterGeneration(int) {}
};

}  // namespace

KeyBlock makeKey(std::span<const std::uint8_t> password) {
    Unobserved none;
    return makeKey(
        password, [](int) {}, none);
}

}  // namespace quillmar
