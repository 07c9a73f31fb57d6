#include "platform/input_sources/ibus_input_sources.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <thread>

#include <ibus.h>

#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/base/xml_text.h"
#include "platform/input_sources/ibus_session.h"
#include "platform/session/session_bus_glib.h"
#include "platform/sim/sim_desk_paths.h"

extern char** environ;

namespace tamsel::platform::input_sources {

namespace {

constexpr int callTimeoutMs = 5000;
constexpr const char* configService = "org.freedesktop.IBus.Config";
constexpr const char* configPath = "/org/freedesktop/IBus/Config";
constexpr const char* configInterface = "org.freedesktop.IBus.Config";

GVariant* call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
               const char* method, GVariant* arguments, std::string* error = nullptr) {
  session::GErrorHolder failure;
  GVariant* reply = g_dbus_connection_call_sync(connection, destination, path, interface, method, arguments, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &failure.error);
  if (reply == nullptr && error != nullptr) *error = failure.text();
  return reply;
}

GVariant* ibusProperty(GDBusConnection* connection, const char* name) {
  GVariant* reply = call(connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", IBUS_INTERFACE_IBUS, name));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

bool isKeyboardLayoutEngine(std::string_view name) { return name.starts_with("xkb:"); }

// The XML text of a value (component files are XML).
std::string escaped(std::string_view text) { return xmlEscaped(text, {.quotes = true}); }

std::string unescaped(std::string text) {
  for (auto [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::strlen(entity), c);
    }
  }
  return text;
}

// The text of the first <tag> after `from` in a component file this backend wrote.
std::string element(const std::string& xml, const std::string& tag, std::size_t from = 0) {
  auto open = xml.find("<" + tag + ">", from);
  if (open == std::string::npos) return "";
  open += tag.size() + 2;
  auto close = xml.find("</" + tag + ">", open);
  return close == std::string::npos ? "" : unescaped(xml.substr(open, close - open));
}

}  // namespace

std::optional<InputSource> readIBusComponent(const std::filesystem::path& path) {
  auto xml = readFileText(path, file_limits::document).value_or(std::string());
  auto engine = xml.find("<engine>");
  if (engine == std::string::npos) return std::nullopt;
  InputSource source{element(xml, "name", engine), element(xml, "name"), element(xml, "longname", engine),
                     element(xml, "exec")};
  if (!sim::isValidSourceID(source.sourceID) || source.executable.empty()) return std::nullopt;
  return source;
}

namespace {

std::vector<std::string> difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& id : a) {
    if (std::find(b.begin(), b.end(), id) == b.end()) out.push_back(id);
  }
  return out;
}

}  // namespace

struct IBusInputSources::Subscriptions {
  GDBusConnection* connection = nullptr;
  guint globalEngine = 0;
  guint config = 0;
  gulong closed = 0;
  std::mutex lock;
  std::vector<std::string> lastEnabled;
};

std::expected<std::unique_ptr<IBusInputSources>, session::SessionError> IBusInputSources::connect(
    const std::string& address, std::filesystem::path componentFolder, std::vector<std::filesystem::path> installed,
    session::NotificationCenter& center, Clock& clock) {
  static std::once_flag once;
  std::call_once(once, [] { ibus_init(); });
  auto bus = session::SessionBus::connect(address, clock, std::chrono::seconds(5));
  if (!bus) return std::unexpected(session::SessionError{"IBus: " + bus.error().description()});
  auto sources = std::unique_ptr<IBusInputSources>(
      new IBusInputSources(*bus, std::move(componentFolder), std::move(installed), center));
  sources->address_ = address;
  return sources;
}

