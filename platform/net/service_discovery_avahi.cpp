#include "platform/net/service_discovery_avahi.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace tamsel::platform::net {

namespace {

NetError avahiError(std::string step, std::string concerning, int code) {
  return NetError{std::move(step), std::move(concerning), code, avahi_strerror(code)};
}

// Avahi keeps a list last entry first (adding prepends) and turns it around when it writes the record.
// Its parser is the inverse of that writer, so registered bytes reach the network in their order.
std::expected<AvahiStringList*, NetError> listOf(const TxtRecord& txt) {
  if (auto entries = txtEntries(txt); !entries) return std::unexpected(entries.error());
  if (txt.empty()) return nullptr;
  AvahiStringList* list = nullptr;
  if (avahi_string_list_parse(txt.data(), txt.size(), &list) < 0) {
    return std::unexpected(NetError{"txt record", "", EINVAL, "refused by Avahi"});
  }
  return list;
}

// A resolver's list has come through the daemon's D-Bus reply, which the client reads back by
// prepending: it holds the record first entry first, so it is read as it stands (its writer would
// turn it around). Checked on the wire: avahi-publish's arguments and our bytes go out in one order.
TxtRecord recordOf(AvahiStringList* list) {
  TxtRecord txt;
  for (AvahiStringList* entry = list; entry != nullptr; entry = avahi_string_list_get_next(entry)) {
    const std::size_t length = std::min<std::size_t>(avahi_string_list_get_size(entry), 255);
    txt.push_back(static_cast<std::uint8_t>(length));
    txt.insert(txt.end(), avahi_string_list_get_text(entry), avahi_string_list_get_text(entry) + length);
  }
  if (txt == TxtRecord{0}) txt.clear();  // DNS's form of an empty record: one empty entry
  return txt;
}

// True while this thread runs one of our Avahi callbacks, which hold the poll's lock already.
thread_local bool inAvahiCallback = false;

struct CallbackScope {
  CallbackScope() { inAvahiCallback = true; }
  ~CallbackScope() { inAvahiCallback = false; }
};

}  // namespace

// Shared by the discovery and everything it made, so that the poll outlives the last of them.
struct AvahiServiceDiscovery::Impl {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;  // under the poll's lock

  Impl() : poll(avahi_threaded_poll_new()) {
    if (poll != nullptr && avahi_threaded_poll_start(poll) < 0) {
      avahi_threaded_poll_free(poll);
      poll = nullptr;
    }
  }
  ~Impl() {
    if (poll == nullptr) return;
    avahi_threaded_poll_stop(poll);
    if (client != nullptr) avahi_client_free(client);
    avahi_threaded_poll_free(poll);
  }

  // The poll's lock, unless the calling thread is inside a callback that holds it.
  struct Lock {
    explicit Lock(const Impl& impl) : poll(inAvahiCallback ? nullptr : impl.poll) {
      if (poll != nullptr) avahi_threaded_poll_lock(poll);
    }
    ~Lock() {
      if (poll != nullptr) avahi_threaded_poll_unlock(poll);
    }
    AvahiThreadedPoll* poll;
  };

  // Connects when not connected yet; the error of the attempt otherwise. Under the lock.
  std::optional<int> connectLocked() {
    if (poll == nullptr) return AVAHI_ERR_NO_MEMORY;
    if (client != nullptr) {
      if (avahi_client_get_state(client) == AVAHI_CLIENT_FAILURE) return avahi_client_errno(client);
      return std::nullopt;
    }
    int error = 0;
    client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error);
    if (client == nullptr) return error;
    return std::nullopt;
  }
};

namespace {

class AvahiAdvertisement final : public ServiceAdvertisement {
 public:
  AvahiAdvertisement(std::shared_ptr<AvahiServiceDiscovery::Impl> impl, AvahiEntryGroup* group, ServiceRegistration current)
      : impl_(std::move(impl)), group_(group), current_(std::move(current)) {}
  ~AvahiAdvertisement() override {
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    avahi_entry_group_free(group_);  // withdraws the service
  }

  // A new TXT record under the same name and port is updated in place, as DNS-SD does; another
  // name or port withdraws the service and publishes it anew.
  std::expected<void, NetError> replace(const ServiceRegistration& registration) override {
    ServiceRegistration replaced = registration;
    replaced.type = current_.type;
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    if (replaced.name == current_.name && replaced.port == current_.port) {
      auto list = listOf(replaced.txt);
      if (!list) return std::unexpected(list.error());
      int result = avahi_entry_group_update_service_txt_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                               replaced.name.c_str(), replaced.type.c_str(), nullptr, *list);
      avahi_string_list_free(*list);
      if (result < 0) return std::unexpected(avahiError("avahi update", replaced.name, result));
    } else {
      avahi_entry_group_reset(group_);
      if (auto published = publish(group_, replaced); !published) return published;
    }
    current_ = std::move(replaced);
    return {};
  }

  // Adds the service to the (empty) group and commits it. Under the lock.
  static std::expected<void, NetError> publish(AvahiEntryGroup* group, const ServiceRegistration& registration) {
    auto list = listOf(registration.txt);
    if (!list) return std::unexpected(list.error());
    int result = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      registration.name.c_str(), registration.type.c_str(), nullptr, nullptr,
                                                      registration.port, *list);
    avahi_string_list_free(*list);
    if (result >= 0) result = avahi_entry_group_commit(group);
    if (result < 0) return std::unexpected(avahiError("avahi register", registration.name, result));
    return {};
  }

 private:
  std::shared_ptr<AvahiServiceDiscovery::Impl> impl_;
  AvahiEntryGroup* group_;
  ServiceRegistration current_;  // what is advertised now
};

