#pragma once
// MacLinkService: the application's one link service. attach() builds around the speech engine the
// file job manager (over a QwenMacLinkEngine), the pack-swap holders, the protocol server, the two
// local sockets and the 30-second maintenance loop. The loop binds the link node once the device
// directory lists a phone, keeps the node's allowlist equal to the directory's phones (the pairing
// window is never opened, so nobody else gets in), publishes this machine's entry, advertises its
// LAN addresses and pins the relay the node settled on for the next launch.
//
// Everything here runs on the main actor; what blocks on the link library or the keychain runs on
// the pool. The roads out (keychain, directory, node, advertiser) come in as LinkRoads, so tests
// script them; link_roads.h builds the real ones.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/streaming/model_gate.h"
#include "link/client/local_socket.h"
#include "link/jobs/file_job_manager.h"
#include "link/jobs/file_transcription_job_engine.h"
#include "link/quic/link_handles.h"
#include "link/server/protocol_server.h"
#include "link/service/link_trust.h"
#include "link/transport/link_directory.h"
#include "link/transport/link_identity.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/base/listeners.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"

namespace tamsel::link {

// Serving a node's admitted streams through the protocol server, until stopped.
class LinkListening {
 public:
  virtual ~LinkListening() = default;
  virtual void stop() = 0;
};

// A bound link node as the service uses it. Releasing the last reference closes and frees it.
class LinkNode {
 public:
  virtual ~LinkNode() = default;
  virtual const EndpointID& id() const = 0;
  virtual std::optional<std::string> homeRelay() const = 0;
  // Blocks up to `wait`; empty when the node has no ticket yet.
  virtual std::string ticket(std::chrono::nanoseconds wait) = 0;
  virtual void setAllowlist(const std::vector<EndpointID>& ids) = 0;
  virtual std::unique_ptr<LinkListening> listen(std::shared_ptr<ProtocolServer> server) = 0;
};

// The service's blocking roads to the keychain, the directory, the link library and Bonjour; errors
// as their descriptions. Called on pool threads, except advertise/stopAdvertising (main; they queue).
struct LinkRoads {
  std::function<std::expected<std::vector<TamselLinkDirectory::Entry>, std::string>()> phones;
  std::function<std::expected<void, std::string>(const EndpointID&, const std::string& name, const std::string& ticket)>
      publish;
  std::function<std::expected<TamselLinkIdentity::Secret, std::string>()> loadSecret;
  // Binds the accepting node on the Mac's port with the pinned relay (none: every relay).
  std::function<std::expected<std::shared_ptr<LinkNode>, std::string>(const TamselLinkIdentity::Secret&,
                                                                        const std::optional<std::string>& relay)>
      bind;
  std::function<void(const std::string& name, const EndpointID& id, const std::vector<std::string>& addrs)> advertise;
  std::function<void()> stopAdvertising;
  std::function<void(TamselLinkLog::Sink)> installLinkLog;
};

// What the settings page shows.
struct LinkState {
  std::map<EndpointID, std::string> connected;  // device name · path
  std::set<EndpointID> dictating;
  std::optional<EndpointID> endpointID;
  std::optional<std::string> lastSession;
  std::optional<std::string> failure;
  std::vector<TamselLinkDirectory::Entry> icloudPhones;
  std::optional<std::string> icloudUnavailable;
  bool operator==(const LinkState&) const = default;
};

struct LinkServiceConfig {
  platform::async::MainActor& main;
  platform::Clock& clock;  // the maintenance loop's sleeps (the continuous clock in the application)
  LinkRoads roads;
  std::shared_ptr<platform::UserDefaults> standard;  // holds the pinned relay
  std::function<void(const std::string&)> log;       // the text log, prefix "APP"
  std::string macName;
  std::string serverBuild;
  const platform::Installation& installation;  // the local sockets' peer check
  std::string appsSocket;
  std::optional<std::string> linkSocket;  // none: no app-group container
  // File jobs, over a QwenMacLinkEngine only.
  engine::ModelGate* gate = nullptr;
  std::filesystem::path packsRoot;
  std::optional<std::filesystem::path> jobDirectory;  // none: the application's job root
};

class MacLinkService : public std::enable_shared_from_this<MacLinkService> {
 public:
  static constexpr std::string_view homeRelayKey = "tamsel.link.homeRelay";
  static constexpr std::chrono::seconds maintenancePeriod{30};

  static std::shared_ptr<MacLinkService> make(LinkServiceConfig config);
  ~MacLinkService();

  // Main actor, once.
  void attach(std::shared_ptr<MacLinkEngine> engine);
  // Main actor; returns at once (the job manager stops in a task of its own).
  void stop();

  // The bound node; a bring-up in flight is shared, so two at once bind one node. Main actor.
  platform::async::Async<std::shared_ptr<LinkNode>> bringUp();

  const LinkState& state() const { return state_; }
  // Called on the main actor after every change of the state.
  platform::Listeners<const LinkState&>& observers() { return observers_; }
  // Once the maintenance loop, the pinning and the job manager's stop have ended (tests, after stop()).
  bool quiet() const;
  const std::shared_ptr<ProtocolServer>& server() const { return server_; }
  const std::shared_ptr<FileJobManager>& jobs() const { return jobs_; }

  // "Tamsel <short version> (<build>)", "?" for what is missing.
  static std::string serverBuild(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
  // The text-log line of one link-library event.
  static std::string linkLogLine(std::int32_t level, const std::string& target, const std::string& message);
  // "%.1f s of audio, finished in %.0f ms".
  static std::string sessionSummary(const MacLinkSessionStats& stats);
  // Waits for the node's ticket, then pins its home relay (or unpins one it did not reach). Blocking.
  static void rememberHomeRelay(LinkNode& node, const std::optional<std::string>& pinned,
                                platform::UserDefaults& standard, const std::function<void(const std::string&)>& log);

 private:
  explicit MacLinkService(LinkServiceConfig config);
  using NodeTask = platform::async::Task<std::shared_ptr<LinkNode>>;

  void ingest(const MacLinkEvent& event);
  void startLocalServers();
  platform::async::Async<void> maintain();
  platform::async::Async<void> refreshICloudPhones();
  platform::async::Async<std::shared_ptr<LinkNode>> bindNode();
  void advertise(const LinkNode& node, const std::string& ticket);
  void noteICloud(const std::string& description);
  void change(const std::function<void(LinkState&)>& edit);
  void attachJobs(const std::shared_ptr<MacLinkEngine>& engine);
  static platform::async::Async<void> maintenanceLoop(std::weak_ptr<MacLinkService> weak, platform::Clock& clock);

  LinkServiceConfig config_;
  LinkState state_;
  platform::Listeners<const LinkState&> observers_;

  std::shared_ptr<MacLinkEngine> engine_;
  std::shared_ptr<FileTranscriptionJobEngine> jobEngine_;
  std::shared_ptr<FileJobManager> jobs_;
  std::shared_ptr<ProtocolServer> server_;
  std::shared_ptr<LinkNode> node_;
  std::unique_ptr<LinkListening> listener_;
  std::vector<std::shared_ptr<LocalSocketListener>> localListeners_;
  std::optional<NodeTask> bringingUp_;
  std::optional<platform::async::Task<void>> maintenance_;
  std::optional<platform::async::Task<void>> pinning_;
  std::optional<platform::async::Task<void>> jobsStopping_;
  std::optional<std::vector<std::string>> advertisedAddrs_;
  bool stopped_ = false;

  MacLinkTrust trust_;  // the phones allowed in: read by the admission on connection threads
};

}  // namespace tamsel::link
