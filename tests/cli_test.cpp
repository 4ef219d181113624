// mivora-cli as a script would use it.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sstream>
#include <thread>

#include "media.h"
#include "mivora/encoder.h"
#include "mivora/process.h"
#ifdef _WIN32
#include "win32_text.h"
#endif
#include "reporter.h"
#include "support.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace mivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TempDir;

// mivora-cli copied into a folder of its own with the stand-in encoder beside
// it under the encoder's name, which is where it looks first.
class CliWithFakeEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(testing::built_program(MIVORA_CLI), cli);
    fs::copy_file(testing::fake_encoder(), dir.path() / "bin" / kEncoderName);
  }

  // Waits for a file the encoder writes when it has started.
  static long encoder_pid(const std::string& pid_file) {
    for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    return pid;
  }

  std::vector<std::string> leftovers(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }

  TempDir dir;
  std::string cli = dir / ("bin/" + fs::path(testing::built_program(MIVORA_CLI)).filename().string());
};

#ifndef _WIN32
// Signals and process ids as POSIX has them.
class CliSignals : public CliWithFakeEncoder {
 protected:

  // Starts the CLI with its standard output on a pipe; standard error is dropped.
  pid_t start(const std::vector<std::string>& args, int& out_fd) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv{cli.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_fd = fds[0];
    return pid;
  }

  static int exit_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A process's state letter from /proc (R, S, T, Z...); 0 when it is gone.
  static char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 ? line[paren + 2] : 0;
  }

  // Whether a process still runs (a zombie waiting for its reaper does not).
  static bool still_running(pid_t pid) {
    const char state = process_state(pid);
    return state != 0 && state != 'Z';
  }

  static bool ends_soon(pid_t pid) {
    for (int i = 0; i < 300 && still_running(pid); ++i) std::this_thread::sleep_for(10ms);
    return !still_running(pid);
  }
};
#endif

// The exit status scripts rely on, in every output mode.
TEST_F(CliWithFakeEncoder, ExitStatusTellsWhetherEveryFileConverted) {
  const auto good = dir.write("good.mkv", "[convert]\ntouch-output\nout progress=end\n");
  const auto bad = dir.write("bad.mkv", "[convert]\nexit 1\n");
  for (const bool json_mode : {true, false}) {
    std::vector<std::string> args{"--output", dir / "out", good, good};
    if (json_mode) args.insert(args.begin(), "--json");
    EXPECT_EQ(testing::run_program(cli, args).exit_code, 0) << json_mode;
    args.push_back(bad);
    EXPECT_EQ(testing::run_program(cli, args).exit_code, 1) << json_mode;
  }
}

// However mivora-cli ends mid-conversion, the encoder ends with it; when it is
// asked to stop, it also removes the partial output.
#ifndef _WIN32
TEST_F(CliSignals, NoEncoderOutlivesIt) {
  const struct {
    int signal;
    int exit_code;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}, {SIGKILL, 128 + SIGKILL}};
  for (const auto& c : cases) {
    const auto pid_file = dir / ("encoder-" + std::to_string(c.signal));
    const auto out = dir / ("out-" + std::to_string(c.signal));
    const auto clip = dir.write("clip.mkv", "[convert]\npid-to " + pid_file + "\ntouch-output\nhang\n");
    int out_fd = -1;
    const pid_t cli_pid = start({"--output", out, clip, clip}, out_fd);
    const auto encoder = static_cast<pid_t>(encoder_pid(pid_file));
    ASSERT_GT(encoder, 0);
    kill(cli_pid, c.signal);
    EXPECT_EQ(exit_status(cli_pid), c.exit_code) << c.signal;
    close(out_fd);
    EXPECT_TRUE(ends_soon(encoder)) << "signal " << c.signal;
    if (c.signal != SIGKILL) {
      EXPECT_TRUE(leftovers(out).empty()) << c.signal;
    } else {
      // Killed without running any code: the partial file stays until the
      // next batch into that folder.
      ASSERT_EQ(leftovers(out).size(), 1u);
      const auto good = dir.write("good.mkv", "[convert]\ntouch-output\nout progress=end\n");
      EXPECT_EQ(testing::run_program(cli, {"--output", out, good}).exit_code, 0);
      EXPECT_EQ(leftovers(out), std::vector<std::string>{"PSP_good.mp4"});
    }
  }
}

