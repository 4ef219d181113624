# mivora_windows_resources(target): links the icon, the version information and
# the manifest into a Windows program file, and marks it for address-space
# randomisation (high-entropy), data execution prevention and terminal-server
# awareness.
set(MIVORA_RC_ICON ${CMAKE_CURRENT_LIST_DIR}/../icons/icon.ico)
set(MIVORA_RC_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/mivora.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/mivora.rc.in ${CMAKE_BINARY_DIR}/windows/mivora.rc @ONLY)

function(mivora_windows_resources target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/windows/mivora.rc)
  set_property(SOURCE ${CMAKE_BINARY_DIR}/windows/mivora.rc APPEND PROPERTY OBJECT_DEPENDS
               ${MIVORA_RC_ICON} ${MIVORA_RC_MANIFEST})
  target_link_options(${target} PRIVATE -Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware)
endfunction()
