#pragma once
// MacLinkSettingsView: the settings page content that shows which of the user's phones and tablets
// can reach this machine over the link, which are connected or dictating now, and what went wrong
// last. It keeps no state of its own: it is rebuilt from the link service's observed state after
// every change.
#include <QWidget>
#include <cstdint>
#include <memory>

#include "link/service/link_service.h"

class QVBoxLayout;

namespace tamsel::app::link_views {

class MacLinkSettingsView : public QWidget {
 public:
  // Follows the service until the view goes.
  explicit MacLinkSettingsView(std::shared_ptr<link::MacLinkService> service, QWidget* parent = nullptr);
  // Shows one state and follows nothing (tests, and a build without a service).
  explicit MacLinkSettingsView(const link::LinkState& state, QWidget* parent = nullptr);
  ~MacLinkSettingsView() override;

  void present(const link::LinkState& state);

  // The row icon's symbol for a directory entry.
  static const char* symbolFor(const link::LinkState& state, const link::EndpointID& id);

 private:
  void build();
  QVBoxLayout* layout_ = nullptr;
  std::shared_ptr<link::MacLinkService> service_;
  std::uint64_t observation_ = 0;
};

}  // namespace tamsel::app::link_views