// Ctrl+Z stops the encoder along with mivora-cli (it has a process group of
// its own, which the terminal's stop does not reach); fg continues both.
TEST_F(CliSignals, JobControlReachesTheEncoder) {
  const auto pid_file = dir / "encoder";
  const auto clip = dir.write("clip.mkv", "[convert]\npid-to " + pid_file + "\nhang\n");
  int out_fd = -1;
  const pid_t cli_pid = start({"--output", dir / "out", clip}, out_fd);
  const auto encoder = static_cast<pid_t>(encoder_pid(pid_file));
  ASSERT_GT(encoder, 0);
  const auto state_becomes = [](pid_t pid, bool stopped) {
    for (int i = 0; i < 1000; ++i) {
      const char state = process_state(pid);
      if (stopped ? state == 'T' : (state == 'S' || state == 'R' || state == 'D')) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  kill(cli_pid, SIGTSTP);
  EXPECT_TRUE(state_becomes(cli_pid, true));
  EXPECT_TRUE(state_becomes(encoder, true)) << "the encoder goes on while mivora-cli is stopped";
  kill(cli_pid, SIGCONT);
  EXPECT_TRUE(state_becomes(cli_pid, false));
  EXPECT_TRUE(state_becomes(encoder, false)) << "the encoder stays stopped";
  kill(cli_pid, SIGTERM);
  EXPECT_EQ(exit_status(cli_pid), 143);
  EXPECT_TRUE(ends_soon(encoder));
  close(out_fd);
}

#else
// However mivora-cli ends, the encoder ends with it: here it is terminated by
// force, as the task manager would, in the middle of a conversion.
TEST_F(CliWithFakeEncoder, NoEncoderOutlivesIt) {
  const auto pid_file = dir / "encoder";
  const auto clip = dir.write("clip.mkv", "[convert]\npid-to " + pid_file + "\ntouch-output\nhang\n");
  Process cli_process;
  ASSERT_FALSE(Process::spawn(cli, {"--output", dir / "out", clip}, {Stdio::null_device, Stdio::null_device,
                                                                       Stdio::null_device}, cli_process));
  const auto encoder_id = static_cast<DWORD>(encoder_pid(pid_file));
  ASSERT_GT(encoder_id, 0u);
  const HANDLE encoder = OpenProcess(SYNCHRONIZE, FALSE, encoder_id);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(WaitForSingleObject(encoder, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the encoder runs";
  ASSERT_FALSE(cli_process.kill());
  cli_process.wait();
  EXPECT_EQ(WaitForSingleObject(encoder, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the encoder outlived mivora-cli";
  CloseHandle(encoder);
}
#endif

#ifdef _WIN32
// With no encoder beside it, mivora-cli asks the system's program search for
// "ffmpeg.exe", which must never take one from the folder it is run from: a
// file planted there would run with the person's rights.
TEST(CliEncoderSearch, NeverRunsAnEncoderFromTheCurrentFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "work");
  const std::string cli = dir / ("bin/" + fs::path(testing::built_program(MIVORA_CLI)).filename().string());
  fs::copy_file(testing::built_program(MIVORA_CLI), cli);
  fs::copy_file(testing::fake_encoder(), dir.path() / "work" / kEncoderName);
  const auto ran = dir / "planted-encoder-ran";
  const auto clip = dir.write("clip.mkv", "[probe]\nargs-to " + ran + "\n[convert]\nargs-to " + ran + "\ntouch-output\n");

  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(wide_from_utf8(dir / "work").c_str()));
  const auto result = testing::run_program(cli, {"--json", "--output", dir / "out", clip});
  SetCurrentDirectoryW(previous);

  EXPECT_FALSE(fs::exists(ran)) << "the encoder planted in the current folder ran";
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
}

// A reader that goes away from an anonymous pipe (what a console's "|" makes)
// stops the batch, also while nothing is written.
TEST_F(CliWithFakeEncoder, ClosedAnonymousPipeStopsTheBatch) {
  const auto pid_file = dir / "encoder";
  const auto clip = dir.write("clip.mkv", "[convert]\npid-to " + pid_file + "\nhang\n");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = write_end;
  startup.hStdError = null_device;
  std::wstring command_line = wide_from_utf8("\"" + cli + "\" --output \"" + (dir / "out") + "\" \"" + clip + "\"");
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(write_end);
  CloseHandle(null_device);
  CloseHandle(info.hThread);
  const auto encoder_id = static_cast<DWORD>(encoder_pid(pid_file));
  ASSERT_GT(encoder_id, 0u);
  const HANDLE encoder = OpenProcess(SYNCHRONIZE, FALSE, encoder_id);
  // The encoder writes nothing more, so neither does mivora-cli.
  CloseHandle(read_end);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0)) << "mivora-cli goes on";
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 141u);
  if (encoder != nullptr) {
    EXPECT_EQ(WaitForSingleObject(encoder, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(encoder);
  }
  TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hProcess);
}
#endif

#ifndef _WIN32
// A reader that goes away (mivora-cli --json | head) stops the batch.
TEST_F(CliSignals, ClosedOutputStopsTheBatch) {
  const auto pid_file = dir / "encoder";
  const auto clip = dir.write("clip.mkv", "[convert]\npid-to " + pid_file + "\nout out_time_ms=1\nhang\n");
  int out_fd = -1;
  const pid_t cli_pid = start({"--json", "--output", dir / "out", clip}, out_fd);
  const auto encoder = static_cast<pid_t>(encoder_pid(pid_file));
  close(out_fd);
  EXPECT_EQ(exit_status(cli_pid), 141);
  EXPECT_TRUE(ends_soon(encoder));
}
#endif

#ifndef _WIN32
// Standard output stalls (a pager, Ctrl+S) while the worker is writing: Ctrl+C
// still works, and the second one ends the program at once.
TEST_F(CliSignals, InterruptWhileOutputIsStalled) {
  const auto pid_file = dir / "encoder";
  std::string script = "[convert]\ntouch-output\npid-to " + pid_file + "\n";
  for (int i = 0; i < 5000; ++i) script += "out progress=end\n";  // far more than a pipe holds
  const auto clip = dir.write("clip.mkv", script + "hang\n");
  int out_fd = -1;
  const pid_t cli_pid = start({"--json", "--output", dir / "out", clip}, out_fd);  // never read
  const auto encoder = static_cast<pid_t>(encoder_pid(pid_file));
  std::this_thread::sleep_for(300ms);  // the pipe fills up
  kill(cli_pid, SIGINT);
  std::this_thread::sleep_for(100ms);
  kill(cli_pid, SIGINT);
  EXPECT_EQ(exit_status(cli_pid), 130);
  EXPECT_TRUE(ends_soon(encoder));
  // Its partial file went with it, though the worker never got to remove it.
  EXPECT_TRUE(leftovers(dir / "out").empty());
  close(out_fd);
}
#endif

// Entries never reached (the folder could not be made) are counted too.
TEST_F(CliWithFakeEncoder, SummaryCountsEntriesNeverReached) {
  const auto blocker = dir.write("blocker", "");
  const auto r = testing::run_program(cli, {"--output", blocker + "/out", dir / "a.mkv", dir / "b.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Converted 0, failed 0, canceled 0, not converted 2 in "), std::string::npos) << r.out;
}

// In a log, a long file reports its progress every tenth, not every line.
TEST_F(CliWithFakeEncoder, PlainProgressLinesEveryTenth) {
  std::string script = "[probe]\nerr Duration: 00:00:10.00,\n[convert]\n";
  for (int ms = 0; ms <= 10000; ms += 50) script += "out out_time_ms=" + std::to_string(ms * 1000) + "\n";
  script += "touch-output\nout progress=end\n";
  const auto clip = dir.write("clip.mkv", script);
  const auto r = testing::run_program(cli, {"--output", dir / "out", clip});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> progress;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.back() == '%') progress.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%",
                                                "100%"}));
}

