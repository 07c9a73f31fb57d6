#include "link/service/link_roads.h"

#include "link/server/link_listener.h"

namespace tamsel::link {

namespace {

class LibraryListening final : public LinkListening {
 public:
  explicit LibraryListening(std::unique_ptr<TamselLinkListener> listener) : listener_(std::move(listener)) {}
  void stop() override { listener_->stop(); }

 private:
  std::unique_ptr<TamselLinkListener> listener_;
};

class LibraryNode final : public LinkNode {
 public:
  explicit LibraryNode(std::shared_ptr<TamselLinkNode> node) : node_(std::move(node)) {}
  const EndpointID& id() const override { return node_->id(); }
  std::optional<std::string> homeRelay() const override { return node_->homeRelay(); }
  std::string ticket(std::chrono::nanoseconds wait) override { return node_->ticket(wait); }
  void setAllowlist(const std::vector<EndpointID>& ids) override { node_->setAllowlist(ids); }
  std::unique_ptr<LinkListening> listen(std::shared_ptr<ProtocolServer> server) override {
    auto listener = std::make_unique<TamselLinkListener>(node_, std::move(server));
    listener->start();
    return std::make_unique<LibraryListening>(std::move(listener));
  }

 private:
  std::shared_ptr<TamselLinkNode> node_;
};

}  // namespace

LinkRoads libraryRoads(MacLinkRoadsSetup setup) {
  auto directory = std::make_shared<TamselLinkDirectory>(setup.cloud);
  auto advertiser = std::make_shared<TamselLinkAdvertiser>(setup.discovery, setup.log);
  return {
      .phones = [directory]() -> std::expected<std::vector<TamselLinkDirectory::Entry>, std::string> {
        auto entries = directory->entries(TamselLinkDirectory::Role::phone);
        if (!entries) return std::unexpected(entries.error().description());
        return *entries;
      },
      .publish = [directory](const EndpointID& id, const std::string& name,
                             const std::string& ticket) -> std::expected<void, std::string> {
        auto published = directory->publish(TamselLinkDirectory::Role::mac, id, name, ticket);
        if (!published) return std::unexpected(published.error().description());
        return {};
      },
      .loadSecret = [keychain = setup.keychain]() -> std::expected<TamselLinkIdentity::Secret, std::string> {
        auto* store = keychain();
        if (!store) return std::unexpected(std::string("keyring error: no keyring on this computer"));
        auto secret = TamselLinkIdentity::loadOrCreateSecret(*store);
        if (!secret) return std::unexpected(secret.error().description());
        return *secret;
      },
      .bind = [](const TamselLinkIdentity::Secret& secret,
                 const std::optional<std::string>& relay) -> std::expected<std::shared_ptr<LinkNode>, std::string> {
        auto node = TamselLinkNode::bind(secret, TamselLinkBindOptions::of({TamselLinkBindOptions::accept}),
                                         TamselLinkNode::macPort, relay);
        if (!node) return std::unexpected(node.error().description());
        return std::make_shared<LibraryNode>(std::shared_ptr<TamselLinkNode>(std::move(*node)));
      },
      .advertise = [advertiser](const std::string& name, const EndpointID& id, const std::vector<std::string>& addrs) {
        advertiser->advertise(name, id, addrs);
      },
      .stopAdvertising = [advertiser] { advertiser->stop(); },
      .installLinkLog = [](TamselLinkLog::Sink sink) { TamselLinkLog::install(3, std::move(sink)); },
  };
}

}  // namespace tamsel::link
