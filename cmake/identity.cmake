# The program's names from its one identity header, for the files installed
# beside it: sets MIVORA_<Field> for each field named.
function(mivora_read_identity)
  file(READ "${PROJECT_SOURCE_DIR}/shell/core/identity.h.in" identity)
  foreach(field ${ARGN})
    if(NOT identity MATCHES "k${field} = \"([^\"]+)\"")
      message(FATAL_ERROR "shell/core/identity.h.in: no k${field}")
    endif()
    set(MIVORA_${field} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endforeach()
endfunction()
