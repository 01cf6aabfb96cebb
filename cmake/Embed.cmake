# tt_embed_file(<target> <file> <symbol>): compiles <file> into <target> as
#   extern const std::string_view <symbol>;
# declared in the header the caller provides. The data is written as a byte array, so
# any content (quotes, backslashes, non-ASCII text) survives unchanged.
function(tt_embed_file target file symbol)
  get_filename_component(_abs "${file}" ABSOLUTE)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_abs} -DOUTPUT=${_out} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    DEPENDS "${_abs}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
