#include "platform/net/service_discovery_avahi.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>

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

// The record's bytes as Avahi's list. Avahi keeps its lists in reverse (adding prepends) and turns
// them around when it writes the record; its own parser is the inverse of that writer, so the
// bytes reach the network in the order given.
std::expected<AvahiStringList*, NetError> listOf(const TxtRecord& txt) {
  if (auto entries = txtEntries(txt); !entries) return std::unexpected(entries.error());
  if (txt.empty()) return nullptr;
  AvahiStringList* list = nullptr;
  if (avahi_string_list_parse(txt.data(), txt.size(), &list) < 0) {
    return std::unexpected(NetError{"txt record", "", EINVAL, "refused by Avahi"});
  }
  return list;
}

TxtRecord recordOf(AvahiStringList* list) {
  TxtRecord txt(avahi_string_list_serialize(list, nullptr, 0));
  txt.resize(avahi_string_list_serialize(list, txt.data(), txt.size()));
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
  AvahiAdvertisement(std::shared_ptr<AvahiServiceDiscovery::Impl> impl, AvahiEntryGroup* group, std::string type)
      : impl_(std::move(impl)), group_(group), type_(std::move(type)) {}
  ~AvahiAdvertisement() override {
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    avahi_entry_group_free(group_);  // withdraws the service
  }

  std::expected<void, NetError> replace(const ServiceRegistration& registration) override {
    ServiceRegistration replaced = registration;
    replaced.type = type_;
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    avahi_entry_group_reset(group_);
    return publish(group_, replaced);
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
  const std::string type_;
};

// One browse: Avahi's browser, a resolver per service instance it reports, and the set of services
// (one per name, however many interfaces and protocols carry it). Everything under the poll's lock.
class AvahiBrowser final : public ServiceBrowser {
 public:
  AvahiBrowser(std::shared_ptr<AvahiServiceDiscovery::Impl> impl, BrowseHandlers handlers)
      : impl_(std::move(impl)), handlers_(std::move(handlers)) {}

  ~AvahiBrowser() override {
    AvahiServiceDiscovery::Impl::Lock lock(*impl_);
    for (auto* resolver : resolvers_) avahi_service_resolver_free(resolver);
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
  struct Instance {
    int count = 0;  // interfaces and protocols on which it is seen
    ServiceRecord record;
  };

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
    CallbackScope scope;
    auto* self = static_cast<AvahiBrowser*>(context);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        if (auto* resolver = avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                                                        domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiBrowser::onResolve, self)) {
          self->resolvers_.insert(resolver);
        }
        break;
      case AVAHI_BROWSER_REMOVE: {
        auto found = self->services_.find(keyOf(name, type, domain));
        if (found != self->services_.end() && --found->second.count <= 0) {
          self->services_.erase(found);
          self->report();
        }
        break;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW: self->state(BrowseState::Kind::ready); break;
      case AVAHI_BROWSER_FAILURE:
        self->fail(avahiError("avahi browse", type != nullptr ? type : "", avahi_client_errno(avahi_service_browser_get_client(browser))));
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
    }
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                        AvahiLookupResultFlags, void* context) {
    CallbackScope scope;
    auto* self = static_cast<AvahiBrowser*>(context);
    if (event == AVAHI_RESOLVER_FOUND) {
      auto& instance = self->services_[keyOf(name, type, domain)];
      instance.count++;
      ServiceRecord record{name, type, domain, recordOf(txt)};
      if (instance.count == 1 || !(instance.record == record)) {
        instance.record = std::move(record);
        self->report();
      }
    }
    self->resolvers_.erase(resolver);
    avahi_service_resolver_free(resolver);
  }

  static std::string keyOf(const char* name, const char* type, const char* domain) {
    return std::string(name) + '\0' + type + '\0' + domain;
  }

  void report() {
    if (!handlers_.onResults) return;
    std::vector<ServiceRecord> services;
    for (const auto& [key, instance] : services_) services.push_back(instance.record);
    handlers_.onResults(services);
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
  std::set<AvahiServiceResolver*> resolvers_;
  std::map<std::string, Instance> services_;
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
  return std::make_unique<AvahiAdvertisement>(impl_, group, registration.type);
}

std::unique_ptr<ServiceBrowser> AvahiServiceDiscovery::browse(const std::string& type, BrowseHandlers handlers) {
  auto browser = std::make_unique<AvahiBrowser>(impl_, std::move(handlers));
  Impl::Lock lock(*impl_);
  browser->start(type);
  return browser;
}

}  // namespace tamsel::platform::net
