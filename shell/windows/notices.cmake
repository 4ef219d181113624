# Writes NOTICES.txt for the Windows package: the third-party code inside the
# two programs, each with its licence text as its own project ships it.
#   cmake -DOUT=... -DPAGE_MODULES=page/node_modules -DBROTLI=<brotli source> -P notices.cmake
set(parts
  "Preact (the page's user interface library)|${PAGE_MODULES}/preact/LICENSE"
  "lucide (the page's icons, lucide-preact)|${PAGE_MODULES}/lucide-preact/LICENSE"
  "Tailwind CSS (the page's style sheet)|${PAGE_MODULES}/tailwindcss/LICENSE"
  "nlohmann-json (JSON for Modern C++)|/usr/share/doc/nlohmann-json3-dev/copyright"
  "CLI11 (mivora-cli's options)|/usr/share/doc/libcli11-dev/copyright"
  "Brotli (decompression of the page)|${BROTLI}/LICENSE")
set(text "Mivora for Windows includes the following third-party code.\n")
foreach(part IN LISTS parts)
  string(REPLACE "|" ";" fields "${part}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The licence of ${name} is missing: ${file}")
  endif()
  file(READ "${file}" licence)
  string(APPEND text "\n================================================================================\n"
                     "${name}\n"
                     "================================================================================\n\n"
                     "${licence}")
endforeach()
file(WRITE "${OUT}" "${text}")
