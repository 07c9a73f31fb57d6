#include "link/transport/link_bonjour.h"

#include <charconv>
#include <future>

#include "protocol/wire/handshake.h"

namespace tamsel::link {

namespace TamselLinkBonjour {

namespace {

constexpr std::array<const char*, 4> addressKeys{"a0", "a1", "a2", "a3"};

}  // namespace

Txt txt(const EndpointID& id, const std::vector<std::string>& addrs) {
  Txt record{{"id", id.hex()}, {"v", std::to_string(protocol::ProtocolVersion::current().rawValue)}};
  for (std::size_t i = 0; i < addrs.size() && i < addressKeys.size(); ++i) record[addressKeys[i]] = addrs[i];
  return record;
}

platform::net::TxtRecord encode(const Txt& txt) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : txt) entries.push_back(key + "=" + value);
  return platform::net::txtRecord(entries);
}

std::optional<Txt> decode(const platform::net::TxtRecord& record) {
  const auto entries = platform::net::txtEntries(record);
  if (!entries) return std::nullopt;
  Txt txt;
  for (const std::string& entry : *entries) {
    const auto equals = entry.find('=');
    txt.emplace(entry.substr(0, equals), equals == std::string::npos ? std::string() : entry.substr(equals + 1));
  }
  return txt;
}

std::optional<Advertised> parse(const Txt& txt) {
  const auto id = txt.find("id");
  if (id == txt.end()) return std::nullopt;
  auto endpoint = EndpointID::fromHex(id->second);
  if (!endpoint) return std::nullopt;
  Advertised advertised{std::move(*endpoint), {}};
  for (const char* key : addressKeys) {
    if (const auto addr = txt.find(key); addr != txt.end()) advertised.addrs.push_back(addr->second);
  }
  return advertised;
}

std::uint16_t port(const std::vector<std::string>& addrs) {
  if (addrs.empty()) return 0;
  std::string_view last;
  std::string_view rest = addrs.front();
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (const auto piece = rest.substr(0, colon); !piece.empty()) last = piece;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), value);
  return error == std::errc() && end == last.data() + last.size() && !last.empty() ? value : 0;
}

}  // namespace TamselLinkBonjour

namespace {

std::string joinedAddrs(const std::vector<std::string>& addrs) {
  std::string text;
  for (const auto& addr : addrs) text += (text.empty() ? "" : ",") + addr;
  return text;
}

}  // namespace

// Advertiser.

struct TamselLinkAdvertiser::State {
  std::shared_ptr<platform::net::ServiceDiscovery> discovery;
  LinkLog log;
  std::unique_ptr<platform::net::ServiceAdvertisement> service;  // touched only on the queue
};

TamselLinkAdvertiser::TamselLinkAdvertiser(std::shared_ptr<platform::net::ServiceDiscovery> discovery, LinkLog log)
    : state_(std::make_shared<State>(State{std::move(discovery), std::move(log), nullptr})) {}

TamselLinkAdvertiser::~TamselLinkAdvertiser() {
  flush();
  state_->service.reset();
}

void TamselLinkAdvertiser::advertise(std::string name, EndpointID id, std::vector<std::string> addrs) {
  queue_.async([state = state_, name = std::move(name), id = std::move(id), addrs = std::move(addrs)] {
    state->service.reset();
    const platform::net::ServiceRegistration registration{name, std::string(TamselLinkBonjour::serviceType),
                                                          TamselLinkBonjour::port(addrs),
                                                          TamselLinkBonjour::encode(TamselLinkBonjour::txt(id, addrs))};
    auto service = state->discovery->advertise(registration);
    if (!service) {
      state->log("DISCOVER bonjour advertise failed err=" + std::to_string(service.error().code));
      return;
    }
    state->service = std::move(*service);
    state->log("DISCOVER bonjour advertising name=" + name + " id=" + id.shortText() + " addrs=" + joinedAddrs(addrs));
  });
}