// One browse: Avahi's browser, a resolver per service instance (interface and protocol) it reports,
// kept running so that a changed TXT record is reported too, and the set of services (one per name,
// however many instances carry it). Everything under the poll's lock.
class AvahiBrowser final : public ServiceBrowser {
 public:
  AvahiBrowser(std::shared_ptr<AvahiServiceDiscovery::Impl> impl, BrowseHandlers handlers)
      : impl_(std::move(impl)), handlers_(std::move(handlers)) {}

  ~AvahiBrowser() override {
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    for (auto& [key, instance] : instances_) avahi_service_resolver_free(instance.resolver);
    if (browser_ != nullptr) avahi_service_browser_free(browser_);
  }

  // Under the lock.
  void start(const std::string& type) {
    if (auto error = impl_->connectLocked()) return fail(avahiError("avahi browse", type, *error));
    browser_ = avahi_service_browser_new(impl_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                                         AvahiLookupFlags(0), &AvahiBrowser::onBrowse, this);
    if (browser_ == nullptr) return fail(avahiError("avahi browse", type, avahi_client_errno(impl_->client)));
    state(BrowseState::Kind::setup);
  }

 private:
  using InstanceKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;  // name, type, domain
  struct Instance {
    AvahiServiceResolver* resolver = nullptr;
    std::optional<TxtRecord> txt;  // once resolved
  };

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
    CallbackScope scope;
    auto* self = static_cast<AvahiBrowser*>(context);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        InstanceKey key{interface, protocol, name, type, domain};
        if (self->instances_.contains(key)) break;
        auto* resolver = avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                                                    domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiBrowser::onResolve, self);
        if (resolver != nullptr) self->instances_.emplace(std::move(key), Instance{resolver, std::nullopt});
        break;
      }
      case AVAHI_BROWSER_REMOVE: {
        auto found = self->instances_.find(InstanceKey{interface, protocol, name, type, domain});
        if (found == self->instances_.end()) break;
        avahi_service_resolver_free(found->second.resolver);
        self->instances_.erase(found);
        self->report();
        break;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW: self->state(BrowseState::Kind::ready); break;
      case AVAHI_BROWSER_FAILURE:
        self->fail(avahiError("avahi browse", type != nullptr ? type : "", avahi_client_errno(avahi_service_browser_get_client(browser))));
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
    }
  }

  static void onResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiResolverEvent event,
                        const char* name, const char* type, const char* domain, const char*, const AvahiAddress*, uint16_t,
                        AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    CallbackScope scope;
    auto* self = static_cast<AvahiBrowser*>(context);
    if (event != AVAHI_RESOLVER_FOUND) return;  // a failed resolution leaves the service unlisted
    auto found = self->instances_.find(InstanceKey{interface, protocol, name, type, domain});
    if (found == self->instances_.end()) return;
    found->second.txt = recordOf(txt);
    self->report();
  }

  // Tells the handler the set when it differs from the one it was told last.
  void report() {
    std::map<std::tuple<std::string, std::string, std::string>, ServiceRecord> byName;
    for (const auto& [key, instance] : instances_) {
      const auto& [interface, protocol, name, type, domain] = key;
      if (instance.txt) byName.try_emplace({name, type, domain}, ServiceRecord{name, type, domain, *instance.txt});
    }
    std::vector<ServiceRecord> services;
    for (auto& [key, record] : byName) services.push_back(std::move(record));
    if (services == reported_) return;
    reported_ = services;
    if (handlers_.onResults) handlers_.onResults(services);
  }
  void state(BrowseState::Kind kind) {
    if (handlers_.onState) handlers_.onState(BrowseState{kind, std::nullopt});
  }
  void fail(const NetError& error) {
    if (handlers_.onState) handlers_.onState(BrowseState{BrowseState::Kind::failed, error});
  }

  std::shared_ptr<AvahiServiceDiscovery::Impl> impl_;
  const BrowseHandlers handlers_;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<InstanceKey, Instance> instances_;
  std::vector<ServiceRecord> reported_;
};

}  // namespace

AvahiServiceDiscovery::AvahiServiceDiscovery() : impl_(std::make_shared<Impl>()) {}
AvahiServiceDiscovery::~AvahiServiceDiscovery() = default;

std::expected<std::unique_ptr<ServiceAdvertisement>, NetError> AvahiServiceDiscovery::advertise(const ServiceRegistration& registration) {
  if (auto entries = txtEntries(registration.txt); !entries) return std::unexpected(entries.error());
  Impl::Lock lock(*impl_);
  if (auto error = impl_->connectLocked()) return std::unexpected(avahiError("avahi register", registration.name, *error));
  AvahiEntryGroup* group = avahi_entry_group_new(impl_->client, [](AvahiEntryGroup*, AvahiEntryGroupState, void*) {}, nullptr);
  if (group == nullptr) return std::unexpected(avahiError("avahi register", registration.name, avahi_client_errno(impl_->client)));
  if (auto published = AvahiAdvertisement::publish(group, registration); !published) {
    avahi_entry_group_free(group);
    return std::unexpected(published.error());
  }
  return std::make_unique<AvahiAdvertisement>(impl_, group, registration);
}

std::unique_ptr<ServiceBrowser> AvahiServiceDiscovery::browse(const std::string& type, BrowseHandlers handlers) {
  auto browser = std::make_unique<AvahiBrowser>(impl_, std::move(handlers));
  Impl::Lock lock(*impl_);
  browser->start(type);
  return browser;
}

}  // namespace tamsel::platform::net
