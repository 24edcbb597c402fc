# velnor_embed_text(OUTPUT header [NAMESPACE ns] TEXTS NAME=file ...)
# Compiles page-side scripts and pages, kept in files of their own, in as string constants: a
# header with `inline constexpr const char* NAME` for each file, rewritten at build time when
# a file changes. List the header among the sources of a target of the same folder.
#
# Run as a script (cmake -DOUTPUT=... [-DNAMESPACE=...] -P VelnorEmbed.cmake -- NAME=file ...),
# the same file writes that header.
if(CMAKE_SCRIPT_MODE_FILE)
  set(delimiter velnor_text)
  set(constants "")
  set(sources "")
  set(after_dashes FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(index RANGE ${last})
    set(argument "${CMAKE_ARGV${index}}")
    if(NOT after_dashes)
      if(argument STREQUAL "--")
        set(after_dashes TRUE)
      endif()
      continue()
    endif()
    if(NOT argument MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$")
      message(FATAL_ERROR "velnor_embed_text: expected NAME=file, got ${argument}")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(file ${CMAKE_MATCH_2})
    file(READ "${file}" content)
    # The text goes in as a raw string literal; its closing sequence inside would end it early.
    string(FIND "${content}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} contains the raw-string delimiter )${delimiter}\"")
    endif()
    get_filename_component(file_name "${file}" NAME)
    string(APPEND sources " ${file_name}")
    string(APPEND constants "inline constexpr const char* ${name} = R\"${delimiter}(${content})${delimiter}\";\n")
  endforeach()
  if(NAMESPACE)
    set(constants "namespace ${NAMESPACE} {\n${constants}} // namespace ${NAMESPACE}\n")
  endif()
  file(WRITE "${OUTPUT}.tmp" "#pragma once\n// Generated at build time from${sources}; edit the source, not this header.\n${constants}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(VELNOR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(velnor_embed_text)
  cmake_parse_arguments(ARG "" "OUTPUT;NAMESPACE" "TEXTS" ${ARGN})
  set(files)
  foreach(text ${ARG_TEXTS})
    string(REGEX REPLACE "^[^=]*=" "" file "${text}")
    list(APPEND files ${file})
  endforeach()
  get_filename_component(name ${ARG_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} -DNAMESPACE=${ARG_NAMESPACE} -P ${VELNOR_EMBED_SCRIPT}
            -- ${ARG_TEXTS}
    DEPENDS ${files} ${VELNOR_EMBED_SCRIPT}
    COMMENT "Embedding ${name}"
    VERBATIM)
endfunction()
