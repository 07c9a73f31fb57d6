#include "player/session/property_list.h"

#include <plist/plist.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace tamsel::player {
namespace {

using platform::DefaultsArray;
using platform::DefaultsData;
using platform::DefaultsDictionary;
using platform::DefaultsValue;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistFree>;

struct MallocFree {
  void operator()(char* text) const { std::free(text); }
};

bool isText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
  return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
}

Node write(const DefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> Node {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return Node(plist_new_bool(v ? 1 : 0));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // libplist writes only unsigned integers; a negative one would come back huge.
          return v < 0 ? nullptr : Node(plist_new_uint(static_cast<std::uint64_t>(v)));
        } else if constexpr (std::is_same_v<T, double>) {
          return std::isfinite(v) ? Node(plist_new_real(v)) : nullptr;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return isText(v) ? Node(plist_new_string(v.c_str())) : nullptr;
        } else if constexpr (std::is_same_v<T, platform::Date>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, DefaultsData>) {
          return Node(plist_new_data(reinterpret_cast<const char*>(v.data()), v.size()));
        } else if constexpr (std::is_same_v<T, DefaultsArray>) {
          Node array(plist_new_array());
          for (const auto& element : v) {
            Node item = write(element);
            if (!item) return nullptr;
            plist_array_append_item(array.get(), item.release());
          }
          return array;
        } else {
          Node dict(plist_new_dict());
          for (const auto& [key, element] : v) {
            Node item = write(element);
            if (!item || !isText(key)) return nullptr;
            plist_dict_set_item(dict.get(), key.c_str(), item.release());
          }
          return dict;
        }
      },
      value.storage);
}

std::optional<DefaultsValue> read(plist_t node, int depth) {
  if (depth > kPropertyListMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return DefaultsValue(v != 0);
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return DefaultsValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      if (!std::isfinite(v)) return std::nullopt;
      return DefaultsValue(v);
    }
    case PLIST_STRING: {
      // libplist asserts (aborts) on copying a string with a NUL inside, so it is read in place.
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (!text || !isText({text, length})) return std::nullopt;
      return DefaultsValue(std::string(text, length));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      if (!bytes && length > 0) return std::nullopt;
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
      return DefaultsValue(DefaultsData(begin, begin + length));
    }
    case PLIST_ARRAY: {
      DefaultsArray array;
      const std::uint32_t count = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto element = read(plist_array_get_item(node, i), depth + 1);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
      }
      return DefaultsValue(std::move(array));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<DefaultsData> writeBinaryPropertyList(const DefaultsValue& value) {
  const Node root = write(value);
  if (!root) return std::nullopt;
  char* raw = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root.get(), &raw, &length);
  const std::unique_ptr<char, MallocFree> bytes(raw);
  if (!bytes) return std::nullopt;
  return DefaultsData(bytes.get(), bytes.get() + length);
}

std::optional<DefaultsDictionary> readPropertyListEntry(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kMagic = "bplist00";
  if (bytes.size() > kPropertyListMaxBytes || bytes.size() < kMagic.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &raw);
  const Node root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  DefaultsDictionary entry;
  for (const char* name : kPropertyListEntryFields) {
    // Looked up by name: libplist aborts on handing out a key with a NUL inside.
    const plist_t item = plist_dict_get_item(root.get(), name);
    if (!item) continue;
    auto value = read(item, 1);
    if (!value) return std::nullopt;
    entry.emplace(name, std::move(*value));
  }
  return entry;
}

}  // namespace tamsel::player
