#include "app/settings/session_entries.h"

#include "common/tamsel_identity.h"

namespace tamsel::app {

platform::session::TextServiceName vocabularyServiceName() {
  const std::string& bundle = common::TamselIdentity::appBundleID();
  std::string path = "/" + bundle;
  for (char& c : path)
    if (c == '.') c = '/';
  for (char& c : path)
    if (c == '-') c = '_';  // object paths allow letters, digits and "_"
  return {.busName = bundle, .path = path + "/Vocabulary", .interface = bundle + ".Vocabulary", .method = "AddToVocabulary"};
}

platform::session::TextServiceName settingsURLServiceName() {
  auto name = vocabularyServiceName();  // the same bus name, its own object
  const std::string bundle = name.busName;
  name.path = name.path.substr(0, name.path.rfind('/')) + "/Settings";
  name.interface = bundle + ".Settings";
  name.method = "OpenURL";
  return name;
}

}  // namespace tamsel::app
