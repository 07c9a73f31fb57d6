#pragma once
// SignInFlow: the state and the flows behind the server sign-in page (SignInPage draws it). The
// user types an address and connects: the address is normalised and probed, and a probe that still
// matches the address shows the server's facts and the sign-in section. With Quick Connect on the
// flow asks the server for a code at once and polls every 2 s until a signed-in app approves it;
// a user name and password sign in as well. Either way ends in `finish`, once per page: the first
// successful sign-in is stored in the account list and handed to `done`; a later one does nothing
// (the two ways can overlap, and the poll can be approved while a password sign-in answers).
//
// Main actor only: every member, and the tasks' code after each await. A probe is never cancelled
// (its answer is dropped when the address changed meanwhile); the Quick Connect task is, by a new
// connect, an address edit, `disappeared` and `finish`. Tasks hold the flow weakly, so a page that
// goes while a request runs is simply not written to.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/client/jellyfin_account.h"
#include "player/client/jellyfin_accounts.h"
#include "player/client/jellyfin_probe.h"

namespace tamsel::player::root {

// One labelled row of the facts block.
struct SignInFact {
  std::string label;
  std::string value;
  bool operator==(const SignInFact&) const = default;
};
// The facts block of a probe, in order: Server, Address, Latency and Reached when known, Security,
// Quick Connect.
std::vector<SignInFact> signInFacts(const JellyfinProbe& probe);
// Spaces, tabs and line breaks trimmed from both ends of a typed address.
std::string trimmedAddress(std::string_view address);

struct SignInEnvironment {
  JellyfinAccounts& accounts;  // the identity and URL session of every client; receives the account
  platform::async::MainActor& main;
  platform::Clock& clock;  // the Quick Connect poll's 2 s
  platform::Clock& probeClock;  // times the probe's pings (and bounds its requests)
  std::function<void(const std::string&)> copyToPasteboard;  // the clipboard as plain text
  std::function<void(const std::string&)> openURL;  // the default browser
  platform::Clock* animationClock = nullptr;  // the page's 0.2 s fades; `clock` when none is given
};

class SignInFlow : public std::enable_shared_from_this<SignInFlow> {
 public:
  static std::shared_ptr<SignInFlow> make(SignInEnvironment environment, std::function<void(const JellyfinAccount&)> done);
  ~SignInFlow();
  SignInFlow(const SignInFlow&) = delete;
  SignInFlow& operator=(const SignInFlow&) = delete;

  // `observer` runs after every change of the state below.
  void observe(std::function<void()> observer) { observer_ = std::move(observer); }

  const std::string& address() const { return address_; }
  const std::optional<JellyfinProbe>& probe() const { return probe_; }
  bool probing() const { return probing_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<std::string>& code() const { return code_; }
  bool showPassword() const { return showPassword_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  bool copied() const { return copied_; }
  bool quickConnectOn() const { return probe_ && probe_->quickConnect == true; }
  bool quickConnectRunning() const { return waiting_.has_value() && !waiting_->isFinished(); }
  // Connect is enabled while the trimmed address is not empty and no probe runs.
  bool connectEnabled() const { return !probing_ && !trimmedAddress(address_).empty(); }
  // The password form is expanded while the user opened it or Quick Connect is not on.
  bool passwordExpanded() const { return showPassword_ || !quickConnectOn(); }

  // An edit of the address: clears the problem and, after a probe, the probe, the code and the
  // Quick Connect task; never starts a probe.
  void setAddress(std::string address);
  void setUser(std::string user);
  void setPassword(std::string password);
  void setShowPassword(bool shown);
  // Probes the trimmed address (Return in the field, or the Connect button).
  void connect();
  // Copies the code and opens the server's web client at its Quick Connect page.
  void approveInBrowser();
  // Signs in with the typed user name and password at the probed server.
  void signIn();
  // The page left the screen: the Quick Connect poll stops.
  void disappeared() { cancelWaiting(); }

 private:
  SignInFlow(SignInEnvironment environment, std::function<void(const JellyfinAccount&)> done);
  void quickConnect(const std::string& server);
  void finish(const JellyfinSession& session);
  void cancelWaiting();
  void changed();
  static platform::async::Async<void> probeTask(std::weak_ptr<SignInFlow> weak, JellyfinClient client, std::string input,
                                                platform::Clock& clock);
  static platform::async::Async<void> quickConnectTask(std::weak_ptr<SignInFlow> weak, JellyfinClient client,
                                                       platform::Clock& clock);
  static platform::async::Async<void> passwordTask(std::weak_ptr<SignInFlow> weak, JellyfinClient client, std::string user,
                                                   std::string password);

  SignInEnvironment env_;
  std::function<void(const JellyfinAccount&)> done_;
  std::function<void()> observer_;
  std::string address_;
  std::optional<JellyfinProbe> probe_;
  bool probing_ = false;
  std::optional<std::string> problem_;
  std::optional<std::string> code_;
  bool showPassword_ = false;
  std::string user_;
  std::string password_;
  std::optional<platform::async::Task<void>> waiting_;
  bool copied_ = false;
  bool finished_ = false;
};

}  // namespace tamsel::player::root
