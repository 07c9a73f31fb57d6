#pragma once
// Test support: a classifier container in a private folder, its digests from sha256sum, and the
// pointer file written from the fields a test may change.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/temp_folder.h"
#include "swipe/dunric_installation.h"

namespace tamsel::swipe::testing {

namespace fs = std::filesystem;
using Artifact = DunricInstallation::Artifact;

inline std::string sha256sum(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char digest[65] = {};
  const bool read = pipe && std::fread(digest, 1, 64, pipe) == 64;
  if (pipe) ::pclose(pipe);
  EXPECT_TRUE(read) << command;
  return digest;
}

inline void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline const std::string kVocabulary = R"({"words":["the","le"],"logp_en":[-1,null],"logp_fr":[null,-1]})";

// Library/swipe-models/m1/ with model.mlmodelc/{model.json, weights.safetensors} and vocab.json.
class Container {
 public:
  Container() : folder_("dunric-install") {
    writeFile(dir() / "model.mlmodelc/model.json", R"({"architecture":"gru"})");
    writeFile(dir() / "model.mlmodelc/weights.safetensors", std::string(40, 'w'));
    writeFile(dir() / "vocab.json", kVocabulary);
    for (const char* name : {"model.json", "weights.safetensors"})
      files.push_back(artifact(std::string(kModel) + "/" + name));
    vocab = artifact(std::string(kPrefix) + "vocab.json");
  }
  const fs::path& root() const { return folder_.path(); }
  fs::path dir() const { return root() / kPrefix; }
  Artifact artifact(const std::string& path) const {
    return {path, sha256sum(root() / path), static_cast<std::int64_t>(fs::file_size(root() / path))};
  }
  // The pointer file of the current fields; `edit` may change the JSON before it is written.
  void writePointer(const std::function<void(nlohmann::json&)>& edit = {}) const {
    nlohmann::json j = {
        {"schema", 1}, {"id", "m1"}, {"model", model}, {"checksum", DunricInstallation::inventoryChecksum(files)}};
    const auto object = [](const Artifact& a) {
      return nlohmann::json{{"path", a.path}, {"sha256", a.sha256}, {"size", a.size}};
    };
    j["vocab"] = object(vocab);
    j["files"] = nlohmann::json::array();
    for (const Artifact& a : files) j["files"].push_back(object(a));
    if (edit) edit(j);
    writeFile(root() / "Library/keyboard-swipe-model.json", j.dump());
  }

  static constexpr const char* kPrefix = "Library/swipe-models/m1/";
  static constexpr const char* kModel = "Library/swipe-models/m1/model.mlmodelc";
  std::string model = kModel;
  std::vector<Artifact> files;
  Artifact vocab;

 private:
  platform::testing::TempFolder folder_;
};

}  // namespace tamsel::swipe::testing
