#pragma once
// What mivora-cli needs of the platform: its signals, its standard output and
// the terminal's width. One implementation file per platform.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::cli {

// The requests to stop that the program handles itself.
enum class Stop {
  interrupt,  // Ctrl+C (and Ctrl+Break on Windows)
  terminate,  // SIGTERM, SIGHUP, SIGQUIT (console close, log-off)
  suspend,    // Ctrl+Z (SIGTSTP): the program is to stop until continued
  resume,     // SIGCONT: the program was continued
};

struct StopRequest {
  Stop kind;
  int exit_code;  // what the program ends with, by convention 128 + signal
};

// Takes over interrupts and termination before any thread starts: from then on
// they arrive only through wait_for_stop, on the calling thread. Also starts
// following the terminal's width and ignores broken pipes (a failed write says so).
void take_over_signals();

// Waits up to `timeout` for a stop request (or a job control one).
std::optional<StopRequest> wait_for_stop(std::chrono::milliseconds timeout);

// Whether standard output is a terminal, and whether it may be sent colours and
// line control (not with NO_COLOR, not on TERM=dumb).
bool stdout_is_terminal();
bool colours_allowed();
bool line_control_allowed();

// The terminal's width in columns now (80 when it cannot be told).
int terminal_width();

// Writes all of `text` to standard output; false when it cannot be written
// (the reader went away).
bool write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Whether the reader of standard output went away, told without writing (the
// batch may have nothing to print for a long time).
bool stdout_reader_gone();

#ifndef _WIN32
// Stops this process as Ctrl+Z does; returns once it is continued.
void stop_self();
#endif

// Ends the process at once with `code`, running no destructors and not
// returning into any thread.
[[noreturn]] void end_now(int code);

#ifdef _WIN32
// Libraries loaded on demand come from the system folder only, never from the
// program's folder or the current one. Called first thing.
void load_libraries_from_system_only();

// The program's arguments, which Windows hands to wmain as UTF-16, as UTF-8.
std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv);
#endif

}  // namespace mivora::cli
