#include "engine/captions/translation_adapter_store.h"

#include <algorithm>
#include <system_error>

#include "engine/packs/install/whole_download.h"
#include "platform/base/file.h"
#include "platform/base/private_files.h"

namespace tamsel::engine {

namespace {

constexpr int64_t kAdapterLayers = 28;
constexpr std::string_view kFileName = "adapter.safetensors";

// An id names one folder under the root: not empty, not "." or "..", no separator.
bool plainName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// Only a real digest may vouch through the marker: 64 lowercase hexadecimal digits.
bool realDigest(const std::string& sha256) {
  return sha256.size() == 64 && std::all_of(sha256.begin(), sha256.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<int64_t> sizeOf(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<int64_t>(size);
}

TranslationAdapterError mismatch(const std::string& id, std::string why) {
  return {TranslationAdapterError::Kind::mismatch, id, std::move(why)};
}

}  // namespace

std::string TranslationAdapterError::description() const {
  if (kind == Kind::unavailable)
    return "translation adapter " + id + " is not published yet and no verified copy is at " + detail;
  return "translation adapter " + id + ": " + detail;
}

std::string description(const TranslationAdapterFailure& failure) {
  return std::visit(
      [](const auto& error) -> std::string {
        using E = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<E, TranslationAdapterError>)
          return error.description();
        else if constexpr (std::is_same_v<E, MLXPackStore::Error>)
          return MLXPackStore::description(error);
        else
          return engine::description(error);
      },
      failure);
}

namespace TranslationAdapterCatalog {

std::string path(const std::string& id) { return "/experimental/translation/" + id + "/adapter.safetensors"; }

const std::vector<TranslationAdapterEntry>& entries() {
  static const std::vector<TranslationAdapterEntry> catalog{
      {"fr-en-133-step1600", {"French"}, {"English"}, 69768712, "", std::nullopt, "experimental subtitle trial"},
      {"pl-en-112-step20", {"Polish"}, {"English"}, 69768712, "", std::nullopt, "experimental subtitle trial"},
  };
  return catalog;
}

std::vector<TranslationAdapterEntry> entries(const std::optional<CaptionLanguage>& source,
                                             const CaptionLanguage& target,
                                             const std::vector<TranslationAdapterEntry>& catalog) {
  std::vector<TranslationAdapterEntry> out;
  if (!MLXPackStore::includeLabChannel()) return out;
  for (const TranslationAdapterEntry& entry : catalog)
    if (entry.target.name == target.name && (!source || entry.source.name == source->name)) out.push_back(entry);
  return out;
}

}  // namespace TranslationAdapterCatalog

TranslationAdapterStore::TranslationAdapterStore(std::filesystem::path root,
                                                 std::vector<TranslationAdapterEntry> catalog,
                                                 MLXPackStore::Network* network, Log log)
    : root_(std::move(root)), catalog_(std::move(catalog)), network_(network), log_(std::move(log)) {}

void TranslationAdapterStore::log(const std::string& line) const {
  if (log_) log_("TRANSLATION-ADAPTERS: " + line);
}

std::filesystem::path TranslationAdapterStore::file(const TranslationAdapterEntry& entry) const {
  return root_ / entry.id / kFileName;
}

platform::async::Async<std::expected<std::filesystem::path, TranslationAdapterFailure>> TranslationAdapterStore::ensure(
    TranslationAdapterEntry entry) {
  using Result = std::expected<std::filesystem::path, TranslationAdapterFailure>;
  const std::filesystem::path folder = root_ / entry.id, file = folder / kFileName, marker = folder / ".verified";
  const auto unavailable = [&] {
    return Result(
        std::unexpected(TranslationAdapterError{TranslationAdapterError::Kind::unavailable, entry.id, file.string()}));
  };
  if (!plainName(entry.id)) co_return unavailable();  // never a folder outside the root

  if (sizeOf(file) == entry.sizeBytes) {
    if (realDigest(entry.sha256)) {
      auto text = platform::readFileText(marker, platform::file_limits::small);
      if (text && *text == entry.sha256) co_return file;
    }
    auto digest = MLXPackStore::sha256(file);
    if (!digest) co_return std::unexpected(digest.error());
    if (*digest == entry.sha256) {
      if (auto written = platform::writeFileAtomically(marker, entry.sha256); !written)
        co_return std::unexpected(MLXPackStore::Error(written.error()));
      co_return file;
    }
    log(entry.id + ": SHA-256 mismatch at " + file.string());
  }
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
  if (!entry.url || !network_) co_return unavailable();
  auto address = MLXPackStore::pinned(*entry.url, kFileName);
  if (!address) co_return std::unexpected(address.error());
  if (auto made = platform::makePrivateFolder(folder); !made) co_return std::unexpected(MLXPackStore::Error(made.error()));
  auto downloaded = co_await MLXPackStore::download(*network_, *address, entry.sizeBytes, file, [](int64_t) {});
  if (!downloaded) co_return std::unexpected(downloaded.error());
  const int64_t size = sizeOf(file).value_or(-1);
  if (size != entry.sizeBytes)
    co_return std::unexpected(mismatch(
        entry.id, "downloaded " + std::to_string(size) + " bytes, expected " + std::to_string(entry.sizeBytes)));
  auto digest = MLXPackStore::sha256(file);
  if (!digest) co_return std::unexpected(digest.error());
  if (*digest != entry.sha256) {
    std::filesystem::remove(file, ignored);
    co_return std::unexpected(mismatch(entry.id, "SHA-256 mismatch after download"));
  }
  if (auto written = platform::writeFileAtomically(marker, entry.sha256); !written)
    co_return std::unexpected(MLXPackStore::Error(written.error()));
  co_return file;
}

platform::async::Async<std::expected<RoutedAdapter, TranslationAdapterFailure>> TranslationAdapterStore::adapter(
    TranslationAdapterEntry entry) {
  {
    std::lock_guard hold(lock_);
    if (auto found = loaded_.find(entry.id); found != loaded_.end()) co_return RoutedAdapter{entry, found->second};
  }
  auto file = co_await ensure(entry);
  if (!file) co_return std::unexpected(file.error());
  auto adapter = DecoderAdapter::load(*file, kAdapterLayers, mx::bfloat16);
  if (!adapter) co_return std::unexpected(adapter.error());
  {
    std::lock_guard hold(lock_);
    loaded_[entry.id] = *adapter;
  }
  log(entry.id + " loaded (" + std::to_string((*adapter)->residentBytes() / 1048576) + " MB)");
  co_return RoutedAdapter{entry, *adapter};
}

platform::async::Async<std::vector<RoutedAdapter>> TranslationAdapterStore::adapters(
    std::optional<CaptionLanguage> source, std::vector<CaptionLanguage> targets) {
  std::vector<RoutedAdapter> routed;
  for (const CaptionLanguage& target : targets)
    for (const TranslationAdapterEntry& entry : TranslationAdapterCatalog::entries(source, target, catalog_)) {
      auto got = co_await adapter(entry);
      if (got)
        routed.push_back(std::move(*got));
      else
        log(entry.id + " unavailable: " + description(got.error()));
    }
  co_return routed;
}

}  // namespace tamsel::engine
