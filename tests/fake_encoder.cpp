// A stand-in for the encoder whose behaviour is scripted by the input file it is
// given. It tells the probe run ("-i" is its last argument pair) from the
// conversion run (ends with "-progress pipe:1 OUTPUT") and plays the matching
// section of the script:
//
//   [probe]              lines below apply to the probe run
//   [convert]            lines below apply to the conversion run
//   [convert with ARG]   ... to a conversion run with ARG among its arguments
//   [convert without ARG] ... to a conversion run without it
//   out TEXT             write TEXT and "\n" to standard output
//   err TEXT             write TEXT and "\n" to standard error
//   raw-out TEXT         write TEXT without a line end (escapes: \n \r \t \\ \xHH)
//   raw-err TEXT
//   flood-err BYTES      write about BYTES of numbered error lines
//   sleep MS             pause
//   hang                 sleep until killed
//   close-out            close standard output (the process goes on)
//   touch-output         write the output again as it is first written (below)
//   output TEXT          write TEXT (escapes as for raw-out) as the whole output
//   args-to PATH         write every argument, one per line, to PATH
//   flood-out-raw BYTES  write about BYTES to standard output without a line end
//   fill-output BYTES    write BYTES to the output path (exit 5 if that fails)
//   signal-self N        end by signal N (on Windows: terminated with code 1)
//   pid-to PATH          write this process's id to PATH
//   wait-file PATH       wait until PATH exists (exit 9 after 10 s)
//   exit CODE            end with CODE (default 0 at the end of the section)
//
// A conversion run first writes its output, as a real encoder does: a script
// whose [probe] section describes one second of picture and sound, so that
// probing the finished output (the engine's header read) finds both.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
#ifdef _WIN32
    const int n = ::_write(fd, data.data() + done, static_cast<unsigned>(data.size() - done));
#else
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
#endif
    if (n <= 0) std::exit(3);
    done += static_cast<size_t>(n);
  }
}

void close_fd(int fd) {
#ifdef _WIN32
  ::_close(fd);
#else
  ::close(fd);
#endif
}

// Arguments and paths are UTF-8 texts here, as in the engine.
std::filesystem::path to_path(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

std::string strip_protocol(const std::string& path) { return path.rfind("file:", 0) == 0 ? path.substr(5) : path; }

// What a conversion writes to its output unless its script says otherwise.
constexpr const char* kDescribedOutput =
    "[probe]\nerr   Duration: 00:00:01.00, start: 0.000000, bitrate: 8 kb/s\n"
    "err   Stream #0:0: Video: h264 (High), yuv420p, 480x272\nerr   Stream #0:1: Audio: aac (LC), 44100 Hz, stereo\n";

}  // namespace

int run(const std::vector<std::string>& args) {
  std::string input, output;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") input = strip_protocol(args[i + 1]);
  }
  const bool converting = args.size() >= 3 && args[args.size() - 3] == "-progress";
  if (converting) output = strip_protocol(args.back());

  std::ifstream script(to_path(input));
  if (!script || std::filesystem::is_directory(to_path(input))) {
    std::fprintf(stderr, "%s: No such file or directory\n", input.c_str());
    return 1;
  }
  if (converting) std::ofstream(to_path(output), std::ios::binary) << kDescribedOutput;
  const std::string wanted = converting ? "[convert]" : "[probe]";
  bool active = false;
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.front() == '[') {
      active = line == wanted;
      for (const std::string form : {"[convert with ", "[convert without "}) {
        if (converting && line.rfind(form, 0) == 0 && line.back() == ']') {
          const std::string arg = line.substr(form.size(), line.size() - form.size() - 1);
          const bool present = std::find(args.begin(), args.end(), arg) != args.end();
          active = present == (form == "[convert with ");
        }
      }
      continue;
    }
    if (!active || line.empty()) continue;
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "out") write_all(1, unescape(rest) + "\n");
    else if (verb == "err") write_all(2, unescape(rest) + "\n");
    else if (verb == "raw-out") write_all(1, unescape(rest));
    else if (verb == "raw-err") write_all(2, unescape(rest));
    else if (verb == "flood-err") {
      const long long total = std::stoll(rest);
      std::string chunk;
      long long written = 0;
      for (long long n = 1; written < total; ++n) {
        chunk += "error line " + std::to_string(n) + " ................................................\n";
        if (chunk.size() >= 65536) {
          write_all(2, chunk);
          written += static_cast<long long>(chunk.size());
          chunk.clear();
        }
      }
    } else if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    else if (verb == "close-out") close_fd(1);
    else if (verb == "hang") for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    else if (verb == "touch-output") std::ofstream(to_path(output), std::ios::binary) << kDescribedOutput;
    else if (verb == "output") std::ofstream(to_path(output), std::ios::binary) << unescape(rest);
    else if (verb == "args-to") {
      std::ofstream dump(to_path(rest));
      for (const auto& a : args) dump << a << "\n";
    } else if (verb == "flood-out-raw") {
      const std::string chunk(65536, 'x');
      for (long long written = 0, total = std::stoll(rest); written < total; written += 65536) write_all(1, chunk);
    } else if (verb == "fill-output") {
      std::ofstream file(to_path(output), std::ios::binary);
      const std::string chunk(65536, 'v');
      for (long long written = 0, total = std::stoll(rest); written < total && file; written += 65536) file << chunk;
      if (!file.flush()) return 5;
    } else if (verb == "signal-self") {
#ifdef _WIN32
      // What a forced termination from outside looks like on Windows.
      ::TerminateProcess(::GetCurrentProcess(), 1);
#else
      std::signal(std::stoi(rest), SIG_DFL);
      std::raise(std::stoi(rest));
#endif
    } else if (verb == "pid-to") {
#ifdef _WIN32
      std::ofstream(to_path(rest)) << ::GetCurrentProcessId();
#else
      std::ofstream(to_path(rest)) << getpid();
#endif
    } else if (verb == "wait-file") {
      for (int waited = 0; !std::filesystem::exists(to_path(rest)); waited += 10) {
        if (waited >= 10000) return 9;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (verb == "exit") return std::stoi(rest);
    else {
      std::fprintf(stderr, "fake encoder: unknown verb %s\n", verb.c_str());
      return 4;
    }
  }
  return 0;
}

#ifdef _WIN32
// The arguments as UTF-16, converted to UTF-8; output bytes go out unchanged
// (no "\n" to "\r\n" translation).
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