IBusInputSources::IBusInputSources(std::shared_ptr<session::SessionBus> bus, std::filesystem::path componentFolder,
                                   std::vector<std::filesystem::path> installed, session::NotificationCenter& center)
    : InputSources(center),
      bus_(std::move(bus)),
      componentFolder_(std::move(componentFolder)),
      installed_(std::move(installed)) {
  subscriptions_ = std::make_unique<Subscriptions>();
  subscriptions_->connection = bus_->impl().connection;
  subscriptions_->lastEnabled = enabledIDs();
  // Subscribed on the bus thread, whose context then runs the handlers.
  bus_->impl().invoke([this] {
    auto* s = subscriptions_.get();
    s->globalEngine = g_dbus_connection_signal_subscribe(
        s->connection, nullptr, IBUS_INTERFACE_IBUS, "GlobalEngineChanged", IBUS_PATH_IBUS, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer self) {
          const gchar* name = nullptr;
          g_variant_get(parameters, "(&s)", &name);
          static_cast<IBusInputSources*>(self)->announced(
              {.name = std::string(sim::DeskEvents::selectedInputSourceChanged), .sourceID = name});
        },
        this, nullptr);
    s->config = g_dbus_connection_signal_subscribe(
        s->connection, nullptr, configInterface, "ValueChanged", configPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          const gchar* section = nullptr;
          const gchar* name = nullptr;
          GVariant* value = nullptr;
          g_variant_get(parameters, "(&s&sv)", &section, &name, &value);
          bool preload = g_strcmp0(section, "general") == 0 && g_strcmp0(name, "preload-engines") == 0;
          std::vector<std::string> now;
          if (preload && g_variant_is_of_type(value, G_VARIANT_TYPE("as"))) {
            GVariantIter iter;
            const gchar* id = nullptr;
            g_variant_iter_init(&iter, value);
            while (g_variant_iter_next(&iter, "&s", &id)) now.emplace_back(id);
          }
          g_variant_unref(value);
          if (!preload) return;
          auto* self = static_cast<IBusInputSources*>(data);
          std::vector<std::string> changed;
          {
            std::lock_guard guard(self->subscriptions_->lock);
            auto& before = self->subscriptions_->lastEnabled;
            changed = difference(now, before);
            auto removed = difference(before, now);
            changed.insert(changed.end(), removed.begin(), removed.end());
            before = now;
          }
          for (const auto& id : changed) {
            self->announced({.name = std::string(sim::DeskEvents::enabledInputSourcesChanged), .sourceID = id});
          }
        },
        this, nullptr);
    // The daemon's end closes its bus, and this connection with it.
    s->closed = g_signal_connect(s->connection, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                                   static_cast<IBusInputSources*>(data)->postServiceChange(
                                       InputSourceNotifications::serviceEnded);
                                 }),
                                 this);
  });
}

IBusInputSources::~IBusInputSources() {
  bus_->impl().invoke([this] {
    g_signal_handler_disconnect(subscriptions_->connection, subscriptions_->closed);
    g_dbus_connection_signal_unsubscribe(subscriptions_->connection, subscriptions_->globalEngine);
    g_dbus_connection_signal_unsubscribe(subscriptions_->connection, subscriptions_->config);
  });
}

bool IBusInputSources::alive() const { return !g_dbus_connection_is_closed(bus_->impl().connection); }

bool IBusInputSources::hasConfiguration() const {
  GVariant* reply = call(bus_->impl().connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", configService));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned == TRUE;
}

std::vector<std::string> IBusInputSources::enabledIDs() const {
  // A call to a service the daemon does not have waits out its time: ask whether it runs first.
  GVariant* reply = !hasConfiguration() ? nullptr
                                        : call(bus_->impl().connection, configService, configPath, configInterface,
                                               "GetValue", g_variant_new("(ss)", "general", "preload-engines"));
  if (reply == nullptr) {
    std::lock_guard guard(lock_);
    return enabledCache_;
  }
  std::vector<std::string> ids;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("as"))) {
    GVariantIter iter;
    const gchar* id = nullptr;
    g_variant_iter_init(&iter, value);
    while (g_variant_iter_next(&iter, "&s", &id)) ids.emplace_back(id);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return ids;
}

