#pragma once
// ICU's C functions, loaded the first time a text needs them instead of with
// every process: its three libraries were a third of the dynamic loader's work
// at every start-up, for the few commands that meet letters outside ASCII.
// The functions keep ICU's names without their version suffix. Null when a
// library cannot be loaded; then the callers keep to ASCII (icu_lib.cpp says
// so once on standard error).

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>

namespace pl::icu_lib {

// The common library: properties and case mapping.
struct Common {
  decltype(&::u_hasBinaryProperty) hasBinaryProperty;
  decltype(&::u_charType) charType;
  decltype(&::u_strFromUTF8WithSub) strFromUTF8WithSub;
  decltype(&::u_strToUTF8WithSub) strToUTF8WithSub;
  decltype(&::u_strToLower) strToLower;
  decltype(&::u_strToUpper) strToUpper;
};
const Common* common();

// The internationalisation library: transliteration.
struct I18n {
  decltype(&::utrans_openU) openU;
  decltype(&::utrans_transUChars) transUChars;
};
const I18n* i18n();

}  // namespace pl::icu_lib
