#pragma once
// TranslationAdapterStore: keeps the downloadable translation adapters of a catalogue in a folder, one
// folder per entry (<root>/<id>/adapter.safetensors and the marker <root>/<id>/.verified holding the
// entry's digest once size and digest were checked), downloads a file that is missing or damaged from
// the catalogue's own address (https on the model registry's host only), loads it as a decoder
// adapter, keeps loaded adapters for its life and routes them to language pairs.
//
// Shared by its callers; operations are asynchronous and may run at once. `loaded` is guarded by the
// lock, which is never held while verifying, downloading or loading; concurrent first requests for
// one entry are not coalesced (the later one to finish fills the cache).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/captions/translation_records.h"
#include "engine/decoder/decoder_adapter.h"
#include "engine/packs/registry/pack_registry.h"
#include "platform/async/async.h"

namespace tamsel::engine {

struct TranslationAdapterError {
  enum class Kind { unavailable, mismatch };
  Kind kind;
  std::string id;
  std::string detail;  // unavailable: the file's path; mismatch: why
  // "translation adapter <id> is not published yet and no verified copy is at <path>" or
  // "translation adapter <id>: <why>"
  std::string description() const;
};
using TranslationAdapterFailure = std::variant<TranslationAdapterError, MLXPackStore::Error, DecoderAdapterError>;
std::string description(const TranslationAdapterFailure& failure);

namespace TranslationAdapterCatalog {
// The built-in catalogue: French → English and Polish → English. No adapter is published yet: the
// entries carry their sizes and paths but no address and no digest, so neither can be fetched.
const std::vector<TranslationAdapterEntry>& entries();
// The entries of `catalog` for a target (and a source, when given), in order; none while the model
// registry's lab channel is off.
std::vector<TranslationAdapterEntry> entries(const std::optional<CaptionLanguage>& source,
                                             const CaptionLanguage& target,
                                             const std::vector<TranslationAdapterEntry>& catalog = entries());
// The download path of an entry on the model host.
std::string path(const std::string& id);
}  // namespace TranslationAdapterCatalog

class TranslationAdapterStore {
 public:
  using Log = std::function<void(const std::string&)>;
  // Nothing is read or created on disk until an adapter is asked for. `network` (may be null: nothing
  // can be downloaded) must outlive the store; `log` gets lines "TRANSLATION-ADAPTERS: …" (may be unset).
  TranslationAdapterStore(std::filesystem::path root, std::vector<TranslationAdapterEntry> catalog,
                          MLXPackStore::Network* network, Log log = {});

  const std::filesystem::path& root() const { return root_; }
  const std::vector<TranslationAdapterEntry>& catalog() const { return catalog_; }
  std::filesystem::path file(const TranslationAdapterEntry& entry) const;

  // A complete, verified adapter file for the entry, downloaded when missing or damaged.
  platform::async::Async<std::expected<std::filesystem::path, TranslationAdapterFailure>> ensure(
      TranslationAdapterEntry entry);
  // The entry with its loaded adapter (28 decoder layers, bfloat16), from memory after the first time.
  platform::async::Async<std::expected<RoutedAdapter, TranslationAdapterFailure>> adapter(
      TranslationAdapterEntry entry);
  // The adapters serving the source and each target, grouped by target in order; an entry that cannot
  // be made available is logged and left out.
  platform::async::Async<std::vector<RoutedAdapter>> adapters(std::optional<CaptionLanguage> source,
                                                              std::vector<CaptionLanguage> targets);

 private:
  void log(const std::string& line) const;

  const std::filesystem::path root_;
  const std::vector<TranslationAdapterEntry> catalog_;
  MLXPackStore::Network* network_;
  const Log log_;
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<const DecoderAdapter>> loaded_;  // by entry id; guarded by lock_
};

}  // namespace tamsel::engine
