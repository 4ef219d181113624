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

// Ends the program as closing the window does: the running batch is stopped,
// its encoder killed and its partial output removed (waiting up to 3 s for
// that), and then at once, no other thread waited for.
[[noreturn]] void end_program(int exit_code);

// Ends the program after the page has loaded, on a failure it cannot recover
// from: the reason to standard error, then as end_program with exit code 101.
[[noreturn]] void end_after_failure(const std::string& reason);

}  // namespace mivora::shell
