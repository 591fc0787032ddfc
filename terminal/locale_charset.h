#pragma once
// The character set the user's terminal is set up for, as the locale says.

#include "codepage/output_charset.h"

namespace quillmar {

// The character set of the user's locale (LC_ALL, then LC_CTYPE, then LANG), read without
// changing the program's own locale. A locale that is not installed counts as the C library's
// own, whose set is ASCII.
OutputCharset localeOutputCharset();

}  // namespace quillmar
