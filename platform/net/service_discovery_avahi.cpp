#include "platform/net/service_discovery_avahi.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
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

// One entry group holding one service. Like DNS-SD's registration, a name that another host holds
// already is replaced by Avahi's alternative ("Studio #2"), and the service published under it.
class AvahiAdvertisement final : public ServiceAdvertisement {
 public:
  AvahiAdvertisement(std::shared_ptr<AvahiServiceDiscovery::Impl> impl, ServiceRegistration registration)
      : impl_(std::move(impl)), asked_(registration), current_(std::move(registration)) {}
  ~AvahiAdvertisement() override {
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    if (group_ != nullptr) avahi_entry_group_free(group_);  // withdraws the service
  }

  // Makes the group and publishes the service. Under the lock, connected.
  std::expected<void, NetError> open() {
    group_ = avahi_entry_group_new(impl_->client, &AvahiAdvertisement::onGroup, this);
    if (group_ == nullptr) return std::unexpected(avahiError("avahi register", current_.name, avahi_client_errno(impl_->client)));
    return publish();
  }

  // A new TXT record under the same name and port is updated in place, as DNS-SD does; another
  // name or port withdraws the service and publishes it anew.
  std::expected<void, NetError> replace(const ServiceRegistration& registration) override {
    ServiceRegistration asked = registration;
    asked.type = asked_.type;
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    if (asked.name == asked_.name && asked.port == asked_.port) {
      auto list = listOf(asked.txt);
      if (!list) return std::unexpected(list.error());
      int result = avahi_entry_group_update_service_txt_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                               current_.name.c_str(), current_.type.c_str(), nullptr, *list);
      avahi_string_list_free(*list);
      if (result < 0) return std::unexpected(avahiError("avahi update", current_.name, result));
      current_.txt = asked.txt;
    } else {
      avahi_entry_group_reset(group_);
      current_ = asked;
      if (auto published = publish(); !published) return published;
    }
    asked_ = std::move(asked);
    return {};
  }

 private:
  // Another host's service of the same name, found while probing.
  static void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* context) {
    CallbackScope scope;
    auto* self = static_cast<AvahiAdvertisement*>(context);
    if (state != AVAHI_ENTRY_GROUP_COLLISION || self->group_ == nullptr) return;
    self->rename();
    avahi_entry_group_reset(self->group_);
    (void)self->publish();  // a failure here leaves the service unpublished, as a failed registration does
  }

  void rename() {
    char* alternative = avahi_alternative_service_name(current_.name.c_str());
    current_.name = alternative;
    avahi_free(alternative);
  }

  // Adds the service to the (empty) group and commits it; a name this daemon has published already
  // (a local collision, refused at once) is renamed, a bounded number of times. Under the lock.
  std::expected<void, NetError> publish() {
    auto list = listOf(current_.txt);
    if (!list) return std::unexpected(list.error());
    int result = AVAHI_ERR_COLLISION;
    for (int attempt = 0; attempt < 32 && result == AVAHI_ERR_COLLISION; ++attempt) {
      if (attempt > 0) rename();
      result = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                    current_.name.c_str(), current_.type.c_str(), nullptr, nullptr,
                                                    current_.port, *list);
    }
    avahi_string_list_free(*list);
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) return std::unexpected(avahiError("avahi register", current_.name, result));
    return {};
  }

  std::shared_ptr<AvahiServiceDiscovery::Impl> impl_;
  AvahiEntryGroup* group_ = nullptr;
  ServiceRegistration asked_;    // as the caller gave it
  ServiceRegistration current_;  // as it is published (another name after a collision)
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
  auto advertisement = std::make_unique<AvahiAdvertisement>(impl_, registration);
  std::optional<NetError> failure;
  {
    Impl::Lock lock(*impl_);
    if (auto error = impl_->connectLocked()) {
      failure = avahiError("avahi register", registration.name, *error);
    } else if (auto opened = advertisement->open(); !opened) {
      failure = opened.error();
    }
  }
  // Dropped outside the lock, which its destructor takes.
  if (failure) return std::unexpected(*failure);
  return advertisement;
}

std::unique_ptr<ServiceBrowser> AvahiServiceDiscovery::browse(const std::string& type, BrowseHandlers handlers) {
  auto browser = std::make_unique<AvahiBrowser>(impl_, std::move(handlers));
  Impl::Lock lock(*impl_);
  browser->start(type);
  return browser;
}

}  // namespace tamsel::platform::net
