// The console's two fields: the echoed line of a name and the masked entry of a password.

#include <algorithm>
#include <array>

#include "codepage/typed_text.h"
#include "secrets/locked.h"
#include "secrets/wipe_guard.h"
#include "terminal/console.h"
#include "terminal/console_core.h"
#include "terminal/console_locations.h"
#include "terminal/screen_model.h"

namespace quillmar {

namespace {

constexpr std::size_t MaxLineLength = 126;
constexpr std::size_t MaxCharacterBytes = 4;

// The characters of a line so far, each with its length in bytes.
struct LineBuffer {
    std::array<char, MaxLineLength * MaxCharacterBytes> bytes{};
    std::array<std::uint8_t, MaxLineLength> lengths{};
    std::size_t characters = 0;
    std::size_t size = 0;

    bool full() const { return characters == MaxLineLength; }
    void push(std::string_view character) {
        std::copy(character.begin(), character.end(), bytes.begin() + static_cast<long>(size));
        size += character.size();
        lengths[characters++] = static_cast<std::uint8_t>(character.size());
    }
    void pop() {
        const std::size_t length = lengths[--characters];
        size -= length;
        wipeBytes(bytes.data() + size, length);
        lengths[characters] = 0;
    }
};

// The echo of readLine runs on across rows; its start is kept as a cell index, which moves up a
// row with every scroll.
void eraseEchoAt(TextScreen& screen, int index) {
    if (index < 0) {
        return;
    }
    blankCell(screen, columnOfCell(index), rowOfCell(index));
    placeCursor(screen, columnOfCell(index), rowOfCell(index));
}

// The note of a full line on the row below the echo, and the cells it covered, put back after.
class FullNote {
  public:
    FullNote(TextScreen& screen, std::string_view text) : screen_(screen), text_(text) {}

    void show(int echoEnd) {
        TextScreen& screen = screen_;
        row_ = rowOfCell(std::max(echoEnd - 1, 0)) + 1;
        if (text_.empty() || shown_ || row_ > ScreenRows) {
            return;
        }
        for (int column = 1; column <= ScreenColumns; ++column) {
            saved_[static_cast<std::size_t>(column - 1)] = screen.cell(column, row_);
        }
        const std::size_t length = std::min<std::size_t>(text_.size(), ScreenColumns);
        for (std::size_t i = 0; i < length; ++i) {
            screen.cell(static_cast<int>(i) + 1, row_) = ScreenCell{
                static_cast<std::uint8_t>(text_[i]), screen.foreground, screen.background};
        }
        shown_ = true;
    }

    void hide() {
        if (!shown_) {
            return;
        }
        TextScreen& screen = screen_;
        for (int column = 1; column <= ScreenColumns; ++column) {
            screen.cell(column, row_) = saved_[static_cast<std::size_t>(column - 1)];
        }
        shown_ = false;
    }

    // The screen scrolled up a row under the note.
    void scrolled() { --row_; }

