// A child for the process layer's tests:
//   process_helper print-args ARG...        each argument hex-encoded, one a line
//   process_helper hang                     sleeps until killed
//   process_helper ready-then-hang          says "ready", then sleeps until killed
//   process_helper empty-write              writes "a", then nothing (a write of no
//                                           bytes), then "b\n"
//   process_helper spawn-and-hang PROGRAM   starts "PROGRAM hang" sharing our standard
//                                           output, says "started", then hangs
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mivora/process.h"

namespace {

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  if (args[0] == "print-args") {
    for (size_t i = 1; i < args.size(); ++i) {
      for (const unsigned char c : args[i]) std::printf("%02x", c);
      std::printf("\n");
    }
    return 0;
  }
  if (args[0] == "hang") hang();
  if (args[0] == "empty-write") {
    std::fputs("a", stdout);
    std::fflush(stdout);
#ifdef _WIN32
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr);
#else
    if (::write(1, "", 0) != 0) return 4;
#endif
    std::fputs("b\n", stdout);
    return 0;
  }
  if (args[0] == "ready-then-hang") {
    std::printf("ready\n");
    std::fflush(stdout);
    hang();
  }
  if (args[0] == "spawn-and-hang" && args.size() == 2) {
    mivora::Process child;
    if (mivora::Process::spawn(args[1], {"hang"}, {mivora::Stdio::null_device, mivora::Stdio::inherit,
                                                   mivora::Stdio::null_device},
                               child)) {
      return 3;
    }
    std::printf("started\n");
    std::fflush(stdout);
    hang();
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  ::_setmode(1, _O_BINARY);  // "\n" as it is
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
