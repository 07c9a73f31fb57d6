#include "player/captions/caption_pack_setting.h"

#include <memory>
#include <mutex>

namespace tamsel::player::CaptionPackSetting {
namespace {

struct Hook {
  std::mutex lock;
  std::shared_ptr<const std::function<void()>> onChange;
};
Hook& hook() {
  static Hook* made = new Hook();
  return *made;
}

}  // namespace

std::optional<std::string> value(const platform::UserDefaults& defaults) { return defaults.stringForKey(key); }

void setValue(platform::UserDefaults& defaults, std::optional<std::string> identifier) {
  if (identifier)
    (void)defaults.set(platform::DefaultsValue(std::move(*identifier)), key);
  else
    defaults.removeObject(key);
  std::shared_ptr<const std::function<void()>> onChange;
  {
    const std::scoped_lock hold(hook().lock);
    onChange = hook().onChange;
  }
  if (onChange && *onChange) (*onChange)();
}

void setOnChange(std::function<void()> onChange) {
  auto held = std::make_shared<const std::function<void()>>(std::move(onChange));
  const std::scoped_lock hold(hook().lock);
  hook().onChange = std::move(held);
}

std::vector<engine::MLXPackStore::Pack> speechPacks(std::vector<engine::MLXPackStore::Pack> packs) {
  std::erase_if(packs, [](const engine::MLXPackStore::Pack& pack) { return pack.runtime != "mlx"; });
  return packs;
}

platform::async::Async<std::vector<engine::MLXPackStore::Pack>> choices(engine::MLXPackStore::Network& network) {
  auto fetching = engine::MLXPackStore::registryPacks(network);
  auto packs = co_await std::move(fetching);
  if (!packs) co_return std::vector<engine::MLXPackStore::Pack>{};
  co_return speechPacks(std::move(*packs));
}

}  // namespace tamsel::player::CaptionPackSetting
