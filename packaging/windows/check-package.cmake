# After CPack packs the zip: when the build signs, every program file in it
# must be signed and timestamped (CPACK_POST_BUILD_SCRIPTS).
include("${CPACK_MIVORA_SIGN_SCRIPT}")
mivora_sign("${CPACK_MIVORA_SIGN_TOOL}" "${CPACK_MIVORA_SIGN_SETTINGS}" CHECK ${CPACK_PACKAGE_FILES})
