#pragma once
// Test support: a throwaway certificate authority that openssl makes in a private folder, and the
// server certificates it signs, for TLS servers and the clients that must trust them.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net/websocket_server.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::net::testing {

class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name) : folder_("ca-" + name) {
    openssl("cd " + folder_.path().string() +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
            " -keyout ca.key -out ca.pem -subj '/CN=" +
            name +
            " test authority'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
  }

  // The authority's own certificate: what a client is told to trust.
  std::filesystem::path certificate() const { return folder_.path() / "ca.pem"; }

  // A server certificate and its key for `altNames` ("IP:127.0.0.1", "DNS:relay.example").
  TlsFiles issue(const std::string& name, const std::string& altNames) {
    const auto& folder = folder_.path();
    std::ofstream(folder / (name + ".ext")) << "subjectAltName=" << altNames << "\nextendedKeyUsage=serverAuth\n";
    openssl("cd " + folder.string() + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
            name + ".key -out " + name + ".csr -subj /CN=" + name + " && openssl x509 -req -in " + name +
            ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name + ".ext");
    return {folder / (name + ".pem"), folder / (name + ".key")};
  }

 private:
  // openssl's progress lines go nowhere; its errors too (runCommand names a failed command).
  static void openssl(const std::string& commands) {
    platform::testing::runCommand("(" + commands + ") >/dev/null 2>&1");
  }

  platform::testing::TempFolder folder_;
};

}  // namespace tamsel::platform::net::testing
