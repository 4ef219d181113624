# Makes the setup program from the staged files, signed when the settings say
# so (target mivora_setup; the signing test runs it with settings of its own):
#
#   cmake -DMAKENSIS=makensis -DNSI=mivora.nsi -DSTAGE=DIR -DOUTFILE=setup.exe
#         -DVERSION=X.Y.Z -DICON=icon.ico -DHOMEPAGE=URL -DSIGN_TOOL=windows-sign
#         -DSETTINGS=signing.conf -DWORK=DIR [-DEXTRA=FILE -DEXTRA_NAME=NAME]
#         [-DUNCOMPRESSED=ON] -P make-setup.cmake
#
# STAGE holds the files the setup program installs, by the names it installs
# them under (copyright-*.txt among them). Signing: the programs in STAGE,
# then copies of the NSIS plug-ins the setup program and its uninstaller
# unpack and load, in WORK/plugins, which makensis takes before its own; the
# setup program and its uninstaller as makensis writes them; last, every
# program file packed in the setup program is checked.
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
file(STRINGS "${SETTINGS}" signing REGEX "^(cert|key|timestamp)=.")

set(defines -DVERSION=${VERSION} "-DOUTFILE=${OUTFILE}" "-DICON=${ICON}" "-DHOMEPAGE=${HOMEPAGE}"
            "-DDESKTOP=${STAGE}/mivora.exe" "-DCLI=${STAGE}/mivora-cli.exe" "-DENCODER=${STAGE}/ffmpeg.exe"
            "-DENCODER_LICENSE=${STAGE}/ffmpeg-LICENSE.txt" "-DENCODER_SOURCE=${STAGE}/ffmpeg-SOURCE.txt"
            "-DNOTICES=${STAGE}/NOTICES.txt" "-DLICENSE=${STAGE}/LICENSE.txt" "-DREADME=${STAGE}/README-Windows.txt"
            "-DCOPYRIGHTS=${STAGE}")
if(EXTRA)
  list(APPEND defines "-DEXTRA=${EXTRA}" "-DEXTRA_NAME=${EXTRA_NAME}")
endif()
if(UNCOMPRESSED)
  list(APPEND defines -DUNCOMPRESSED)
endif()

if(signing)
  mivora_sign_with("${SIGN_TOOL}" "${SETTINGS}" SIGN "${STAGE}/mivora.exe" "${STAGE}/mivora-cli.exe" "${STAGE}/ffmpeg.exe")
  # The plug-ins this script uses (a new one would be packed unsigned, which
  # the check below reports).
  execute_process(COMMAND "${MAKENSIS}" -HDRINFO OUTPUT_VARIABLE info)
  if(NOT info MATCHES "NSISDIR=([^ ,\r\n]+)")
    message(FATAL_ERROR "makensis -HDRINFO names no NSISDIR")
  endif()
  set(plugins "${WORK}/plugins")
  file(REMOVE_RECURSE "${plugins}")
  file(MAKE_DIRECTORY "${plugins}")
  foreach(plugin System nsDialogs)
    file(COPY_FILE "${CMAKE_MATCH_1}/Plugins/amd64-unicode/${plugin}.dll" "${plugins}/${plugin}.dll")
  endforeach()
  mivora_sign_with("${SIGN_TOOL}" "${SETTINGS}" SIGN "${plugins}/System.dll" "${plugins}/nsDialogs.dll")
  list(APPEND defines "-DPLUGINS=${plugins}" "-DSIGN_TOOL=${SIGN_TOOL}" "-DSIGN_SETTINGS=${SETTINGS}")
endif()

get_filename_component(out_dir "${OUTFILE}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
# Warnings are errors: a warning here is a file or a page gone astray.
execute_process(COMMAND "${MAKENSIS}" -WX -V2 ${defines} "${NSI}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTFILE}")
  message(FATAL_ERROR "makensis failed")
endif()
if(signing)
  mivora_sign_with("${SIGN_TOOL}" "${SETTINGS}" CHECK "${OUTFILE}")
endif()
