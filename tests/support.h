#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mivora/event_sink.h"
#include "platform.h"
#include "text.h"

namespace mivora::testing {

struct Event {
  std::string name;
  std::string payload;  // the JSON text as emitted
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.name << " " << e.payload; }

// Collects events from any thread; tests wait for a given one to arrive.
class Recorder {
 public:
  EventSink sink() {
    return [this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), std::string(payload)});
      changed_.notify_all();
    };
  }

  // Waits until `count` events named `name` arrived; false on timeout.
  bool wait_for(const std::string& name, size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked(name) >= count; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // The log lines in order, decoded.
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (auto& e : named("log")) out.push_back(e.json().get<std::string>());
    return out;
  }

 private:
  size_t count_locked(const std::string& name) const {
    size_t n = 0;
    for (auto& e : events_) n += e.name == name;
    return n;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("mivora-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside, its '/' written as the system's separator.
  std::string operator/(const std::string& name) const {
    return utf8_from_path((path_ / path_from_utf8(name)).make_preferred());
  }

  // Writes a file and returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    const auto p = (path_ / path_from_utf8(name)).make_preferred();
    std::ofstream(p, std::ios::binary) << content;
    return utf8_from_path(p);
  }

 private:
  std::filesystem::path path_;
};

// A program of the build, given by its path relative to the test program's folder.
inline std::string built_program(const char* relative) {
  return utf8_from_path((executable_path().value().parent_path() / relative).lexically_normal());
}

inline std::string fake_encoder() { return built_program(MIVORA_FAKE_ENCODER); }

// Whether memory figures mean anything in this build: the sanitizers keep
// freed memory in quarantine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryIsMeasurable = false;
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif

// The most memory this test program has used so far, in KiB.
inline long peak_memory_kib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

}  // namespace mivora::testing
