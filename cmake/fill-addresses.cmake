# Fills in the release's addresses, @MIVORA_DOWNLOAD_URL@ and
# @MIVORA_SOURCE_URL@, of a text the build wrote before they were known:
#   cmake -DIN=… -DOUT=… -DADDRESSES=addresses.cmake -P fill-addresses.cmake
include("${ADDRESSES}")
configure_file("${IN}" "${OUT}" @ONLY)