void TamselLinkAdvertiser::stop() {
  queue_.async([state = state_] { state->service.reset(); });
}

void TamselLinkAdvertiser::flush() {
  std::promise<void> done;
  queue_.async([&done] { done.set_value(); });
  done.get_future().wait();
}

// Browser.

struct TamselLinkBrowser::State {
  LinkLog log;
  std::function<std::chrono::system_clock::time_point()> now;
  std::mutex runLock;        // serialises start and stop; taken before `lock`
  mutable std::mutex lock;  // guards browser and found; not held while a browse starts or stops
  std::unique_ptr<platform::net::ServiceBrowser> browser;
  std::unordered_map<EndpointID, Found> found;

  void update(const std::vector<platform::net::ServiceRecord>& results) {
    std::unordered_map<EndpointID, Found> fresh;
    for (const auto& result : results) {
      const auto txt = TamselLinkBonjour::decode(result.txt);
      auto advertised = txt ? TamselLinkBonjour::parse(*txt) : std::nullopt;
      if (!advertised) continue;
      fresh.insert_or_assign(advertised->id, Found{result.name.empty() ? "Computer" : result.name, std::move(advertised->addrs), now()});
    }
    std::unordered_map<EndpointID, Found> previous;
    {
      std::lock_guard guard(lock);
      previous = std::exchange(found, fresh);
    }
    for (const auto& [id, entry] : fresh) {
      const auto before = previous.find(id);
      if (before == previous.end() || before->second.addrs != entry.addrs) {
        log("DISCOVER bonjour found name=" + entry.name + " id=" + id.shortText() + " addrs=" + joinedAddrs(entry.addrs));
      }
    }
    for (const auto& [id, entry] : previous) {
      if (!fresh.contains(id)) log("DISCOVER bonjour lost id=" + id.shortText());
    }
  }
};

TamselLinkBrowser::TamselLinkBrowser(std::shared_ptr<platform::net::ServiceDiscovery> discovery, LinkLog log,
                                     std::function<std::chrono::system_clock::time_point()> now)
    : discovery_(std::move(discovery)), state_(std::make_shared<State>()) {
  state_->log = std::move(log);
  state_->now = std::move(now);
}

TamselLinkBrowser::~TamselLinkBrowser() { stop(); }

void TamselLinkBrowser::start() {
  std::lock_guard running(state_->runLock);
  {
    std::lock_guard guard(state_->lock);
    if (state_->browser) return;
  }
  std::weak_ptr<State> weak = state_;
  platform::net::BrowseHandlers handlers{
      [weak](const platform::net::BrowseState& state) {
        if (auto self = weak.lock()) self->log("DISCOVER bonjour browser " + state.text());
      },
      [weak](const std::vector<platform::net::ServiceRecord>& results) {
        if (auto self = weak.lock()) self->update(results);
      }};
  // The first results may arrive before browse returns, on this thread: `lock` is free for them.
  auto browser = discovery_->browse(std::string(TamselLinkBonjour::serviceType), std::move(handlers));
  std::lock_guard guard(state_->lock);
  state_->browser = std::move(browser);
}

void TamselLinkBrowser::stop() {
  std::lock_guard running(state_->runLock);
  std::unique_ptr<platform::net::ServiceBrowser> browser;
  {
    std::lock_guard guard(state_->lock);
    browser = std::move(state_->browser);
  }
  browser.reset();  // outside `lock`: a handler that is running may still take it
}

std::optional<TamselLinkBrowser::Found> TamselLinkBrowser::lookup(const EndpointID& id) const {
  std::lock_guard guard(state_->lock);
  const auto found = state_->found.find(id);
  if (found == state_->found.end()) return std::nullopt;
  return found->second;
}

std::unordered_map<EndpointID, TamselLinkBrowser::Found> TamselLinkBrowser::all() const {
  std::lock_guard guard(state_->lock);
  return state_->found;
}

}  // namespace tamsel::link
