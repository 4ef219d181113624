#pragma once

#include <string>

namespace mivora::shell {

// Exit code of a failed start (no window, no web view runtime).
inline constexpr int kStartFailureExit = 101;

// The start sequence, then the window's message loop. Returns only on a start
// failure (with kStartFailureExit); closing the window ends the process.
int run();

// Ends the program at start: the reason to standard error, exit code 101.
[[noreturn]] void fail_start(const std::string& reason);

// Ends the program at once: the encoder and its probe first (the job object
// would end them too), no thread waited for.
[[noreturn]] void end_program(int exit_code);

}  // namespace mivora::shell
