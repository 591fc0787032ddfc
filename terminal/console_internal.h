#pragma once
// What the console's line input needs of the console beyond its public operations.

#include "terminal/text_screen.h"
#include "terminal/typed_key.h"

namespace quillmar::console_detail {

// The next key, waited for; signals and break requests are acted on meanwhile.
TypedKey waitForKey();
TextScreen& screenModel();
void drawScreen();
// The terminal's bell, for a key that a field refuses.
void ringBell();
// While a field is read, console writes do not read ahead: the field takes the keys in order,
// so that a paste of any length fits through the bounded queue.
class FieldInput {
  public:
    FieldInput();
    ~FieldInput();
    FieldInput(const FieldInput&) = delete;
    FieldInput& operator=(const FieldInput&) = delete;
};

}  // namespace quillmar::console_detail
