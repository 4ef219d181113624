#pragma once

// No exception leaves a function that GLib, GTK or WebKit calls back (their
// C frames are below it, and an exception through them is undefined): one
// that reaches the callback's edge ends the program on its fatal path, as the
// Windows host's handlers do.

#include <exception>
#include <string>

#include <glib-object.h>

#include "program.h"

namespace mivora::shell {

template <auto Fn>
struct Guarded;

template <typename R, typename... Args, R (*Fn)(Args...)>
struct Guarded<Fn> {
  static R call(Args... args) {
    try {
      return Fn(args...);
    } catch (const std::exception& e) {
      fail_fatal(std::string("an internal error occurred (") + e.what() + ")");
    } catch (...) {
      fail_fatal("an internal error occurred");
    }
  }
};

// `fn` (a function) as a callback that lets no exception out.
template <auto Fn>
inline constexpr auto guarded = &Guarded<Fn>::call;

}  // namespace mivora::shell

// For g_signal_connect.
#define MIVORA_GUARDED(fn) G_CALLBACK((::mivora::shell::guarded<fn>))
