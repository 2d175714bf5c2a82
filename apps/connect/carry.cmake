# Writes OUT, a C++ source that carries files as bytes: for each NAME=PATH of
# FILES (separated by "|"), a function tovik::carried::NAME() giving the
# file's exact bytes.
# g++ 12 has no #embed, so the bytes become an array.
set(body "// Generated from the carried files; do not edit.\n#include \"tovik/carried.hpp\"\n\nnamespace tovik::carried {\n\nnamespace {\n")
set(funcs "")
string(REPLACE "|" ";" FILES "${FILES}")
foreach(pair IN LISTS FILES)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  # One byte more than the file, so an empty file still makes an array.
  string(APPEND body "const unsigned char k_${name}[] = {\n${bytes}0x00};\n")
  string(APPEND funcs "std::string_view ${name}() { return {reinterpret_cast<const char*>(k_${name}), ${size}}; }\n")
endforeach()
string(APPEND body "}  // namespace\n\n${funcs}\n}  // namespace tovik::carried\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
