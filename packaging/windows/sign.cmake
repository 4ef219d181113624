# Signing the Windows programs, for the build's scripts (the zip's install
# step, its check after packing, packaging/windows/make-setup.cmake):
#
#   include(sign.cmake)
#   mivora_sign(TOOL SETTINGS SIGN|CHECK FILE...)
#
# signs each FILE in place with scripts/windows-sign (TOOL), or with CHECK
# verifies every program file in each package FILE, by the settings file
# SETTINGS the build wrote (cmake/windows-package.cmake). An empty settings
# file means an unsigned build: nothing is done. $MIVORA_SIGN_SETTINGS, when
# set, names a settings file to use instead, for the zip packed by hand with
# cpack (the signing test's; the setup program takes only the build's,
# mivora_sign_with).
function(mivora_sign tool settings mode)
  if(NOT "$ENV{MIVORA_SIGN_SETTINGS}" STREQUAL "")
    set(settings "$ENV{MIVORA_SIGN_SETTINGS}")
  endif()
  mivora_sign_with("${tool}" "${settings}" ${mode} ${ARGN})
endfunction()

# The same with the settings file given, never another.
function(mivora_sign_with tool settings mode)
  if(NOT EXISTS "${settings}")
    message(FATAL_ERROR "no signing settings ${settings}")
  endif()
  # Any setting at all means signing: scripts/windows-sign refuses half of one.
  file(STRINGS "${settings}" given REGEX "^(cert|key|timestamp)=.")
  if(NOT given)
    return()
  endif()
  if(mode STREQUAL "CHECK")
    set(check --check)
  endif()
  execute_process(COMMAND "${tool}" --settings "${settings}" ${check} ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    if(check)
      message(FATAL_ERROR "not every program file in ${ARGN} is signed as the build signs")
    endif()
    message(FATAL_ERROR "could not sign ${ARGN}")
  endif()
endfunction()
