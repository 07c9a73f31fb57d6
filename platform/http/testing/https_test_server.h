#pragma once
// Test support: the loopback HTTPS server (https_test_server.py, whose header lists the paths and
// the scripted misbehaviour) in a private folder, with a certificate made by openssl at test time.
// Tests of the HTTP client and of its callers start one per fixture and trust it through caFile().
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <cstdlib>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::platform::testing {

// A self-signed certificate (an EC P-256 key) for the given subject alternative names, such as
// "IP:127.0.0.1,DNS:localhost"; it serves as its own certificate authority.
struct TestCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;

  static TestCertificate make(const std::filesystem::path& folder, const std::string& name, const std::string& names) {
    TestCertificate made{folder / (name + ".crt"), folder / (name + ".key")};
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                          name + " -addext subjectAltName=" + names + " -keyout '" + made.key.string() + "' -out '" +
                          made.certificate.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate: " + command);
    return made;
  }
};

class HttpsTestServer {
 public:
  struct Options {
    std::filesystem::path root;  // the folder whose files are served
    std::filesystem::path folder;  // private: certificate, key and request log go here
    std::string subjectNames = "IP:127.0.0.1,DNS:localhost";
    bool plain = false;  // plain HTTP instead of TLS
    // A JSON object of scripted answers by "METHOD /path" (see https_test_server.py), when given.
    std::optional<std::filesystem::path> answers{};
  };

  explicit HttpsTestServer(Options options)
      : certificate_(options.plain ? TestCertificate{}
                                   : TestCertificate::make(options.folder, "server", options.subjectNames)),
        log_(options.folder / "requests.jsonl"),
        plain_(options.plain) {
    std::vector<std::string> argv = {"/usr/bin/python3", platform::testing::sourcePath("platform/http/testing/https_test_server.py"),
                                     "--root", options.root.string(), "--log", log_.string()};
    if (options.answers) argv.insert(argv.end(), {"--answers", options.answers->string()});
    if (options.plain) {
      argv.push_back("--plain");
    } else {
      argv.insert(argv.end(), {"--cert", certificate_.certificate.string(), "--key", certificate_.key.string()});
    }
    program_ = startProgram(tiedToThisProcess(argv));
    port_ = readLine(program_);
    if (port_.empty()) {
      stopProgram(program_);
      throw std::runtime_error("the test server did not start");
    }
  }
  ~HttpsTestServer() { stopProgram(program_); }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // "https://127.0.0.1:<port>" followed by `path` (which starts with "/").
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return std::string(plain_ ? "http" : "https") + "://" + std::string(host) + ":" + port_ + std::string(path);
  }
  const std::filesystem::path& caFile() const { return certificate_.certificate; }

  // The requests received so far, one JSON object per line (method, path, headers, body_length,
  // body_sha256, and body when it is short).
  std::vector<std::string> requests() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TestCertificate certificate_;
  std::filesystem::path log_;
  bool plain_ = false;
  RunningProgram program_;
  std::string port_;
};

}  // namespace tamsel::platform::testing
