#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace mivora::shell {

// Exit code of a failed start (no window, no web view runtime) and of any
// failure the program cannot recover from.
inline constexpr int kStartFailureExit = 101;

// The start sequence, then the window's message loop. Returns only on a start
// failure (with kStartFailureExit); closing the window ends the process.
int run();

// The fatal path, from outside any WebView2 event handler: the page's calls
// are refused from now on, the web view is closed, the batch stopped (its
// encoder killed, its partial output removed), the reason goes to standard
// error, and the "Error" dialog says what failed (and the code, if any),
// after any dialog already open; then the program ends with exit code 101.
// Only the first failure is reported.
void fail_now(const std::string& what_failed, std::optional<HRESULT> result = std::nullopt);

// The same at start-up, before the window's loop runs.
[[noreturn]] void fail_start(const std::string& what_failed, std::optional<HRESULT> result = std::nullopt);

// The same from inside a WebView2 event handler, where no modal dialog may
// open: the page's calls are refused at once, the rest runs in a later turn
// of the UI thread's loop, and the caller returns.
void fail_soon(const std::string& what_failed, std::optional<HRESULT> result = std::nullopt);

// Whether the program is ending (closing, or on its fatal path): nothing new
// starts, and the page's calls are not taken.
bool program_ending();

// Creates the web view anew, its environment too (its browser process
// ended): the page loads again in the same window.
void recreate_web_view();

// Ends the program as closing the window does: the web view is closed, the
// running batch is stopped, its encoder killed and its partial output removed
// (waiting up to 3 s for that), and then at once, no other thread waited for.
[[noreturn]] void end_program(int exit_code);

// Creating the web view failed with `result` (`what_failed` as fail_now takes
// it): tried again from a new environment, or the start ends with the dialog
// the code calls for. From inside a WebView2 handler too.
void creation_failed(HRESULT result, const std::string& what_failed);

// The web view exists: the start's watchdog is off.
void creation_finished();

// A line for whoever reads the program's standard error.
void note(const std::string& line);

// Runs `fn` on the UI thread after `delay_ms`. UI thread.
void post_after(unsigned delay_ms, std::function<void()> fn);

// A line for the tests of a test build (what the task bar was told, and the
// like) on standard error; nothing in the shipped program.
void trace(const std::string& line);

// A test build's tests make the host answer its page's document with this
// HTTP status (MIVORA_TEST_DOCUMENT_STATUS=STATUS, or STATUS@N from the Nth
// request for the document on); nothing in the shipped program.
std::optional<int> test_document_status();

}  // namespace mivora::shell
