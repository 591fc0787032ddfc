#pragma once
// What the operation's graphics screen shows, as a value: the stage texts, the three bars and
// the two views of the key grid. The presenter keeps it up to date; each display draws it in
// its own way (pixels at any size, or character cells).

#include <array>
#include <cstdint>
#include <string>

namespace quillmar {

enum class SceneStage { InitializingKey, GeneratingKey, Header, Transform, Finished };
inline constexpr int SceneStages = 5;

enum class SceneBarKind { Key, Generation, File };
inline constexpr int SceneBars = 3;

inline constexpr int SceneViewCells = 32;  // across and down

struct SceneBar {
    bool framed = false;
    int columns = 0;  // lit from the left, 0..128
    bool operator==(const SceneBar&) const = default;
};

// A 32 x 32 view: each cell's colour number, cell (x, y) 1-based with x to the right.
struct SceneView {
    std::array<std::uint8_t, SceneViewCells * SceneViewCells> cells{};

    std::uint8_t at(int x, int y) const { return cells[index(x, y)]; }
    void set(int x, int y, std::uint8_t colour) { cells[index(x, y)] = colour; }
    bool operator==(const SceneView&) const = default;

  private:
    static std::size_t index(int x, int y) {
        return static_cast<std::size_t>((y - 1) * SceneViewCells + (x - 1));
    }
};

struct OperationScene {
    std::array<std::string, SceneStages> texts;  // empty until the stage is shown
    std::array<SceneBar, SceneBars> bars;
    bool viewsFramed = false;
    SceneView initialView;
    SceneView evolvingView;

    const std::string& text(SceneStage stage) const {
        return texts[static_cast<std::size_t>(stage)];
    }
    std::string& text(SceneStage stage) { return texts[static_cast<std::size_t>(stage)]; }
    const SceneBar& bar(SceneBarKind kind) const { return bars[static_cast<std::size_t>(kind)]; }
    SceneBar& bar(SceneBarKind kind) { return bars[static_cast<std::size_t>(kind)]; }
    bool operator==(const OperationScene&) const = default;
};

}  // namespace quillmar
