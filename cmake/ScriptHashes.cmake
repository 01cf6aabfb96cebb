# Script mode: writes OUTPUT, a C++ source defining tt::pages::kScriptHashes, the
# content-security-policy hashes of the scripts the embedded pages run:
# "'sha256-" + base64 of the SHA-256 of the script text + "'", for the whole of
# CROSSHAIR_JS and for the one inline script element of INDEX_HTML.

function(tt_hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" len)
  set(result "")
  set(i 0)
  while(i LESS len)
    math(EXPR left "${len} - ${i}")
    if(left GREATER_EQUAL 6)
      set(n 6)
    else()
      set(n ${left})
    endif()
    string(SUBSTRING "${hex}" ${i} ${n} chunk)
    if(n EQUAL 2)
      string(APPEND chunk "0000")
    elseif(n EQUAL 4)
      string(APPEND chunk "00")
    endif()
    math(EXPR value "0x${chunk}")
    math(EXPR chars "${n} / 2 + 1")
    foreach(k RANGE 3)
      if(k LESS chars)
        math(EXPR shift "18 - 6 * ${k}")
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND result "${c}")
      else()
        string(APPEND result "=")
      endif()
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(tt_csp_hash text out)
  string(SHA256 hex "${text}")
  tt_hex_to_base64("${hex}" b64)
  set(${out} "'sha256-${b64}'" PARENT_SCOPE)
endfunction()

file(READ "${CROSSHAIR_JS}" crosshair)
file(READ "${INDEX_HTML}" index)

string(FIND "${index}" "<script" open_at)
if(open_at LESS 0)
  message(FATAL_ERROR "${INDEX_HTML} has no inline script")
endif()
string(SUBSTRING "${index}" ${open_at} -1 rest)
string(FIND "${rest}" ">" body_at)
math(EXPR body_at "${body_at} + 1")
string(SUBSTRING "${rest}" ${body_at} -1 rest)
string(FIND "${rest}" "</script>" close_at)
if(close_at LESS 0)
  message(FATAL_ERROR "${INDEX_HTML}: the inline script is not closed")
endif()
string(SUBSTRING "${rest}" 0 ${close_at} inline_script)
string(SUBSTRING "${rest}" ${close_at} -1 after)
string(FIND "${after}" "<script" second)
if(NOT second LESS 0)
  message(FATAL_ERROR "${INDEX_HTML} must hold exactly one script element")
endif()

tt_csp_hash("${crosshair}" crosshair_hash)
tt_csp_hash("${inline_script}" inline_hash)

file(WRITE "${OUTPUT}.new"
"// Generated from ${INDEX_HTML} and ${CROSSHAIR_JS}; do not edit.
#include \"tt/pages/pages.hpp\"

namespace tt::pages {
const ScriptHashes kScriptHashes{\"${crosshair_hash}\", \"${inline_hash}\"};
}  // namespace tt::pages
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
