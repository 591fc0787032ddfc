#pragma once
// The operation's graphics screen layout; the displays read the same positions.

#include "picture/screen_layout.h"
