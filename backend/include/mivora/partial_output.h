#pragma once
// The file an encoder writes until its conversion succeeds.
//
// It lies beside the output and is called ".mivora-XXXXXXXX.part.mp4", XXXXXXXX
// being eight lower-case hexadecimal digits: short, the same length whatever
// the output is called (a name the encoder can write as an output can always be
// written as a partial one), and with the ".mp4" ending the muxer goes by.
//
// While its conversion runs the file is marked as owned: on POSIX Mivora holds
// an exclusive flock on it (the encoder does not care about the advisory lock),
// on Windows Mivora and the encoder hold it open without sharing deletion. A
// file of that form that nobody owns is left over from a Mivora that was killed,
// and the next batch into that folder removes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mivora/batch.h"

namespace mivora {

// Whether `name` (a file name without folder) has exactly the form above.
bool is_partial_output_name(std::string_view name);

// The partial output for `output_path` with the given tag: the same folder, the
// name above.
std::string partial_output_path(std::string_view output_path, std::uint32_t tag,
                                PathStyle style = kNativePathStyle);

// One conversion's partial output: created empty under a new name, and owned
// while this object lives. Move-only; the file is removed on destruction unless
// it was moved into place.
class PartialOutput {
 public:
  // Creates a new partial output for `output_path`; nullopt with `ec` set when
  // it cannot be created.
  static std::optional<PartialOutput> reserve(const std::string& output_path, std::error_code& ec);

  PartialOutput(PartialOutput&& other) noexcept;
  PartialOutput& operator=(PartialOutput&&) = delete;
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  ~PartialOutput() { discard(); }

  const std::string& path() const { return path_; }

  // Moves the file over `output_path`, replacing what is there. On failure the
  // file is removed.
  std::error_code commit(const std::string& output_path);

  // Removes the file (if it is still ours).
  void discard() noexcept;

 private:
  PartialOutput(std::string path, std::uint64_t id) : path_(std::move(path)), id_(id) {}

  std::string path_;
  std::uint64_t id_ = 0;  // in the registry of live partial outputs; 0: none
};

// Removes from `folder` each file of the partial output form that no live
// process owns. Errors are ignored: a file that cannot be removed stays.
void remove_stale_partial_outputs(const std::string& folder) noexcept;

// Removes the partial outputs of every conversion of this process still under
// way, for a program that ends at once after killing its encoders
// (kill_all_children does both).
void remove_live_partial_outputs() noexcept;

}  // namespace mivora
