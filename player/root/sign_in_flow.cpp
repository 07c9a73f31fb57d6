#include "player/root/sign_in_flow.h"

#include <charconv>
#include <chrono>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"

namespace tamsel::player::root {

namespace async = platform::async;

namespace {

// "%.0f" without a locale (a Qt program runs under the user's LC_NUMERIC).
std::string wholeNumber(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

}  // namespace

std::vector<SignInFact> signInFacts(const JellyfinProbe& probe) {
  std::vector<SignInFact> facts;
  facts.push_back({"Server", probe.name.value_or("Media server") + " \u00b7 version " + probe.version.value_or("?")});
  facts.push_back({"Address", probe.server});
  if (probe.latencyMs) {
    // The suffix is decided on the unrounded value: 29.6 ms shows as 30 and is still nearby.
    const double ms = *probe.latencyMs;
    const char* distance = ms < 30 ? " \u00b7 nearby" : ms < 120 ? "" : " \u00b7 far away";
    facts.push_back({"Latency", wholeNumber(ms) + " ms" + distance});
  }
  if (probe.remoteAddress) facts.push_back({"Reached", *probe.remoteAddress});
  // A TLS label exists only for a handshake whose certificate the client verified (checks stay on).
  facts.push_back({"Security", probe.tls ? *probe.tls + ", certificate valid" : std::string("Not encrypted (http)")});
  facts.push_back({"Quick Connect", probe.quickConnect == true ? "On" : "Off on this server"});
  return facts;
}

std::string trimmedAddress(std::string_view address) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = address.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(address.substr(first, address.find_last_not_of(blanks) - first + 1));
}

std::shared_ptr<SignInFlow> SignInFlow::make(SignInEnvironment environment, std::function<void(const JellyfinAccount&)> done) {
  return std::shared_ptr<SignInFlow>(new SignInFlow(std::move(environment), std::move(done)));
}

SignInFlow::SignInFlow(SignInEnvironment environment, std::function<void(const JellyfinAccount&)> done)
    : env_(std::move(environment)), done_(std::move(done)) {}

SignInFlow::~SignInFlow() { cancelWaiting(); }

void SignInFlow::changed() {
  if (observer_) observer_();
}

void SignInFlow::cancelWaiting() {
  if (waiting_) waiting_->cancel();
  waiting_.reset();
}

void SignInFlow::setAddress(std::string address) {
  if (address == address_) return;
  address_ = std::move(address);
  problem_.reset();
  if (probe_) {
    probe_.reset();
    code_.reset();
    cancelWaiting();
  }
  changed();
}

void SignInFlow::setUser(std::string user) {
  user_ = std::move(user);
  changed();
}

void SignInFlow::setPassword(std::string password) {
  password_ = std::move(password);
  changed();
}

void SignInFlow::setShowPassword(bool shown) {
  showPassword_ = shown;
  changed();
}

void SignInFlow::connect() {
  const std::string input = trimmedAddress(address_);
  if (input.empty() || probing_) return;
  cancelWaiting();
  code_.reset();
  copied_ = false;
  problem_.reset();
  const auto server = JellyfinClient::serverURL(input);
  if (!server) {
    problem_ = "That isn't a server address.";
    changed();
    return;
  }
  probing_ = true;
  changed();
  async::spawn(env_.main.executor(), probeTask(weak_from_this(), env_.accounts.client(*server), input, env_.probeClock));
}

async::Async<void> SignInFlow::probeTask(std::weak_ptr<SignInFlow> weak, JellyfinClient client, std::string input,
                                         platform::Clock& clock) {
  auto answer = co_await JellyfinProbe::run(client, clock);
  auto self = weak.lock();
  if (!self) co_return;
  if (trimmedAddress(self->address_) != input) {
    // The address changed while the probe ran: its answer, good or bad, is stale.
    self->probing_ = false;
    self->changed();
    co_return;
  }
  if (answer) {
    self->probe_ = *answer;
    if (answer->quickConnect == true) self->quickConnect(client.server());
  } else {
    self->probe_.reset();
    self->problem_ = "No media server answered at " + client.server() + ". " + answer.error().userText();
  }
  self->probing_ = false;
  self->changed();
}

void SignInFlow::quickConnect(const std::string& server) {
  auto client = env_.accounts.client(server);
  cancelWaiting();
  waiting_ = async::spawn(env_.main.executor(), quickConnectTask(weak_from_this(), std::move(client), env_.clock));
}

async::Async<void> SignInFlow::quickConnectTask(std::weak_ptr<SignInFlow> weak, JellyfinClient client,
                                                platform::Clock& clock) {
  // Any failure but cancellation shows and unfolds the password form; the code stays shown.
  auto fail = [&weak](const std::string& description) {
    if (async::isCancelled()) return;
    if (auto self = weak.lock()) {
      self->problem_ = "Quick Connect failed: " + description;
      self->showPassword_ = true;
      self->changed();
    }
  };
  auto started = co_await client.quickConnectInitiate();
  if (!started) {
    fail(started.error().userText());
    co_return;
  }
  if (async::isCancelled()) co_return;
  if (auto self = weak.lock()) {
    self->code_ = started->code;
    self->changed();
  } else {
    co_return;
  }
  const std::string secret = started->secret;
  for (;;) {
    auto slept = co_await async::sleep(std::chrono::seconds(2), clock);
    if (!slept) co_return;  // cancelled
    auto state = co_await client.quickConnectState(secret);
    if (!state) {
      fail(state.error().userText());
      co_return;
    }
    if (state->authenticated == true) {
      auto session = co_await client.signInWithQuickConnectSecret(secret);
      if (!session) {
        fail(session.error().userText());
        co_return;
      }
      // A cancelled poll (a new probe, an edit, a password sign-in that finished first) stores nothing.
      if (async::isCancelled()) co_return;
      if (auto self = weak.lock()) self->finish(*session);
      co_return;
    }
    if (async::isCancelled() || weak.expired()) co_return;
  }
}

void SignInFlow::approveInBrowser() {
  if (!code_ || !probe_) return;
  if (env_.copyToPasteboard) env_.copyToPasteboard(*code_);
  copied_ = true;
  changed();
  // The probe's server is a normalised absolute address, so the page address always forms.
  if (env_.openURL) env_.openURL(probe_->server + "/web/#/quickconnect");
}

void SignInFlow::signIn() {
  if (!probe_) return;
  async::spawn(env_.main.executor(),
               passwordTask(weak_from_this(), env_.accounts.client(probe_->server), user_, password_));
}

async::Async<void> SignInFlow::passwordTask(std::weak_ptr<SignInFlow> weak, JellyfinClient client, std::string user,
                                            std::string password) {
  auto session = co_await client.signIn(user, password);
  auto self = weak.lock();
  if (!self) co_return;
  if (!session) {
    // A refused name or password is the user's to mend, and says so; any other failure keeps the
    // server's own words.
    const auto* status = session.error().status();
    self->problem_ = "Sign-in failed: " + (status && status->code == 401
                                               ? std::string("the server doesn't know that user name and password.")
                                               : session.error().userText());
    self->changed();
    co_return;
  }
  self->finish(*session);
}

void SignInFlow::finish(const JellyfinSession& session) {
  // Once per page: the first successful sign-in wins, so one account is stored and done runs once.
  if (finished_) return;
  finished_ = true;
  cancelWaiting();
  password_.clear();
  std::optional<std::string> serverName = probe_ ? probe_->name : std::nullopt;
  std::optional<std::string> userName = user_.empty() ? std::nullopt : std::optional<std::string>(user_);
  const JellyfinAccount account = env_.accounts.add(session, std::move(serverName), std::move(userName));
  changed();
  if (done_) done_(account);
}

}  // namespace tamsel::player::root
