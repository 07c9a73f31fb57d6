#include "mx/io/safetensors.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "mx/ops/creation.h"
#include "platform/base/file.h"
#include "platform/base/file_move.h"
#include "platform/base/safetensors_header.h"
#include "platform/os/json.h"

namespace tamsel::mx {

namespace {

const std::pair<const char*, Dtype> kTags[] = {
    {"BOOL", bool_}, {"U8", uint8},   {"I8", int8},       {"U16", uint16},  {"I16", int16},
    {"U32", uint32}, {"I32", int32},  {"U64", uint64},    {"I64", int64},   {"F16", float16},
    {"BF16", bfloat16}, {"F32", float32}, {"F64", float64},
};

[[noreturn]] void bad(const std::string& file, const std::string& what) {
  fail("[load_safetensors] " + file + ": " + what);
}

}  // namespace

std::optional<std::string> safetensors_tag(Dtype t) {
  for (auto& [tag, d] : kTags)
    if (d == t) return std::string(tag);
  return std::nullopt;
}

std::optional<Dtype> safetensors_dtype(std::string_view tag) {
  for (auto& [name, d] : kTags)
    if (tag == name) return d;
  return std::nullopt;
}

SafetensorsLoad load_safetensors(const std::string& file, StreamOrDevice) {
  auto mapped = platform::MappedFile::open(file);
  if (!mapped) bad(file, "cannot " + mapped.error().step + ": " + mapped.error().code.message());
  auto mapping = std::make_shared<const platform::MappedFile>(std::move(*mapped));
  const size_t size = mapping->size();
  auto parsed = platform::parseSafetensorsHeader(mapping->bytes());
  if (!parsed) {
    using Kind = platform::SafetensorsHeaderError::Kind;
    const bool sized = parsed.error().kind == Kind::tooShort || parsed.error().kind == Kind::badLength;
    bad(file, parsed.error().description() + (sized ? " (" + std::to_string(size) + " bytes)" : ""));
  }
  const nlohmann::json& header = parsed->object;
  const size_t data_size = parsed->data.size();
  SafetensorsLoad out;
  for (auto& [name, entry] : header.items()) {
    if (name == "__metadata__") {
      if (!entry.is_object()) bad(file, "__metadata__ is not an object");
      for (auto& [k, v] : entry.items()) {
        if (!v.is_string()) bad(file, "metadata value of " + k + " is not a string");
        out.second[k] = v.get<std::string>();
      }
      continue;
    }
    if (!entry.is_object() || !entry.contains("dtype") || !entry["dtype"].is_string() || !entry.contains("shape") ||
        !entry["shape"].is_array() || !entry.contains("data_offsets") || !entry["data_offsets"].is_array() ||
        entry["data_offsets"].size() != 2) {
      bad(file, "malformed entry " + name);
    }
    std::string tag = entry["dtype"].get<std::string>();
    std::optional<Dtype> dtype = safetensors_dtype(tag);
    if (!dtype) bad(file, name + " has unknown dtype " + tag);
    Shape shape;
    size_t count = 1;
    for (auto& d : entry["shape"]) {
      if (!d.is_number_unsigned() || d.get<uint64_t>() > uint64_t(INT32_MAX)) bad(file, "malformed shape of " + name);
      uint64_t v = d.get<uint64_t>();
      shape.push_back(static_cast<int32_t>(v));
      if (__builtin_mul_overflow(count, size_t(v), &count)) bad(file, "shape of " + name + " overflows");
    }
    auto& offs = entry["data_offsets"];
    if (!offs[0].is_number_unsigned() || !offs[1].is_number_unsigned()) bad(file, "malformed data_offsets of " + name);
    uint64_t begin = offs[0].get<uint64_t>(), end = offs[1].get<uint64_t>();
    size_t nbytes = 0;
    if (__builtin_mul_overflow(count, size_t(dtype->size()), &nbytes)) bad(file, "size of " + name + " overflows");
    if (begin > end || end > data_size || end - begin != nbytes) {
      bad(file, name + " spans [" + std::to_string(begin) + ", " + std::to_string(end) + ") for " +
                    std::to_string(nbytes) + " bytes of " + tag + " " + shape_text(shape) + " in a data section of " +
                    std::to_string(data_size) + " bytes");
    }
    const uint8_t* p = parsed->data.data() + begin;
    if (count == 0) {
      out.first.emplace(name, zeros(shape, *dtype));
    } else if (reinterpret_cast<uintptr_t>(p) % size_t(dtype->size()) == 0) {
      out.first.emplace(name, array(const_cast<uint8_t*>(p), shape, *dtype, [mapping](void*) {}));
    } else {
      array a = array::empty(shape, *dtype);
      std::memcpy(a.raw_data(), p, nbytes);
      out.first.emplace(name, a);
    }
  }
  return out;
}

void save_safetensors(const std::string& file, const std::unordered_map<std::string, array>& arrays,
                      const std::unordered_map<std::string, std::string>& metadata, platform::Placement placement) {
  std::map<std::string, const array*> sorted;
  for (auto& [k, v] : arrays) sorted.emplace(k, &v);
  nlohmann::json header = nlohmann::json::object();
  if (!metadata.empty()) {
    nlohmann::json meta = nlohmann::json::object();
    for (auto& [k, v] : metadata) meta[k] = v;
    header["__metadata__"] = meta;
  }
  uint64_t offset = 0;
  for (auto& [name, a] : sorted) {
    std::optional<std::string> tag = safetensors_tag(a->dtype());
    if (!tag) fail("[save_safetensors] " + name + ": " + dtype_name(a->dtype()) + " has no safetensors tag");
    nlohmann::json shape = nlohmann::json::array();
    for (int32_t d : a->shape()) shape.push_back(d);
    header[name] = {{"dtype", *tag}, {"shape", shape}, {"data_offsets", {offset, offset + a->nbytes()}}};
    offset += a->nbytes();
  }
  auto text = platform::plainJSON(header);
  if (!text) fail("[save_safetensors] " + file + ": " + text.error().description());
  std::string h = *text;
  while ((8 + h.size()) % 8 != 0) h.push_back(' ');
  // Written beside the file and moved over it, so that a crash leaves the old file or the new.
  const auto temporary = platform::temporaryPathBeside(file);
  const auto failWith = [&](const std::string& message) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    fail(message);
  };
  std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
  if (!f) failWith("[save_safetensors] cannot create " + file + ": " + std::strerror(errno));
  uint64_t n = h.size();
  char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  f.write(len, 8);
  f.write(h.data(), static_cast<std::streamsize>(h.size()));
  for (auto& [name, a] : sorted) {
    std::vector<uint8_t> data = contiguous_bytes(*a);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  f.close();
  if (!f) failWith("[save_safetensors] cannot write " + file);
  if (auto moved = platform::moveFileIntoPlace(temporary, file, placement); !moved)
    failWith("[save_safetensors] " + moved.error().description());
}

}  // namespace tamsel::mx
