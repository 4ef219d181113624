// A test helper: holds a file open as a virus scanner might, sharing reading
// only, or with --mutex holds the named mutex a running program holds, until
// its standard input ends. Prints "locked" once it holds it.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  HANDLE held = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "--mutex") == 0) {
    held = CreateMutexA(nullptr, FALSE, argv[2]);
    if (held == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  } else if (argc == 2) {
    held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
  } else {
    return 2;
  }
  std::puts("locked");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(held);
  return 0;
}
