# What the Windows packages carry beside the programs, made at build time and
# shared by the zip and the setup program:
#   ffmpeg.exe, encoder/ffmpeg-LICENSE.txt, ffmpeg-SOURCE.txt and
#     mivora-<version>-encoder-source.tar: the encoder built from Debian's
#     sources, its licence, its versions and where its source is (the
#     release's addresses filled into encoder/ffmpeg-SOURCE.txt), and that
#     source (scripts/windows-encoder, which `make windows` runs first);
#   NOTICES.txt: every third-party notice of what ships, the versions read from
#     the sources that were built, and beside it copyright-<package>.txt, the
#     debian/copyright of each source package whose code ships
#     (packaging/notices/windows_notices.py);
#   README-Windows.txt: the short README for Windows users, and LICENSE.txt,
#     Mivora's own licence (the GPL version 3 text of LICENSE), with CRLF ends.
# Signing (make windows SIGN_CERT=… SIGN_KEY=… SIGN_TIMESTAMP=URL): the
# programs in the zip and in the setup program, the plug-ins the setup program
# loads, the setup program and its uninstaller, by scripts/windows-sign with
# the settings written here (packaging/windows/sign.cmake); each package is
# then checked, every program file in it signed and timestamped. Off without
# a certificate; half a configuration stops here.
set(MIVORA_SIGN_CERT "" CACHE FILEPATH "Code signing certificate chain (PEM or DER) for the Windows programs")
set(MIVORA_SIGN_KEY "" CACHE STRING
    "The certificate's private key: a key file, or a PKCS#11 URI (pkcs11:…) with SIGN_PKCS11_MODULE set")
