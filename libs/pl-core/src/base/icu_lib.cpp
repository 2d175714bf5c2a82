/*
 * Fills two tables of ICU functions, each from its own library, on the first call of common() or
 * i18n(). Either result, table or null, is kept for the life of the process, so a failed load is
 * neither retried nor reported again.
 */
#include "icu_lib.hpp"

#include <cstdio>
#include <string>

#include <unicode/uvernum.h>

#include "pl/base/shared_lib.hpp"
#include "pl/base/sink.hpp"

namespace pl::icu_lib {

namespace {

// Two steps are needed because # quotes its argument unexpanded: PL_ICU_TEXT turns a version macro
// into "72", where PL_ICU_TEXT2 alone would quote the macro's name.
#define PL_ICU_TEXT2(x) #x
#define PL_ICU_TEXT(x) PL_ICU_TEXT2(x)
// Debian's ICU names every function with its major version: u_charType_72.
#if U_DISABLE_RENAMING
#define PL_ICU_NAME(f) #f
#else
#define PL_ICU_NAME(f) #f PL_ICU_TEXT(U_ICU_VERSION_SUFFIX)
#endif

constexpr const char* kCommon = "libicuuc.so." PL_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);
constexpr const char* kI18n = "libicui18n.so." PL_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

void missing(const char* soname) {
  (void)sink::write(sink::To::err, std::string("Portlark could not load ") + soname + " (Debian's libicu" +
                                       std::to_string(U_ICU_VERSION_MAJOR_NUM) +
                                       "), so letters outside ASCII keep their case and spelling here.\n");
}

const Common* load_common() {
  shared_lib::Symbols lib(kCommon);
  static Common c;
  lib.take(PL_ICU_NAME(u_hasBinaryProperty), c.hasBinaryProperty);
  lib.take(PL_ICU_NAME(u_charType), c.charType);
  lib.take(PL_ICU_NAME(u_strFromUTF8WithSub), c.strFromUTF8WithSub);
  lib.take(PL_ICU_NAME(u_strToUTF8WithSub), c.strToUTF8WithSub);
  lib.take(PL_ICU_NAME(u_strToLower), c.strToLower);
  lib.take(PL_ICU_NAME(u_strToUpper), c.strToUpper);
  // One missing function rejects the whole table, so callers need to check only the table pointer
  // and not its members.
  if (lib.complete()) return &c;
  missing(kCommon);
  return nullptr;
}

const I18n* load_i18n() {
  shared_lib::Symbols lib(kI18n);
  static I18n t;
  lib.take(PL_ICU_NAME(utrans_openU), t.openU);
  lib.take(PL_ICU_NAME(utrans_transUChars), t.transUChars);
  if (lib.complete()) return &t;
  missing(kI18n);
  return nullptr;
}

}  // namespace

const Common* common() {
  static const Common* const loaded = load_common();
  return loaded;
}

const I18n* i18n() {
  static const I18n* const loaded = load_i18n();
  return loaded;
}

}  // namespace pl::icu_lib
