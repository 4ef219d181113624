#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mivora/batch.h"
#include "mivora/process.h"
#include "platform.h"
#include "text.h"

namespace mivora::testing {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end and collects both streams.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args) {
  Process p;
  RunResult result;
  if (Process::spawn(program, args, {Stdio::null_device, Stdio::pipe, Stdio::pipe}, p)) return result;
  Pipe out = p.take_stdout();
  Pipe err = p.take_stderr();
  // Drain standard error on the side so neither pipe can fill up and stall.
  std::string err_text;
  std::thread drain([&] {
    LineReader r(err);
    std::string line;
    while (r.next(line)) err_text += line + "\n";
  });
  LineReader r(out);
  std::string line;
  while (r.next(line)) result.out += line + "\n";
  drain.join();
  result.err = std::move(err_text);
  if (const auto status = p.wait()) result.exit_code = status->code;
  return result;
}

// The real encoder, found as mivora finds it: a Windows build's tests find the
// ffmpeg.exe placed in the build folder, a Linux build's the system's ffmpeg.
inline std::string real_encoder() { return locate_encoder(); }

// Generates a short clip with test picture and tone (640x360, 25 fps). The
// Windows encoder has only what conversions need, so a Windows build's tests
// copy the clip that the build machine's ffmpeg made for them.
inline void make_clip(const std::string& path, double seconds = 2.5) {
#ifdef _WIN32
  char name[32];
  std::snprintf(name, sizeof name, "clip-%.1f.mkv", seconds);
  std::error_code ec;
  std::filesystem::copy_file(executable_path().value().parent_path() / "media" / name, path_from_utf8(path),
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << name << ": " << ec.message();
#else
  const auto s = std::to_string(seconds);
  const auto r = run_program(real_encoder(), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=640x360:rate=25:duration=" + s, "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=" + s, "-c:v", "libx264",
                                        "-preset", "ultrafast", "-c:a", "aac", "-ac", "1", "-shortest", path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
#endif
}

// Whether ffprobe can be run from here. A Windows build's tests run under
// Wine, which cannot start the build machine's ffprobe: they keep their
// outputs for a judge on the build machine instead (see keep_for_judge).
#ifdef _WIN32
inline constexpr bool kCanProbe = false;
#else
inline constexpr bool kCanProbe = true;
#endif

// Copies an output into $MIVORA_JUDGE_DIR, when set, for the build machine's
// ffprobe to judge after the test (tests/judge_windows_outputs.py).
inline void keep_for_judge(const std::string& path) {
  const char* judge_dir = std::getenv("MIVORA_JUDGE_DIR");
  if (judge_dir == nullptr) return;
  const auto from = path_from_utf8(path);
  std::filesystem::copy_file(from, std::filesystem::path(judge_dir) / from.filename(),
                             std::filesystem::copy_options::overwrite_existing);
}

// What ffprobe reports of a file's streams.
inline nlohmann::json probe_streams(const std::string& path) {
  const auto r = run_program("ffprobe", {"-v", "error", "-show_entries",
                                         "stream=codec_type,codec_name,profile,level,width,height,pix_fmt,"
                                         "sample_rate,channels",
                                         "-of", "json", path});
  if (r.exit_code != 0) return nullptr;
  return nlohmann::json::parse(r.out)["streams"];
}

// Names of an MP4 file's top-level boxes, in order.
inline std::vector<std::string> mp4_boxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> boxes;
  unsigned char header[16];
  while (in.read(reinterpret_cast<char*>(header), 8)) {
    uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) | (uint64_t{header[2]} << 8) | header[3];
    boxes.emplace_back(reinterpret_cast<char*>(header) + 4, 4);
    uint64_t header_size = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
      header_size = 16;
    }
    if (size == 0) break;  // to the end of the file
    if (size < header_size) return {};
    in.seekg(static_cast<std::streamoff>(size - header_size), std::ios::cur);
  }
  return boxes;
}

}  // namespace mivora::testing