set(MIVORA_SIGN_TIMESTAMP "" CACHE STRING "RFC 3161 timestamp server for the signatures")
option(MIVORA_SIGN_WITHOUT_TIMESTAMP "Sign without a timestamp (never for a release)" OFF)
set(MIVORA_SIGN_CA "" CACHE FILEPATH "CA certificates the signatures are verified against (default: the system's)")
set(MIVORA_SIGN_TOOL "${PROJECT_SOURCE_DIR}/scripts/windows-sign")
set(MIVORA_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/windows/sign.cmake")
# The settings as scripts/windows-sign reads them, a key's URI as it is (its ;
# and % never pass through a command line); empty when nothing is signed.
set(MIVORA_SIGN_SETTINGS "${CMAKE_BINARY_DIR}/signing.conf")
set(settings "")
if(MIVORA_SIGN_CERT)
  if(NOT MIVORA_SIGN_KEY)
    message(FATAL_ERROR "MIVORA_SIGN_CERT needs MIVORA_SIGN_KEY, the certificate's private key (make windows SIGN_KEY=…)")
  endif()
  if(NOT MIVORA_SIGN_TIMESTAMP AND NOT MIVORA_SIGN_WITHOUT_TIMESTAMP)
    message(FATAL_ERROR "Signing needs a timestamp server, MIVORA_SIGN_TIMESTAMP (make windows SIGN_TIMESTAMP=URL): "
                        "without one the signatures end with the certificate. MIVORA_SIGN_WITHOUT_TIMESTAMP=ON "
                        "(SIGN_NO_TIMESTAMP=1) signs without, never for a release.")
  endif()
  if(MIVORA_SIGN_WITHOUT_TIMESTAMP AND NOT MIVORA_SIGN_TIMESTAMP)
    set(without true)
  else()
    set(without false)
  endif()
  string(CONCAT settings "cert=${MIVORA_SIGN_CERT}\n" "key=${MIVORA_SIGN_KEY}\n"
                         "timestamp=${MIVORA_SIGN_TIMESTAMP}\n" "no-timestamp=${without}\n" "ca=${MIVORA_SIGN_CA}\n")
elseif(MIVORA_SIGN_KEY OR MIVORA_SIGN_TIMESTAMP)
  # A key (or a timestamp server) says a signed build is meant: without the
  # certificate it would be an unsigned one, so it stops.
  message(FATAL_ERROR "Signing is set up without a certificate: MIVORA_SIGN_KEY or MIVORA_SIGN_TIMESTAMP is set, "
                      "MIVORA_SIGN_CERT is not (make windows SIGN_CERT=chain.pem). Give the certificate, or clear "
                      "both to build unsigned.")
endif()
file(WRITE "${MIVORA_SIGN_SETTINGS}.new" "${settings}")
file(COPY_FILE "${MIVORA_SIGN_SETTINGS}.new" "${MIVORA_SIGN_SETTINGS}" ONLY_IF_DIFFERENT)
file(REMOVE "${MIVORA_SIGN_SETTINGS}.new")

# Where a release is published: the setup program, the zip and the encoder's
# source tar side by side (the winget manifest's address, and where
# ffmpeg-SOURCE.txt and README-Windows.txt send people for the source), and
# where Mivora's own source is.
set(MIVORA_DOWNLOAD_URL "${MIVORA_HOMEPAGE}download/" CACHE STRING
    "Where the setup program, the zip and the encoder's source tar are published")
set(MIVORA_SOURCE_URL "${MIVORA_HOMEPAGE}source/" CACHE STRING "Where Mivora's own source is published")
set(MIVORA_ENCODER_SOURCE_NAME "mivora-${PROJECT_VERSION}-encoder-source.tar")

set(MIVORA_ENCODER "${CMAKE_BINARY_DIR}/ffmpeg.exe")
set(MIVORA_ENCODER_LICENSE "${CMAKE_BINARY_DIR}/encoder/ffmpeg-LICENSE.txt")
# (scripts/windows-encoder writes it with the addresses left as @…@ fields.)
set(encoder_source_template "${CMAKE_BINARY_DIR}/encoder/ffmpeg-SOURCE.txt")
set(MIVORA_ENCODER_SOURCE "${CMAKE_BINARY_DIR}/ffmpeg-SOURCE.txt")
set(MIVORA_ENCODER_SOURCE_TAR "${CMAKE_BINARY_DIR}/${MIVORA_ENCODER_SOURCE_NAME}")
set(MIVORA_WINDOWS_NOTICES "${CMAKE_BINARY_DIR}/NOTICES.txt")
set(MIVORA_WINDOWS_README "${CMAKE_BINARY_DIR}/README-Windows.txt")
set(MIVORA_WINDOWS_LICENSE "${CMAKE_BINARY_DIR}/LICENSE.txt")
set(encoder_notices "${CMAKE_BINARY_DIR}/encoder/versions.txt" "${CMAKE_BINARY_DIR}/encoder/dav1d-COPYING.txt"
                    "${CMAKE_BINARY_DIR}/encoder/zlib-LICENSE.txt")
foreach(package ffmpeg x264 dav1d zlib)
  list(APPEND encoder_notices "${CMAKE_BINARY_DIR}/encoder/copyright-${package}.txt")
endforeach()
# The copyright files beside NOTICES.txt, one per source package whose code
# ships (windows_notices.py's list; mivora.nsi installs the same names).
set(MIVORA_WINDOWS_COPYRIGHT_DIR "${CMAKE_BINARY_DIR}/copyright")
set(MIVORA_WINDOWS_COPYRIGHTS)
foreach(package ffmpeg x264 dav1d zlib brotli mingw-w64 gcc-mingw-w64 nsis)
  list(APPEND MIVORA_WINDOWS_COPYRIGHTS "${MIVORA_WINDOWS_COPYRIGHT_DIR}/copyright-${package}.txt")
endforeach()

add_custom_command(
  OUTPUT "${MIVORA_ENCODER}" "${MIVORA_ENCODER_LICENSE}" "${encoder_source_template}" "${MIVORA_ENCODER_SOURCE_TAR}"
         ${encoder_notices}
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/windows-encoder" "${CMAKE_BINARY_DIR}"
  COMMENT "The Windows ffmpeg.exe, from its cache or built from Debian's sources"
  VERBATIM)
# The addresses (a cache setting) filled in.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/encoder/addresses.cmake"
     CONTENT "set(MIVORA_DOWNLOAD_URL [==[${MIVORA_DOWNLOAD_URL}]==])\nset(MIVORA_SOURCE_URL [==[${MIVORA_SOURCE_URL}]==])\n")
