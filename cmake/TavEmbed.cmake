# tav_embed_text(<target> FILE <path> NAMESPACE <ns> FUNCTION <name>)
# Compiles the bytes of <path> into <target> as `std::string_view <ns>::<name>()`. The text
# is followed by a NUL byte (not part of the view), so data() may be handed out as a C string.
# The source is regenerated whenever the file changes, so one file serves every library.
set(TAV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tav_embed_text target)
  cmake_parse_arguments(ARG "" "FILE;NAMESPACE;FUNCTION" "" ${ARGN})
  if(NOT ARG_FILE OR NOT ARG_NAMESPACE OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "tav_embed_text: FILE, NAMESPACE and FUNCTION are required")
  endif()
  string(MAKE_C_IDENTIFIER "${ARG_NAMESPACE}_${ARG_FUNCTION}" stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}_${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DTAV_EMBED_IN=${ARG_FILE} -DTAV_EMBED_OUT=${out}
            -DTAV_EMBED_NAMESPACE=${ARG_NAMESPACE} -DTAV_EMBED_FUNCTION=${ARG_FUNCTION}
            -P ${TAV_EMBED_SCRIPT}
    DEPENDS ${ARG_FILE} ${TAV_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Script mode: write the generated source.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TAV_EMBED_OUT)
  file(READ ${TAV_EMBED_IN} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row_pattern)
  string(REGEX REPLACE "(${row_pattern})" "\\1\n    " bytes "${bytes}")
  get_filename_component(source_name ${TAV_EMBED_IN} NAME)
  file(WRITE ${TAV_EMBED_OUT}.tmp
"// Generated from ${source_name} (${byte_count} bytes); do not edit.
#include <string_view>

namespace ${TAV_EMBED_NAMESPACE} {

std::string_view ${TAV_EMBED_FUNCTION}()
{
    static constexpr unsigned char kBytes[] = {
    ${bytes}0x00};
    return {reinterpret_cast<const char*>(kBytes), sizeof(kBytes) - 1};
}

} // namespace ${TAV_EMBED_NAMESPACE}
")
  file(RENAME ${TAV_EMBED_OUT}.tmp ${TAV_EMBED_OUT})
endif()
