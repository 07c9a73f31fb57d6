#pragma once
// Test support: a private PulseAudio server per test, with no system configuration: its own
// runtime folder and home (0700), the native protocol on a socket there, a null sink, and pipe
// sources that read the samples a test writes into their fifos. Machines without a sound card run
// it as well; CI runs as root, where pulseaudio warns and still runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_device/pulse_connection.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::testing {

struct PipeSource {
  std::string name;
  int rate = 48000;
  int channels = 1;
};

// Writes interleaved float samples into a pipe source's fifo from a thread of its own (the server
// reads it at the source's pace).
class FifoWriter {
 public:
  FifoWriter(std::filesystem::path fifo, std::vector<float> samples)
      : thread_([fifo = std::move(fifo), samples = std::move(samples)] {
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          const auto* bytes = reinterpret_cast<const char*>(samples.data());
          std::size_t left = samples.size() * sizeof(float);
          while (left > 0) {
            const auto wrote = ::write(fd, bytes, left);
            if (wrote <= 0) break;
            bytes += wrote;
            left -= static_cast<std::size_t>(wrote);
          }
          ::close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

class PulseTestServer {
 public:
  static constexpr const char* binary = "/usr/bin/pulseaudio";
  static bool available() { return std::filesystem::exists(binary); }

  explicit PulseTestServer(const std::vector<PipeSource>& sources = {}) : folder_("pulse") {
    if (!available()) return;
    ::chmod(folder_.path().c_str(), 0700);
    // Configuration files of its own, so that neither the server nor pactl reads the system's.
    std::filesystem::create_directories(folder_.path() / "config/pulse");
    std::ofstream(folder_.path() / "config/pulse/daemon.conf") << "flat-volumes = no\n";
    std::ofstream(folder_.path() / "config/pulse/client.conf") << "autospawn = no\n";
    std::ofstream script(folder_.path() / "server.pa");
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket().string() << "\n"
           << "load-module module-null-sink sink_name=null format=float32le rate=48000 channels=2\n";
    for (const auto& source : sources) script << pipeSourceModule(source) << "\n";
    script.close();
    process_ = startProgram(tiedToThisProcess({binary, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=yes",
                             "--log-target=file:" + (folder_.path() / "server.log").string(), "-F",
                             (folder_.path() / "server.pa").string()}),
                            environment());
    // Ready when the control tool gets an answer; bounded, since a broken server must fail the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket()) && pactl("info") == 0) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PulseTestServer() { stop(); }

  bool ready() const { return ready_; }
  PulseServer server() const { return {"unix:" + socket().string()}; }
  std::filesystem::path fifo(const std::string& source) const { return folder_.path() / (source + ".fifo"); }
  std::string pipeSourceModule(const PipeSource& source) const {
    return "load-module module-pipe-source source_name=" + source.name + " file=" + fifo(source.name).string() +
           " format=float32le rate=" + std::to_string(source.rate) + " channels=" + std::to_string(source.channels);
  }
  // Runs pactl against this server; its output goes to `output` when given. Returns the exit status.
  int pactl(const std::string& arguments, std::string* output = nullptr) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", "pactl " + arguments + " 2>/dev/null"};
    auto finished = runProgram(argv, environment());
    if (output != nullptr) *output = finished.output;
    return finished.status;
  }
  // Ends the server at once, as a crash would.
  void stop() {
    if (process_.pid > 0) stopProgram(process_);
    process_ = {};
  }

 private:
  std::filesystem::path socket() const { return folder_.path() / "native"; }
  std::vector<std::string> environment() const {
    const auto folder = folder_.path().string();
    return {"XDG_RUNTIME_DIR=" + folder, "PULSE_RUNTIME_PATH=" + folder, "HOME=" + folder,
            "XDG_CONFIG_HOME=" + folder + "/config", "PULSE_SERVER=unix:" + socket().string()};
  }

  TempFolder folder_;
  RunningProgram process_;
  bool ready_ = false;
};

}  // namespace tamsel::platform::testing

// In a test body: skips with the reason when the server cannot run here, fails when it should but did not start.
#define TAMSEL_REQUIRE_PULSE_SERVER(server)                                                              \
  do {                                                                                                   \
    if (!::tamsel::platform::testing::PulseTestServer::available())                                      \
      GTEST_SKIP() << "pulseaudio is not installed (scripts/setup installs it)";                         \
    ASSERT_TRUE((server).ready()) << "the private pulseaudio server did not start";                      \
  } while (false)
