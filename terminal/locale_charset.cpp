/*
 * Asks the C library for the codeset of the user's locale through a temporary locale object,
 * falling back to the "C" locale and then to a fixed name for ASCII.
 */
#include "terminal/locale_charset.h"

#include <langinfo.h>
#include <locale.h>

namespace quillmar {

namespace {

// A locale object of the C library, freed with its owner.
class LocaleHandle {
  public:
    explicit LocaleHandle(const char* name)
        : handle_(::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {}
    ~LocaleHandle() {
        if (handle_ != static_cast<locale_t>(nullptr)) {
            ::freelocale(handle_);
        }
    }
    // A copy would free the same locale twice.
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;

    bool valid() const { return handle_ != static_cast<locale_t>(nullptr); }
    // Call only when valid() holds, as nl_langinfo_l needs a real locale object.
    const char* codeset() const { return ::nl_langinfo_l(CODESET, handle_); }

  private:
    locale_t handle_;
};

}  // namespace

OutputCharset localeOutputCharset() {
    LocaleHandle user("");
    if (user.valid()) {
        return OutputCharset::forCodeset(user.codeset());
    }
    LocaleHandle plain("C");
    return OutputCharset::forCodeset(plain.valid() ? plain.codeset() : "ANSI_X3.4-1968");
}

}  // namespace quillmar
