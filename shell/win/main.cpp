#include <windows.h>

#include "program.h"

// The shipped program reads nothing from its command line.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return mivora::shell::run(); }