bool IBusInputSources::writeEnabled(const std::vector<std::string>& ids) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& id : ids) g_variant_builder_add(&list, "s", id.c_str());
  GVariant* value = g_variant_ref_sink(g_variant_builder_end(&list));
  GVariant* stored = !hasConfiguration() ? nullptr
                                         : call(bus_->impl().connection, configService, configPath, configInterface,
                                                "SetValue", g_variant_new("(ssv)", "general", "preload-engines", value));
  GVariant* preloaded = call(bus_->impl().connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, "org.freedesktop.DBus.Properties",
                             "Set", g_variant_new("(ssv)", IBUS_INTERFACE_IBUS, "PreloadEngines", value));
  g_variant_unref(value);
  bool done = stored != nullptr || preloaded != nullptr;
  if (preloaded != nullptr) g_variant_unref(preloaded);
  if (stored != nullptr) g_variant_unref(stored);
  if (!done) return false;
  if (stored == nullptr) {
    // No configuration service: this process keeps the list.
    std::lock_guard guard(lock_);
    enabledCache_ = ids;
  }
  // This process's own change is announced here (the configuration's signal may come late or not at
  // all); the signal then finds nothing new.
  std::vector<std::string> changed;
  {
    std::lock_guard guard(subscriptions_->lock);
    auto& before = subscriptions_->lastEnabled;
    changed = difference(ids, before);
    auto removed = difference(before, ids);
    changed.insert(changed.end(), removed.begin(), removed.end());
    before = ids;
  }
  for (const auto& id : changed) announced({.name = std::string(sim::DeskEvents::enabledInputSourcesChanged), .sourceID = id});
  return true;
}

std::optional<std::string> IBusInputSources::globalEngine() const {
  GVariant* value = ibusProperty(bus_->impl().connection, "GlobalEngine");
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> name;
  auto* desc = IBUS_ENGINE_DESC(ibus_serializable_deserialize(value));
  if (desc != nullptr) {
    name = ibus_engine_desc_get_name(desc);
    g_object_unref(desc);
  }
  g_variant_unref(value);
  return name;
}

std::map<std::string, InputSource> IBusInputSources::registered() const {
  std::map<std::string, InputSource> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(componentFolder_, error)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".") || !name.ends_with(".xml")) continue;
    if (auto source = readIBusComponent(entry.path())) found[source->sourceID] = *source;
  }
  // What the daemon reads wins over a registration written before the package was installed.
  for (const auto& path : installed_) {
    if (auto source = readIBusComponent(path)) found[source->sourceID] = *source;
  }
  return found;
}

std::vector<InputSource> IBusInputSources::all() const {
  std::vector<InputSource> sources;
  auto enabled = enabledIDs();
  auto selected = globalEngine();
  std::vector<std::string> onBus;
  // The daemon lists the engines of its component files; those that programs registered on the bus
  // are not listed, so a registered descriptor stands for its engine.
  if (GVariant* engines = ibusProperty(bus_->impl().connection, "Engines"); engines != nullptr) {
    GVariantIter iter;
    GVariant* item = nullptr;
    g_variant_iter_init(&iter, engines);
    while ((item = g_variant_iter_next_value(&iter)) != nullptr) {
      GVariant* inner = g_variant_get_variant(item);
      auto* desc = IBUS_ENGINE_DESC(ibus_serializable_deserialize(inner));
      if (desc != nullptr && std::find(onBus.begin(), onBus.end(), ibus_engine_desc_get_name(desc)) == onBus.end()) {
        onBus.emplace_back(ibus_engine_desc_get_name(desc));
        InputSource source;
        source.sourceID = onBus.back();
        source.name = ibus_engine_desc_get_longname(desc);
        source.bundleID = source.sourceID;
        if (!isKeyboardLayoutEngine(source.sourceID)) source.executable = "ibus";
        sources.push_back(source);
      }
      if (desc != nullptr) g_object_unref(desc);
      g_variant_unref(inner);
      g_variant_unref(item);
    }
    g_variant_unref(engines);
  }
  auto known = registered();
  for (auto& source : sources) {
    if (auto descriptor = known.find(source.sourceID); descriptor != known.end()) {
      source.bundleID = descriptor->second.bundleID;
      source.executable = descriptor->second.executable;
    }
  }
  for (const auto& [id, descriptor] : known) {
    if (std::find(onBus.begin(), onBus.end(), id) == onBus.end()) sources.push_back(descriptor);
  }
  for (auto& source : sources) {
    source.enabled = std::find(enabled.begin(), enabled.end(), source.sourceID) != enabled.end();
    source.selected = selected == source.sourceID;
  }
  return sources;
}

