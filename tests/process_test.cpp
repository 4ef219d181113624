// The process layer's contract, with real child processes.
#include <gtest/gtest.h>

#include <csignal>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <future>

#include "mivora/process.h"
#include "media.h"
#include "support.h"
#include "text.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHelper = testing::built_program(MIVORA_PROCESS_HELPER);

std::string hex_decode(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Every argument reaches the child exactly as one argument, also from a
// program whose own path has blanks and non-ASCII letters in it.
TEST(Process, ArgumentsArriveUnchanged) {
  const std::vector<std::string> hostile = {
      "plain", "", "two words", " ", "tab\there", "new\nline", "quote\"inside", "\"quoted\"", "'single'",
      "back\\slash", "trailing\\", "trailing two\\\\", "\\\\server\\share\\", "space then backslash \\",
      "\\\"", "a\\\\\"b", "a\\\\\\\"b c", "ends with quote\"", "%PATH% $HOME ^&|<>()", "-i", "--flag=a b",
      "\xc3\xbcnic\xc3\xb8" "de", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe3\x83\x91\xe3\x82\xb9",
      "emoji \xf0\x9f\x98\x80",
  };
  testing::TempDir dir;
  const fs::path folder = dir.path() / path_from_utf8("prog dir \xc3\xa9t\xc3\xa9");
  fs::create_directories(folder);
  const fs::path copy = folder / fs::path(kHelper).filename();
  fs::copy_file(fs::path(kHelper), copy);

  std::vector<std::string> args{"print-args"};
  args.insert(args.end(), hostile.begin(), hostile.end());
  const auto r = testing::run_program(utf8_from_path(copy), args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> received;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) received.push_back(hex_decode(line));
  ASSERT_EQ(received.size(), hostile.size()) << r.out;
  for (size_t i = 0; i < hostile.size(); ++i) EXPECT_EQ(received[i], hostile[i]) << "argument " << i;
}

TEST(Process, MissingProgramIsAStartError) {
  testing::TempDir dir;
  Process p;
  const auto ec = Process::spawn(dir / "no-such-program", {}, {}, p);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(p.running());
  EXPECT_EQ(os_error_text(ec), os_error_message(ec) + " (os error " + std::to_string(ec.value()) + ")");
  EXPECT_FALSE(os_error_message(ec).empty());
#ifdef _WIN32
  // The system's own text for its error number, not the C runtime's text for
  // the errno of the same value.
  EXPECT_NE(os_error_message(ec), std::generic_category().message(ec.value()));
#endif
}

// A forced termination ends the child at once; both of its pipes reach end of
// stream and a read that finds nothing waits no longer than asked.
TEST(Process, ForcedTerminationEndsBothStreams) {
  Process p;
  ASSERT_FALSE(Process::spawn(kHelper, {"ready-then-hang"}, {Stdio::null_device, Stdio::pipe, Stdio::pipe}, p));
  Pipe out = p.take_stdout();
  Pipe err = p.take_stderr();
  ASSERT_TRUE(out.valid());
  ASSERT_TRUE(err.valid());
  // Killed once it runs (Wine keeps the pipes of a child killed while it is
  // still being set up open until its process handle is closed).
  std::string said;
  char buffer[64];
  while (said.find('\n') == std::string::npos) {
    const auto n = out.read(buffer, sizeof buffer, 20s);
    ASSERT_GT(n, 0) << said;
    said.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(said, "ready\n");
  EXPECT_EQ(out.read(buffer, sizeof buffer, 200ms), Pipe::kTimedOut);
  EXPECT_FALSE(p.exited(0ms));

  ASSERT_FALSE(p.kill());
  EXPECT_EQ(out.read(buffer, sizeof buffer, 20s), 0);
  EXPECT_EQ(err.read(buffer, sizeof buffer, 20s), 0);
  EXPECT_TRUE(p.exited(20s));
  EXPECT_FALSE(p.kill()) << "an ended child that was not waited for yet";
  const auto status = p.wait();
  ASSERT_TRUE(status);
#ifdef _WIN32
  EXPECT_EQ(status->code, 1);
  EXPECT_FALSE(status->signaled);
#else
  EXPECT_EQ(status->code, 128 + SIGKILL);
  EXPECT_TRUE(status->signaled);
#endif
  EXPECT_FALSE(p.running());
  EXPECT_TRUE(p.kill()) << "a child that was waited for is never signalled again";
}

// A write of no bytes is not the end of the stream, with or without a timeout.
TEST(Process, EmptyWriteIsNotEndOfStream) {
  for (const auto timeout : {std::optional<std::chrono::milliseconds>{}, std::optional{20000ms}}) {
    Process p;
    ASSERT_FALSE(Process::spawn(kHelper, {"empty-write"}, {Stdio::null_device, Stdio::pipe, Stdio::null_device}, p));
    Pipe out = p.take_stdout();
    std::string said;
    char buffer[64];
    for (std::ptrdiff_t n; (n = out.read(buffer, sizeof buffer, timeout)) > 0;) said.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(said, "ab\n") << (timeout ? "with" : "without") << " a timeout";
    ASSERT_TRUE(p.wait());
  }
}

// A child's own children end with it, however it ends: the grandchild holds
// the same output pipe, so end of stream shows that it is gone.
TEST(Process, ChildOfAKilledParentEnds) {
  Process parent;
  ASSERT_FALSE(
      Process::spawn(kHelper, {"spawn-and-hang", kHelper}, {Stdio::null_device, Stdio::pipe, Stdio::null_device}, parent));
  Pipe out = parent.take_stdout();
  LineReader reader(out);
  std::string line;
  ASSERT_TRUE(reader.next(line));
  ASSERT_EQ(line, "started");
  ASSERT_FALSE(parent.kill());
  parent.wait();
  char buffer[64];
  EXPECT_EQ(out.read(buffer, sizeof buffer, 20s), 0) << "the grandchild outlived its parent";
}

#ifdef _WIN32
// A child inherits its own standard streams and nothing else, not even a
// handle that is marked inheritable (another start under way may hold one).
TEST(Process, ChildInheritsOnlyItsOwnStreams) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  Pipe stray(reinterpret_cast<Pipe::Native>(read_end));
  Process p;
  ASSERT_FALSE(Process::spawn(kHelper, {"ready-then-hang"}, {Stdio::null_device, Stdio::pipe, Stdio::null_device}, p));
  Pipe out = p.take_stdout();
  LineReader reader(out);
  std::string line;
  ASSERT_TRUE(reader.next(line));  // running, with whatever it inherited
  CloseHandle(write_end);
  // Anonymous pipes cannot wait with a timeout: a thread reads, the test waits.
  auto eof = std::async(std::launch::async, [&] {
    char buffer[16];
    return stray.read(buffer, sizeof buffer);
  });
  EXPECT_EQ(eof.wait_for(10s), std::future_status::ready) << "the child holds the stray pipe's other end";
  p.kill();
  p.wait();
  if (eof.valid()) {
    EXPECT_EQ(eof.get(), 0);
  }
}
#endif

#ifndef _WIN32
// A program named without a folder is never taken from the current folder,
// whatever PATH says (an empty or relative entry names it); on Windows
// CliEncoderSearch shows the same with mivora-cli.
TEST(ProcessSearch, NeverFindsAProgramInTheCurrentFolder) {
  testing::TempDir dir;
  const auto ran = dir / "planted-ran";
  const auto planted = dir.write("mivora-planted-program", "#!/bin/sh\ntouch '" + ran + "'\n");
  fs::permissions(planted, fs::perms::owner_all);
  fs::create_directories(dir.path() / "bin");
  const std::string previous_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const auto previous_folder = fs::current_path();
  fs::current_path(dir.path());
  for (const char* path : {":/usr/bin:/bin", ".:/usr/bin", "bin/..:/usr/bin", "/usr/bin:"}) {
    ::setenv("PATH", path, 1);
    Process p;
    const auto error = Process::spawn("mivora-planted-program", {}, {Stdio::null_device, Stdio::null_device, Stdio::null_device}, p);
    if (!error) p.wait();
    EXPECT_TRUE(error) << path;
    EXPECT_FALSE(fs::exists(ran)) << "the program planted in the current folder ran with PATH=" << path;
  }
  ::setenv("PATH", previous_path.c_str(), 1);
  fs::current_path(previous_folder);
}
#endif

}  // namespace
}  // namespace mivora
