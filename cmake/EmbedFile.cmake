# Script mode: writes OUTPUT, a C++ source that defines SYMBOL as a string_view over
# the bytes of INPUT (plus a terminating NUL that the view does not include).
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n  " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.new"
"// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace {
constexpr char kData[] = {
  ${_bytes}'\\0'};
}  // namespace

extern const std::string_view ${SYMBOL};
const std::string_view ${SYMBOL}{kData, ${_size}};
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