add_custom_command(
  OUTPUT "${MIVORA_ENCODER_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" "-DIN=${encoder_source_template}" "-DOUT=${MIVORA_ENCODER_SOURCE}"
          "-DADDRESSES=${CMAKE_BINARY_DIR}/encoder/addresses.cmake" -P "${PROJECT_SOURCE_DIR}/cmake/fill-addresses.cmake"
  DEPENDS "${encoder_source_template}" "${CMAKE_BINARY_DIR}/encoder/addresses.cmake"
          "${PROJECT_SOURCE_DIR}/cmake/fill-addresses.cmake"
  VERBATIM)

# The mingw-w64 runtime's licence comes from Debian's mingw-w64 source
# package (scripts/windows-sources); the GCC runtime's exception from the
# cross compiler's own copyright file.
set(mingw_copying "${CMAKE_BINARY_DIR}/mingw-w64/COPYING.MinGW-w64-runtime.txt")
set(gcc_copyright /usr/share/doc/gcc-mingw-w64-base/copyright)
# NSIS, whose code the setup program and its uninstaller are made of.
set(nsis_copyright /usr/share/doc/nsis/copyright)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(notices_script "${PROJECT_SOURCE_DIR}/packaging/notices/windows_notices.py")
set(common_notices "${PROJECT_SOURCE_DIR}/packaging/notices/THIRD-PARTY-NOTICES.txt")
add_custom_command(
  OUTPUT "${MIVORA_WINDOWS_NOTICES}" ${MIVORA_WINDOWS_COPYRIGHTS}
  COMMAND Python3::Interpreter "${notices_script}" --out "${MIVORA_WINDOWS_NOTICES}" --common "${common_notices}"
          --brotli "${MIVORA_BROTLI_SOURCE}" --webview2 "${WEBVIEW2_SDK_DIR}" --mingw-copying "${mingw_copying}"
          --gcc-copyright "${gcc_copyright}" --nsis-copyright "${nsis_copyright}"
          --encoder "${CMAKE_BINARY_DIR}/encoder" --copyrights "${MIVORA_WINDOWS_COPYRIGHT_DIR}"
  DEPENDS "${notices_script}" "${common_notices}" "${MIVORA_BROTLI_SOURCE}/debian/changelog"
          "${MIVORA_BROTLI_SOURCE}/debian/copyright" "${WEBVIEW2_SDK_DIR}/LICENSE.txt" "${mingw_copying}"
          "${CMAKE_BINARY_DIR}/mingw-w64/copyright" "${gcc_copyright}" "${nsis_copyright}" ${encoder_notices}
  COMMENT "The notices of the third-party code in the Windows packages"
  VERBATIM)

configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/README-Windows.txt" "${MIVORA_WINDOWS_README}" @ONLY
               NEWLINE_STYLE CRLF)
# Mivora's licence: a few lines on where its source is, then the GPL's text
# as it is.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" gpl_text)
string(REGEX REPLACE "\n$" "" gpl_text "${gpl_text}")
# (configure_file ends the template's lines with CRLF, not those of a value.)
string(REPLACE "\n" "\r\n" gpl_text "${gpl_text}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/LICENSE.txt.in" "${MIVORA_WINDOWS_LICENSE}" @ONLY
               NEWLINE_STYLE CRLF)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")

add_custom_target(mivora_windows_files ALL
  DEPENDS "${MIVORA_ENCODER}" "${MIVORA_ENCODER_LICENSE}" "${MIVORA_ENCODER_SOURCE}" "${MIVORA_ENCODER_SOURCE_TAR}"
          "${MIVORA_WINDOWS_NOTICES}" ${MIVORA_WINDOWS_COPYRIGHTS})

if(MIVORA_BUILD_TESTS)
  # After `make windows`, which also packs the zip.
  find_program(MIVORA_BUILD_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME windows.packages
           COMMAND ${MIVORA_BUILD_PYTHON} "${PROJECT_SOURCE_DIR}/packaging/windows/test_packages.py"
                   --build "${CMAKE_BINARY_DIR}" --source "${PROJECT_SOURCE_DIR}" --version ${PROJECT_VERSION}
                   --wine ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(windows.packages PROPERTIES LABELS windows TIMEOUT 300)
endif()