// Continued after Ctrl+Z, the live line is drawn again where the shell left
// the cursor; with no file under way there is nothing to draw.
TEST(CliLiveLine, RedrawnAfterAStop) {
  std::string out;
  cli::Reporter reporter(2, cli::Mode::terminal,
                         {[&](std::string_view text) { return out.append(text), true; },
                          [](std::string_view) { return true; }, [] { return 80; }, false, true});
  reporter.on_event("file_started", R"("/clips/a.mkv")");
  reporter.on_event("progress", R"({"input_path":"/clips/a.mkv","percent":50.0})");
  reporter.finish_line_if_free();
  out.clear();
  reporter.redraw_if_free();
  EXPECT_EQ(out.rfind("\r\x1b[K[1/2] a.mkv  [", 0), 0u) << out;
  EXPECT_NE(out.find(" 50%"), std::string::npos) << out;
  reporter.on_event("file_done", R"({"input_path":"/clips/a.mkv","output_path":"/o/PSP_a.mp4","status":"success"})");
  out.clear();
  reporter.redraw_if_free();
  EXPECT_EQ(out, "");
}

TEST(CliLiveLine, FitsTheTerminal) {
  const std::string name = "a very long holiday video file name.mkv";
  const struct {
    int width;
    double percent;
    std::optional<double> left;
    const char* expected;
  } cases[] = {
      {100, 50, 65, "[1/2] a very long holiday video file name.mkv  [############------------]  50%  ETA 1:05"},
      {60, 50, 65, "[1/2] a very long \xe2\x80\xa6" "le name.mkv  [#####-----]  50%  ETA 1:05"},
      {40, 50, 65, "[1/2] a very lo\xe2\x80\xa6" "name.mkv  50%  ETA 1:05"},
      {20, 50, 65, "[1/2] a ve\xe2\x80\xa6" "mkv  50%"},
      {100, 100, 0, "[1/2] a very long holiday video file name.mkv  [########################] 100%"},
      {100, 0.5, 99, "[1/2] a very long holiday video file name.mkv  [------------------------]   1%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::live_line("[1/2] ", name, c.percent, c.left, c.width), c.expected) << c.width;
  }
}

TEST(Cli, JsonEventsForARealBatch) {
  TempDir dir;
  const auto clip = dir / "clip.mkv";
  testing::make_clip(clip, 1.0);
  const auto missing = dir / "missing.mkv";
  const auto out = dir / "OUT";
  const auto r = testing::run_program(testing::built_program(MIVORA_CLI), {"--json", "--target", "PS Vita", "--output", out, clip, missing});
  EXPECT_EQ(r.exit_code, 1) << r.err;  // one file failed

  std::vector<std::string> names;
  std::vector<json> payloads;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const auto j = json::parse(line);  // every line is one JSON event
    ASSERT_EQ(j.size(), 2u);
    names.push_back(j.at("event"));
    payloads.push_back(j.at("payload"));
  }
  // target, started, converting, duration, progress..., done, missing, done, all done, batch_done
  ASSERT_GE(names.size(), 10u) << r.out;
  EXPECT_EQ(payloads[0], "Target preset: 960x544 (VITA_)");
  EXPECT_EQ(names[1], "file_started");
  EXPECT_EQ(payloads[2], "[1/2] Converting: clip.mkv");
  EXPECT_EQ(payloads[3], "    Duration: 1.0s");
  size_t i = 4;
  while (i < names.size() && names[i] == "progress") ++i;
  EXPECT_GE(i, 5u) << "progress events";
  const std::string output = dir / "OUT/VITA_clip.mp4";
  const std::vector<std::pair<std::string, json>> tail{
      {"file_done", {{"input_path", clip}, {"output_path", output}, {"status", "success"}}},
      {"log", "[2/2] [SKIP] Missing: " + missing},
      {"file_done", {{"input_path", missing}, {"output_path", nullptr}, {"status", "failed"}, {"reason", "File missing"}}},
      {"log", "--- All Done! ---"},
      {"batch_done", nullptr},
  };
  ASSERT_EQ(names.size(), i + tail.size());
  for (size_t k = 0; k < tail.size(); ++k) {
    EXPECT_EQ(names[i + k], tail[k].first);
    EXPECT_EQ(payloads[i + k], tail[k].second);
  }
  // Payloads are written exactly as the page receives them.
  EXPECT_NE(r.out.find(R"("payload":{"input_path":)" + json(missing).dump() + R"(,"output_path":null,"status":"failed","reason":"File missing"})"),
            std::string::npos);
  if (testing::kCanProbe) {
    EXPECT_TRUE(testing::probe_streams(output).is_array());
  } else {
    EXPECT_FALSE(testing::mp4_boxes(output).empty()) << output;
  }
}

