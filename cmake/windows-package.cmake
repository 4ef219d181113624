# What the Windows packages carry beside the programs, made at build time and
# shared by the zip and the setup program:
#   ffmpeg.exe, encoder/ffmpeg-LICENSE.txt, encoder/ffmpeg-SOURCE.txt and
#     mivora-<version>-encoder-source.tar: the encoder built from Debian's
#     sources, its licence, its versions and where its source is, and that
#     source (scripts/windows-encoder, which `make windows` runs first);
#   NOTICES.txt: every third-party notice of what ships, the versions read from
#     the sources that were built (packaging/notices/windows_notices.py);
#   README-Windows.txt: the short README for Windows users, and LICENSE.txt,
#     Mivora's own licence (the GPL version 3 text of LICENSE), with CRLF ends.
# Signing (make windows SIGN_CERT=… SIGN_KEY=… SIGN_TIMESTAMP=URL): the
# programs in the zip and in the setup program, the setup program and its
# uninstaller, by scripts/windows-sign; off without a certificate.
set(MIVORA_SIGN_CERT "" CACHE FILEPATH "Code signing certificate chain (PEM or DER) for the Windows programs")
set(MIVORA_SIGN_KEY "" CACHE STRING
    "The certificate's private key: a key file, or a PKCS#11 URI (pkcs11:…) with SIGN_PKCS11_MODULE set")
set(MIVORA_SIGN_TIMESTAMP "" CACHE STRING "RFC 3161 timestamp server for the signatures")
option(MIVORA_SIGN_WITHOUT_TIMESTAMP "Sign without a timestamp (never for a release)" OFF)
set(MIVORA_SIGN_CA "" CACHE FILEPATH "CA certificates the signatures are verified against (default: the system's)")
set(MIVORA_SIGN_TOOL "${PROJECT_SOURCE_DIR}/scripts/windows-sign")
# The options of scripts/windows-sign, as a list for COMMAND lines; a PKCS#11
# URI's semicolons stay in its one argument ($<SEMICOLON>).
set(MIVORA_SIGN_OPTIONS)
if(MIVORA_SIGN_CERT)
  if(NOT MIVORA_SIGN_KEY)
    message(FATAL_ERROR "MIVORA_SIGN_CERT needs MIVORA_SIGN_KEY, the certificate's private key")
  endif()
  string(REPLACE ";" "$<SEMICOLON>" MIVORA_SIGN_KEY_ARGUMENT "${MIVORA_SIGN_KEY}")
  set(MIVORA_SIGN_OPTIONS --cert "${MIVORA_SIGN_CERT}" --key "${MIVORA_SIGN_KEY_ARGUMENT}")
  if(MIVORA_SIGN_TIMESTAMP)
    list(APPEND MIVORA_SIGN_OPTIONS --timestamp "${MIVORA_SIGN_TIMESTAMP}")
  elseif(MIVORA_SIGN_WITHOUT_TIMESTAMP)
    list(APPEND MIVORA_SIGN_OPTIONS --no-timestamp)
  else()
    message(FATAL_ERROR "Signing needs a timestamp server, MIVORA_SIGN_TIMESTAMP (make windows SIGN_TIMESTAMP=URL): "
                        "without one the signatures end with the certificate. MIVORA_SIGN_WITHOUT_TIMESTAMP=ON "
                        "(SIGN_NO_TIMESTAMP=1) signs without, never for a release.")
  endif()
  if(MIVORA_SIGN_CA)
    list(APPEND MIVORA_SIGN_OPTIONS --ca "${MIVORA_SIGN_CA}")
  endif()
endif()