  private:
    TextScreen& screen_;
    std::string_view text_;
    bool shown_ = false;
    int row_ = 0;
    std::array<ScreenCell, ScreenColumns> saved_{};
};

}  // namespace

std::string Console::readLine(std::string_view fullNote) {
    ConsoleCore& c = *core_;
    ConsoleCore::FieldInput field(c);
    Locked<LineBuffer> line;
    TextScreen& screen = c.model();
    FullNote note(screen, fullNote);
    int start = cellIndex(screen.cursorColumn, screen.cursorRow);
    auto echoEnd = [&] { return start + static_cast<int>(line->characters); };
    for (;;) {
        const TypedKey key = c.waitForKey();
        if (key.kind == TypedKey::Kind::Code && key.code == KeyEnter) {
            break;
        }
        const bool wasFull = line->full();
        if (key.kind == TypedKey::Kind::Code && key.code == KeyBackspace) {
            if (line->characters > 0) {
                line->pop();
                eraseEchoAt(screen, echoEnd());
            }
        } else if (key.kind == TypedKey::Kind::Code && key.code == KeyEscape) {
            while (line->characters > 0) {
                line->pop();
                eraseEchoAt(screen, echoEnd());
            }
        } else if (key.kind != TypedKey::Kind::Character) {
            continue;  // other control codes, and the editing keys
        } else if (line->full()) {
            c.ringBell();
            continue;
        } else {
            line->push(key.text());
            if (putCode(screen, displayCode(key.text(), c.screen().charset()))) {
                start -= ScreenColumns;
                note.scrolled();
            }
        }
        if (line->full()) {
            note.show(echoEnd());
        } else if (wasFull) {
            note.hide();
        }
        c.draw();
        c.checkFailure(ReadLineCall);
    }
    note.hide();
    endLine(screen);
    c.draw();
    c.checkFailure(ReadLineCall);
    // A name is the bytes as typed: the file system gets exactly what the user's terminal sent.
    return std::string(line->bytes.data(), line->size);
}

namespace {

// How many bytes each asterisk of a masked entry stands for.
struct MaskedUnits {
    std::array<std::uint8_t, 256> lengths{};
    std::size_t count = 0;
};

// The field as its last key leaves it. A redraw blanks only blankWidth cells, so the asterisks
// that ran on past them stay: those of redraws skipped during a paste (up to skippedUpTo) are put
// there first, as the skipped redraws would have left them.
void redrawMasked(Console& console, const MaskedField& field, std::size_t asterisks,
                  std::size_t skippedUpTo) {
    const auto put = [&](std::size_t i) {
        console.moveCursor(field.column + static_cast<int>(i) - 1, field.row);
        console.writeText("*");
    };
    const auto blanks = static_cast<std::size_t>(field.blankWidth);
    for (std::size_t i = std::max(asterisks, blanks) + 1; i <= skippedUpTo; ++i) {
        put(i);
    }
    console.moveCursor(field.column, field.row);
    console.writeText(std::string(blanks, ' '));
    if (asterisks == 0) {
        console.moveCursor(field.column, field.row);
        return;
    }
    for (std::size_t i = 1; i <= asterisks; ++i) {
        put(i);
    }
}

}  // namespace

void Console::readMaskedLine(SecretBuffer& target, const MaskedField& field) {
    ConsoleCore::FieldInput input(*core_);
    Locked<MaskedUnits> units;
    target.clear();
    target.reserve(field.maxBytes);
    auto add = [&](std::string_view bytes) {
        if (target.size() + bytes.size() <= field.maxBytes &&
            units->count < units->lengths.size()) {
            target.append(bytes);
            units->lengths[units->count++] = static_cast<std::uint8_t>(bytes.size());
        }
    };
    std::size_t skippedUpTo = 0;
    for (;;) {
        const TypedKey key = core_->waitForKey();
        const bool enter = key.kind == TypedKey::Kind::Code && key.code == KeyEnter;
        if (key.kind == TypedKey::Kind::Code && key.code == KeyBackspace) {
            if (units->count > 0) {
                const std::size_t length = units->lengths[--units->count];
                target.resize(target.size() - length);
            }
        } else if (!enter) {
            // The bytes a password takes from the key, as readKeyCode gives them: a character's
            // all at once, behind one asterisk; an extended key's 0 and scan code one by one.
            std::array<std::uint8_t, 4> codes{};
            const WipeGuard wiped(codes);
            const std::size_t count = pcCodes(key, codes);
            const std::string_view bytes(reinterpret_cast<const char*>(codes.data()), count);
            if (key.kind == TypedKey::Kind::Character) {
                add(bytes);
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    add(bytes.substr(i, 1));
                }
            }
        }
        // While a paste has keys waiting, only the field's last state is drawn: a redraw for
        // every key of a long paste would cost the whole field each time.
        if (!enter && core_->input().hasKey()) {
            skippedUpTo = std::max(skippedUpTo, units->count);
            continue;
        }
        redrawMasked(*this, field, units->count, skippedUpTo);
        skippedUpTo = 0;
        if (enter) {
            return;
        }
    }
}

}  // namespace quillmar