TEST(Cli, PlainLinesWhenNotATerminal) {
  TempDir dir;
  const auto r = testing::run_program(testing::built_program(MIVORA_CLI), {"--output", dir / "out", dir / "a.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[1/1] " + (dir / "a.mkv") + ": failed (File missing)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converted 0, failed 1, canceled 0 in 0:0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal control codes in a pipe";
}

// The target in any letter case selects its preset; --version answers alone.
// A folder argument is its videos, in natural order, as a drop on the window;
// an empty folder is named on standard error, and so is one with nothing at all.
TEST_F(CliWithFakeEncoder, AFolderArgumentConvertsTheVideosInIt) {
  const std::string converts = "[convert]\ntouch-output\nout progress=end\n";
  fs::create_directories(dir.path() / "series" / "extras");
  fs::create_directories(dir.path() / "empty");
  const auto ep10 = dir.write("series/ep10.MKV", converts);
  const auto ep2 = dir.write("series/ep2.mkv", converts);
  const auto extra = dir.write("series/extras/making of.mp4", converts);
  dir.write("series/notes.txt", "not a video");
  dir.write("series/.hidden.mkv", converts);
  const auto single = dir.write("single.mkv", converts);

  const auto r = testing::run_program(cli, {"--json", "--output", dir / "out", single, dir / "series", dir / "empty"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> done;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = json::parse(line);
    if (event["event"] == "file_done") done.push_back(event["payload"]["input_path"].get<std::string>() + " " +
                                                      event["payload"]["status"].get<std::string>());
  }
  EXPECT_EQ(done, (std::vector<std::string>{single + " success", ep2 + " success", ep10 + " success",
                                            extra + " success"}));
  EXPECT_NE(r.err.find("mivora-cli: no video files in " + dir / "empty" + "\n"), std::string::npos) << r.err;

  const auto nothing = testing::run_program(cli, {"--output", dir / "out", dir / "empty"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.err, "mivora-cli: no video files in " + dir / "empty" + "\nmivora-cli: nothing to convert\n");
  EXPECT_EQ(nothing.out, "");

  // Past the limit: the first 10,000 in order, the rest counted. The output
  // folder cannot be made, so the batch ends without converting any.
  fs::create_directories(dir.path() / "many");
  for (int i = 1; i <= 10'003; ++i) dir.write("many/" + std::to_string(i) + ".mp4", "");
  const auto blocker = dir.write("blocker", "");
  const auto many = testing::run_program(cli, {"--output", blocker + "/out", dir / "many"});
  EXPECT_EQ(many.exit_code, 1);
  EXPECT_NE(many.err.find("mivora-cli: 3 more videos were left out (at most 10000 files in one run)\n"),
            std::string::npos) << many.err.substr(0, 500);
  EXPECT_NE(many.out.find("not converted 10000 in "), std::string::npos) << many.out.substr(many.out.size() - 300);
}

TEST_F(CliWithFakeEncoder, TargetInAnyLetterCase) {
  const auto clip = dir.write("clip.mkv", "[convert]\nout progress=end\n");
  const struct {
    const char* typed;
    const char* prefix;
  } cases[] = {{"psp", "PSP_"}, {"ps vita", "VITA_"}, {"Ps VITA", "VITA_"}, {"ps3", "PS3_"}};
  for (const auto& c : cases) {
    const auto r = testing::run_program(cli, {"--target", c.typed, "--output", dir / "out", clip});
    EXPECT_EQ(r.exit_code, 0) << c.typed << r.err;
    EXPECT_TRUE(fs::exists(dir / ("out/" + std::string(c.prefix) + "clip.mp4"))) << c.typed;
  }
  const auto version = testing::run_program(cli, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "mivora-cli " MIVORA_VERSION "\n");
}

TEST(Cli, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--target", "Xbox", "--output", "/tmp/x", "a.mkv"}, "\"PSP\", \"PS Vita\", \"PS3\""},
      {{"--target", "PS-Vita", "--output", "/tmp/x", "a.mkv"}, "unknown target"},
      {{"--target", "", "--output", "/tmp/x", "a.mkv"}, "unknown target"},
      {{"a.mkv"}, "--output"},
      {{"--output", "/tmp/x"}, "files"},
  };
  for (const auto& c : cases) {
    const auto r = testing::run_program(testing::built_program(MIVORA_CLI), c.args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
}  // namespace mivora
