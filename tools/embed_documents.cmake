# Compiles documents kept under version control into a library as byte arrays.
#
# Included from a CMakeLists.txt it defines
#
#   quorel_embed_documents(<target> OUTPUT <file.cpp> HEADER <include> NAMESPACE <ns>
#                          DOCUMENTS <function>=<path> ...)
#
# which adds to <target> a generated C++ source in which each `std::string_view <function>()`
# gives the exact bytes of its file. The source is generated again whenever a document changes.
#
# Run with `cmake -P` it is that generator (the variables come from the function's command).

cmake_minimum_required(VERSION 3.25)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(quorel_embed_documents target)
    cmake_parse_arguments(ARG "" "OUTPUT;HEADER;NAMESPACE" "DOCUMENTS" ${ARGN})
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT}")
    set(inputs "")
    foreach(entry IN LISTS ARG_DOCUMENTS)
      string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
      list(APPEND inputs "${path}")
    endforeach()
    # A list cannot cross the command line whole; "|" stands for its separator there.
    string(REPLACE ";" "|" documents "${ARG_DOCUMENTS}")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${output}" "-DHEADER=${ARG_HEADER}"
              "-DNAMESPACE=${ARG_NAMESPACE}" "-DDOCUMENTS=${documents}"
              -P "${script}"
      DEPENDS ${inputs} "${script}"
      COMMENT "Embedding documents into ${ARG_OUTPUT}"
      VERBATIM)
    target_sources(${target} PRIVATE "${output}")
  endfunction()
  return()
endif()

# ---- generator ------------------------------------------------------------------------------

foreach(var OUTPUT HEADER NAMESPACE DOCUMENTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_documents: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" documents "${DOCUMENTS}")
set(text "// Generated from the documents under version control; do not edit.\n")
string(APPEND text "#include <cstddef>\n#include <string_view>\n\n#include \"${HEADER}\"\n\n")
string(APPEND text "namespace ${NAMESPACE} {\n")
foreach(entry IN LISTS documents)
  string(REGEX MATCH "^[^=]+" function "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  # One byte more than the document, so that an empty one still makes a valid array.
  string(APPEND text "\nnamespace {\nconstexpr unsigned char k_${function}[] = {\n    ${bytes}0x00};\n}\n")
  string(APPEND text "std::string_view ${function}() {\n")
  string(APPEND text "  return {reinterpret_cast<const char*>(k_${function}), std::size_t{${size}}};\n}\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}" "${text}")