std::int32_t IBusInputSources::registerInputSource(const InputSource& descriptor) {
  if (!sim::isValidSourceID(descriptor.sourceID) || descriptor.executable.empty() || descriptor.bundleID.empty() ||
      !sim::isValidSourceID(descriptor.bundleID)) {
    return paramErr;
  }
  for (const auto& path : installed_) {
    auto source = readIBusComponent(path);
    if (source && source->sourceID == descriptor.sourceID && source->bundleID == descriptor.bundleID) return noErr;
  }
  (void)makePrivateFolder(componentFolder_, ExistingFolder::keep);
  auto path = componentFolder_ / (descriptor.bundleID + ".xml");
  std::ostringstream file;
  file << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<component>\n  <name>" << escaped(descriptor.bundleID)
       << "</name>\n  <description>" << escaped(descriptor.name) << "</description>\n  <exec>"
       << escaped(descriptor.executable) << "</exec>\n  <version>1</version>\n  <license></license>\n"
       << "  <author></author>\n  <homepage></homepage>\n  <textdomain></textdomain>\n  <engines>\n    <engine>\n"
       << "      <name>" << escaped(descriptor.sourceID) << "</name>\n      <longname>" << escaped(descriptor.name)
       << "</longname>\n      <language>other</language>\n      <layout>default</layout>\n    </engine>\n"
       << "  </engines>\n</component>\n";
  // IBus reads only "*.xml", so the hidden temporary file beside it is never taken for a component.
  return platform::writeFileAtomically(path, file.str(), 0644) ? noErr : paramErr;
}

std::int32_t IBusInputSources::enable(const std::string& sourceID) {
  auto sources = all();
  auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.sourceID == sourceID; });
  if (source == sources.end() || !source->enableCapable) return paramErr;
  auto ids = enabledIDs();
  if (std::find(ids.begin(), ids.end(), sourceID) != ids.end()) return noErr;
  ids.push_back(sourceID);
  return writeEnabled(ids) ? noErr : paramErr;
}

std::int32_t IBusInputSources::disable(const std::string& sourceID) {
  auto ids = enabledIDs();
  auto found = std::find(ids.begin(), ids.end(), sourceID);
  if (found == ids.end()) return paramErr;
  ids.erase(found);
  if (!writeEnabled(ids)) return paramErr;
  // The selected source goes back to the first enabled keyboard layout.
  if (globalEngine() == sourceID) {
    auto layout = std::find_if(ids.begin(), ids.end(), [](const auto& id) { return isKeyboardLayoutEngine(id); });
    if (layout != ids.end()) select(*layout);
  }
  return noErr;
}

std::int32_t IBusInputSources::select(const std::string& sourceID) {
  auto sources = all();
  auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.sourceID == sourceID; });
  if (source == sources.end() || !source->enabled || !source->selectCapable) return paramErr;
  GVariant* reply = call(bus_->impl().connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, IBUS_INTERFACE_IBUS,
                         "SetGlobalEngine", g_variant_new("(s)", sourceID.c_str()));
  if (reply == nullptr) return paramErr;
  g_variant_unref(reply);
  return noErr;
}

std::expected<std::int32_t, std::string> IBusInputSources::openApplication(const std::string& executable) {
  // No second copy in this desktop session: a process of this user that runs the program and reaches
  // this session's IBus daemon already answers. One of another login (another display, another
  // daemon) does not: this session starts its own.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    struct stat info{};
    if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != getuid()) continue;
    std::error_code linkError;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
    if (linkError || exe != executable) continue;
    auto environment = environmentOf(std::stoi(name));
    if (environment && reachesIBusAt(*environment, address_)) return std::stoi(name);
  }
  char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int status = posix_spawn(&pid, executable.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) return std::unexpected("open " + executable + ": " + std::strerror(status));
  // Reaped when it ends, so that it leaves no zombie behind.
  std::thread([pid] {
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::int32_t>(pid);
}

}  // namespace tamsel::platform::input_sources
