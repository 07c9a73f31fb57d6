#pragma once
// Test support: the model hub's loopback stand-in (hub_stand_in.py, whose header lists what it
// answers and how it misbehaves) over a folder of repositories, with a certificate for 127.0.0.1 and
// localhost (its content host), trusted through caFile(); or in plain HTTP, as a hub on this computer.
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/testing/https_test_server.h"

namespace tamsel::platform::testing {

class HubStandIn {
 public:
  struct Options {
    std::filesystem::path root;    // ROOT/OWNER/NAME/... are the repositories' files
    std::filesystem::path folder;  // private: certificate, control file, request log
    bool redirect = true;          // large files through the content host (X-Linked-Etag), else in place (ETag)
    std::size_t lfsBytes = 10 * 1024;
    bool plain = false;            // plain HTTP (a hub on this computer), its content host too
  };

  explicit HubStandIn(Options options)
      : scheme_(options.plain ? "http" : "https"),
        certificate_(TestCertificate::make(options.folder, "hub", "IP:127.0.0.1,DNS:localhost")),
        control_(options.folder / "control.json"),
        log_(options.folder / "hub-requests.jsonl") {
    std::vector<std::string> argv = {"/usr/bin/python3", sourcePath("platform/http/testing/hub_stand_in.py"),
                                     "--root", options.root.string(), "--cert", certificate_.certificate.string(),
                                     "--key", certificate_.key.string(), "--mode", options.redirect ? "redirect" : "in-place",
                                     "--lfs-bytes", std::to_string(options.lfsBytes), "--control", control_.string(),
                                     "--log", log_.string()};
    if (options.plain) argv.push_back("--plain");
    program_ = startProgram(tiedToThisProcess(argv));
    port_ = readLine(program_);
    if (port_.empty()) {
      stopProgram(program_);
      throw std::runtime_error("the hub stand-in did not start");
    }
  }
  ~HubStandIn() { stopProgram(program_); }
  HubStandIn(const HubStandIn&) = delete;
  HubStandIn& operator=(const HubStandIn&) = delete;

  std::string endpoint() const { return scheme_ + "://127.0.0.1:" + port_; }
  const std::filesystem::path& caFile() const { return certificate_.certificate; }
  // Replaces the scripted misbehaviour (a JSON object, hub_stand_in.py's --control); read at every request.
  void script(const std::string& json) const {
    std::filesystem::path temporary = control_.string() + ".new";
    std::ofstream(temporary) << json;
    std::filesystem::rename(temporary, control_);
  }
  // The requests so far, one JSON line each (method, path, headers).
  std::vector<std::string> requests() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string scheme_;
  TestCertificate certificate_;
  std::filesystem::path control_;
  std::filesystem::path log_;
  RunningProgram program_;
  std::string port_;
};

// The Python interpreter that has huggingface_hub (the hub's own client, the independent end of the
// cache tests): $TAMSEL_HUB_PYTHON, else the virtual environment scripts/setup makes under
// $TAMSEL_TEST_DATA; nothing when neither is there.
inline std::optional<std::string> hubPython() {
  if (const char* named = std::getenv("TAMSEL_HUB_PYTHON"); named != nullptr && *named != 0) return std::string(named);
  const char* data = std::getenv("TAMSEL_TEST_DATA");
  std::filesystem::path python = std::filesystem::path(data != nullptr && *data != 0 ? data : "/opt/tamsel-test-data") /
                                 "hub-venv" / "bin" / "python3";
  if (std::filesystem::exists(python)) return python.string();
  return std::nullopt;
}

// hub_cache_check.py run by that interpreter with `arguments` and `environment` ("NAME=value").
inline Finished runHubCacheCheck(const std::string& python, std::vector<std::string> arguments,
                                 const std::vector<std::string>& environment = {}) {
  arguments.insert(arguments.begin(), {python, sourcePath("platform/http/testing/hub_cache_check.py")});
  return runProgram(arguments, environment);
}

}  // namespace tamsel::platform::testing
