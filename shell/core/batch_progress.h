#pragma once

// A batch's overall progress, as the task bar button shows it, followed from
// the engine's events on their way to the page.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mivora::shell {

class BatchProgress {
 public:
  // A start_batch call with `files` entries is about to run: the batch its
  // events will announce has this many.
  void expect(std::size_t files) { expected_ = files; }

  // One engine event (name and JSON payload), in the order emitted.
  void on_event(std::string_view name, std::string_view payload_json);

  bool running() const { return running_; }
  // Whether a file of the running batch failed.
  bool failed() const { return failed_; }
  // Done so far out of total(), in hundredths of a file.
  std::uint64_t completed() const;
  std::uint64_t total() const;
  // True once after a batch has ended.
  bool take_finished();

 private:
  void begin();

  std::size_t expected_ = 0;
  std::size_t files_ = 0;
  std::size_t done_ = 0;
  double current_percent_ = 0;
  bool running_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace mivora::shell