set(MIVORA_ENCODER "${CMAKE_BINARY_DIR}/ffmpeg.exe")
set(MIVORA_ENCODER_LICENSE "${CMAKE_BINARY_DIR}/encoder/ffmpeg-LICENSE.txt")
set(MIVORA_ENCODER_SOURCE "${CMAKE_BINARY_DIR}/encoder/ffmpeg-SOURCE.txt")
set(MIVORA_ENCODER_SOURCE_TAR "${CMAKE_BINARY_DIR}/mivora-${PROJECT_VERSION}-encoder-source.tar")
set(MIVORA_WINDOWS_NOTICES "${CMAKE_BINARY_DIR}/NOTICES.txt")
set(MIVORA_WINDOWS_README "${CMAKE_BINARY_DIR}/README-Windows.txt")
set(MIVORA_WINDOWS_LICENSE "${CMAKE_BINARY_DIR}/LICENSE.txt")
set(encoder_notices "${CMAKE_BINARY_DIR}/encoder/versions.txt" "${CMAKE_BINARY_DIR}/encoder/dav1d-COPYING.txt"
                    "${CMAKE_BINARY_DIR}/encoder/zlib-LICENSE.txt")

add_custom_command(
  OUTPUT "${MIVORA_ENCODER}" "${MIVORA_ENCODER_LICENSE}" "${MIVORA_ENCODER_SOURCE}" "${MIVORA_ENCODER_SOURCE_TAR}"
         ${encoder_notices}
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/windows-encoder" "${CMAKE_BINARY_DIR}"
  COMMENT "The Windows ffmpeg.exe, from its cache or built from Debian's sources"
  VERBATIM)

# The mingw-w64 runtime's licence comes from Debian's mingw-w64 source
# package (scripts/windows-sources); the GCC runtime's exception from the
# cross compiler's own copyright file.
set(mingw_copying "${CMAKE_BINARY_DIR}/mingw-w64/COPYING.MinGW-w64-runtime.txt")
set(gcc_copyright /usr/share/doc/gcc-mingw-w64-base/copyright)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(notices_script "${PROJECT_SOURCE_DIR}/packaging/notices/windows_notices.py")
set(common_notices "${PROJECT_SOURCE_DIR}/packaging/notices/THIRD-PARTY-NOTICES.txt")
add_custom_command(
  OUTPUT "${MIVORA_WINDOWS_NOTICES}"
  COMMAND Python3::Interpreter "${notices_script}" --out "${MIVORA_WINDOWS_NOTICES}" --common "${common_notices}"
          --brotli "${MIVORA_BROTLI_SOURCE}" --webview2 "${WEBVIEW2_SDK_DIR}" --mingw-copying "${mingw_copying}"
          --gcc-copyright "${gcc_copyright}" --encoder "${CMAKE_BINARY_DIR}/encoder"
  DEPENDS "${notices_script}" "${common_notices}" "${MIVORA_BROTLI_SOURCE}/debian/changelog"
          "${WEBVIEW2_SDK_DIR}/LICENSE.txt" "${mingw_copying}" "${gcc_copyright}" ${encoder_notices}
  COMMENT "The notices of the third-party code in the Windows packages"
  VERBATIM)

configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/README-Windows.txt" "${MIVORA_WINDOWS_README}" @ONLY
               NEWLINE_STYLE CRLF)
# (The licence text holds no @: it is copied as it is, but for its line ends.)
configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${MIVORA_WINDOWS_LICENSE}" @ONLY NEWLINE_STYLE CRLF)

add_custom_target(mivora_windows_files ALL
  DEPENDS "${MIVORA_ENCODER}" "${MIVORA_ENCODER_LICENSE}" "${MIVORA_ENCODER_SOURCE}" "${MIVORA_ENCODER_SOURCE_TAR}"
          "${MIVORA_WINDOWS_NOTICES}")

if(MIVORA_BUILD_TESTS)
  # After `make windows`, which also packs the zip.
  find_program(MIVORA_BUILD_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME windows.packages
           COMMAND ${MIVORA_BUILD_PYTHON} "${PROJECT_SOURCE_DIR}/packaging/windows/test_packages.py"
                   --build "${CMAKE_BINARY_DIR}" --source "${PROJECT_SOURCE_DIR}" --version ${PROJECT_VERSION}
                   --wine ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(windows.packages PROPERTIES LABELS windows TIMEOUT 300)
endif()
