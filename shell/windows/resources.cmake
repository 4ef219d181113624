# mivora_windows_resources(target description): links the icon, the version
# information (its file description being `description`) and the manifest into
# a Windows program file, and marks it for address-space randomisation
# (high-entropy), data execution prevention and terminal-server awareness.
set(MIVORA_RC_ICON ${CMAKE_CURRENT_LIST_DIR}/../icons/icon.ico)
set(MIVORA_RC_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/mivora.manifest)

function(mivora_windows_resources target description)
  set(MIVORA_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/windows/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/shell/windows/mivora.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${MIVORA_RC_ICON} ${MIVORA_RC_MANIFEST})
  target_link_options(${target} PRIVATE -Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware)
endfunction()
