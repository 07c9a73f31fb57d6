#include "platform/session/media_player_mpris.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/os/logger.h"
#include "platform/os/user_folders.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session {

namespace {

constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

constexpr const char* introspection = R"(<node>
  <interface name='org.mpris.MediaPlayer2'>
    <method name='Raise'/><method name='Quit'/>
    <property name='CanQuit' type='b' access='read'/><property name='CanRaise' type='b' access='read'/>
    <property name='HasTrackList' type='b' access='read'/><property name='Identity' type='s' access='read'/>
    <property name='SupportedUriSchemes' type='as' access='read'/>
    <property name='SupportedMimeTypes' type='as' access='read'/>
  </interface>
  <interface name='org.mpris.MediaPlayer2.Player'>
    <method name='Next'/><method name='Previous'/><method name='Pause'/><method name='PlayPause'/>
    <method name='Stop'/><method name='Play'/>
    <method name='Seek'><arg direction='in' name='Offset' type='x'/></method>
    <method name='SetPosition'><arg direction='in' name='TrackId' type='o'/><arg direction='in' name='Position' type='x'/></method>
    <method name='OpenUri'><arg direction='in' name='Uri' type='s'/></method>
    <signal name='Seeked'><arg name='Position' type='x'/></signal>
    <property name='PlaybackStatus' type='s' access='read'/><property name='Rate' type='d' access='read'/>
    <property name='Metadata' type='a{sv}' access='read'/><property name='Volume' type='d' access='read'/>
    <property name='Position' type='x' access='read'/><property name='MinimumRate' type='d' access='read'/>
    <property name='MaximumRate' type='d' access='read'/><property name='CanGoNext' type='b' access='read'/>
    <property name='CanGoPrevious' type='b' access='read'/><property name='CanPlay' type='b' access='read'/>
    <property name='CanPause' type='b' access='read'/><property name='CanSeek' type='b' access='read'/>
    <property name='CanControl' type='b' access='read'/>
  </interface>
</node>)";

// The Player properties a publish can change, in the order they are compared.
constexpr const char* signalled[] = {"PlaybackStatus", "Rate", "Metadata", "CanPlay", "CanPause", "CanSeek"};

std::int64_t microseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e6)); }

const char* statusText(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::playing: return "Playing";
    case PlaybackStatus::paused: return "Paused";
    case PlaybackStatus::stopped: return "Stopped";
  }
  return "Stopped";
}

const char* imageExtension(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return ".png";
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ".jpg";
  return ".img";
}

}  // namespace

struct MediaPlayerMpris::State {
  std::shared_ptr<SessionBus> bus;
  Clock& clock;
  Logger log{"org.tamsel.player", "mpris"};
  GDBusNodeInfo* node = nullptr;
  guint registrations[2] = {0, 0};
  // Bus thread only, from here on.
  MediaPlayerCommands commands;
  std::optional<NowPlayingInfo> info;  // none: cleared
  Clock::Instant publishedAt{};
  std::uint64_t track = 0;
  std::optional<std::filesystem::path> artFile;
  std::shared_ptr<const std::vector<std::uint8_t>> artBytes;

  State(std::shared_ptr<SessionBus> bus, Clock& clock) : bus(std::move(bus)), clock(clock) {}

  std::string trackId() const { return "/org/tamsel/Player/track/" + std::to_string(track); }
  double position() const {
    if (!info) return 0;
    const double since = std::chrono::duration<double>(clock.now() - publishedAt).count();
    double at = info->elapsedSeconds + info->rate * std::max(0.0, since);
    if (info->durationSeconds) at = std::min(at, *info->durationSeconds);
    return std::max(0.0, at);
  }

  // Keeps a private copy of new artwork bytes; the previous copy goes.
  void adoptArtwork(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    if (bytes == artBytes || (bytes && artBytes && *bytes == *artBytes)) return;
    dropArtwork();
    if (!bytes || bytes->empty()) return;
    auto folder = userRuntimeFolder();
    if (folder) folder = ensurePrivateFolder(*folder);
    if (!folder) {
      log.error("artwork: " + folder.error().description());
      return;
    }
    static std::atomic<std::uint64_t> serial{0};
    const auto path = *folder / ("mpris-art-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) +
                                 imageExtension(*bytes));
    // A fresh name, never through a link, readable by this user alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      log.error("artwork: open " + path.string() + ": " + std::strerror(errno));
      return;
    }
    std::size_t written = 0;
    while (written < bytes->size()) {
      const ssize_t n = ::write(fd, bytes->data() + written, bytes->size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (written != bytes->size()) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      log.error("artwork: write " + path.string() + " failed");
      return;
    }
    artFile = path;
    artBytes = bytes;
  }
  void dropArtwork() {
    if (artFile) {
      std::error_code ignored;
      std::filesystem::remove(*artFile, ignored);
    }
    artFile.reset();
    artBytes.reset();
  }

  GVariant* metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (info) {
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId().c_str()));
      g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(info->title.c_str()));
      if (info->artist) {
        const gchar* artists[] = {info->artist->c_str(), nullptr};
        g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
      }
      if (info->durationSeconds)
        g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(microseconds(*info->durationSeconds)));
      if (artFile) {
        gchar* uri = g_filename_to_uri(artFile->c_str(), nullptr, nullptr);
        if (uri) g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(uri));
        g_free(uri);
      }
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* property(const std::string& interface, const std::string& name) const {
    if (interface == rootInterface) {
      if (name == "Identity") return g_variant_new_string("Tamsel Player");
      if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return g_variant_new_boolean(FALSE);  // CanQuit, CanRaise, HasTrackList
    }
    const bool loaded = info.has_value();
    if (name == "PlaybackStatus") return g_variant_new_string(statusText(loaded ? info->status : PlaybackStatus::stopped));
    if (name == "Rate") return g_variant_new_double(loaded && info->status == PlaybackStatus::playing ? info->rate : 0.0);
    if (name == "Metadata") return metadata();
    if (name == "Position") return g_variant_new_int64(microseconds(position()));
    if (name == "Volume" || name == "MaximumRate") return g_variant_new_double(name == "Volume" ? 1.0 : 2.0);
    if (name == "MinimumRate") return g_variant_new_double(0.5);
    if (name == "CanGoNext" || name == "CanGoPrevious") return g_variant_new_boolean(FALSE);
    if (name == "CanControl") return g_variant_new_boolean(TRUE);
    return g_variant_new_boolean(loaded);  // CanPlay, CanPause, CanSeek: while a title is loaded
  }

  // The signalled properties as they are now (floating references taken).
  std::vector<GVariant*> snapshot() const {
    std::vector<GVariant*> values;
    for (const char* name : signalled) values.push_back(g_variant_ref_sink(property(playerInterface, name)));
    return values;
  }

  // Emits PropertiesChanged with the values that differ from `before` (nothing when none does).
  void announce(const std::vector<GVariant*>& before) {
    const auto after = snapshot();
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    for (std::size_t i = 0; i < after.size(); ++i)
      if (!g_variant_equal(before[i], after[i])) {
        g_variant_builder_add(&changed, "{sv}", signalled[i], after[i]);
        any = true;
      }
    GVariant* changes = g_variant_builder_end(&changed);
    if (any)
      g_dbus_connection_emit_signal(bus->impl().connection, nullptr, objectPath, "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged",
                                    g_variant_new("(s@a{sv}@as)", playerInterface, changes, g_variant_new_strv(nullptr, 0)),
                                    nullptr);
    else
      g_variant_unref(g_variant_ref_sink(changes));
    for (GVariant* value : before) g_variant_unref(value);
    for (GVariant* value : after) g_variant_unref(value);
  }
};

namespace {

void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<MediaPlayerMpris::State*>(data);
  const std::string name = method;
  // Answered first: the commands' effects run in the caller's own time.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::string(interface) != playerInterface || !state->info) return;
  const auto& commands = state->commands;
  if (name == "Play" && commands.play) commands.play();
  if (name == "Pause" && commands.pause) commands.pause();
  if (name == "PlayPause" && commands.togglePlayPause) commands.togglePlayPause();
  if (name == "Seek" && commands.skip) {
    gint64 offset = 0;
    g_variant_get(parameters, "(x)", &offset);
    if (offset != 0) commands.skip(offset > 0);
  }
  if (name == "SetPosition" && commands.changePosition) {
    const gchar* track = nullptr;
    gint64 position = 0;
    g_variant_get(parameters, "(&ox)", &track, &position);
    // MPRIS: a position for another track, or outside the media, is ignored.
    const bool outside = position < 0 || (state->info->durationSeconds &&
                                          position > microseconds(*state->info->durationSeconds));
    if (track != nullptr && track == state->trackId() && !outside) commands.changePosition(double(position) / 1e6);
  }
}

GVariant* readProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name, GError**,
                       gpointer data) {
  return static_cast<MediaPlayerMpris::State*>(data)->property(interface, name);
}

const GDBusInterfaceVTable vtable{handleCall, readProperty, nullptr, {}};

}  // namespace

std::string MediaPlayerMpris::busName() { return "org.mpris.MediaPlayer2.tamsel.instance" + std::to_string(::getpid()); }

std::expected<std::unique_ptr<MediaPlayerMpris>, SessionError> MediaPlayerMpris::serve(std::shared_ptr<SessionBus> bus,
                                                                                       Clock& clock) {
  if (!bus) return std::unexpected(SessionError{"no session bus"});
  auto state = std::make_unique<State>(bus, clock);
  GErrorHolder parseError;
  state->node = g_dbus_node_info_new_for_xml(introspection, &parseError.error);
  if (!state->node) return std::unexpected(SessionError{"mpris: " + parseError.text()});
  std::string failure;
  State* raw = state.get();
  auto player = std::unique_ptr<MediaPlayerMpris>(new MediaPlayerMpris(std::move(state)));
  bus->impl().invoke([&] {
    for (int i = 0; i < 2 && failure.empty(); ++i) {
      GErrorHolder error;
      raw->registrations[i] = g_dbus_connection_register_object(bus->impl().connection, objectPath, raw->node->interfaces[i],
                                                                &vtable, raw, nullptr, &error.error);
      if (raw->registrations[i] == 0) failure = std::string("register ") + objectPath + ": " + error.text();
    }
  });
  if (!failure.empty()) return std::unexpected(SessionError{failure});
  auto& impl = bus->impl();
  auto cancellable = cancelAfter(*impl.clock, impl.timeout);
  GErrorHolder error;
  constexpr guint32 doNotQueue = 4, primaryOwner = 1;
  const std::string name = busName();
  GVariant* reply = g_dbus_connection_call_sync(impl.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), doNotQueue),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &error.error);
  if (reply == nullptr) return std::unexpected(SessionError{"RequestName " + name + ": " + error.text()});
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != primaryOwner) return std::unexpected(SessionError{"the name " + name + " is owned by another program"});
  return player;
}

MediaPlayerMpris::MediaPlayerMpris(std::unique_ptr<State> state) : state_(std::move(state)) {}

MediaPlayerMpris::~MediaPlayerMpris() {
  auto& impl = state_->bus->impl();
  impl.invoke([this, &impl] {
    for (guint registration : state_->registrations)
      if (registration != 0) g_dbus_connection_unregister_object(impl.connection, registration);
    state_->dropArtwork();
  });
  if (state_->node) g_dbus_node_info_unref(state_->node);
}

void MediaPlayerMpris::setCommands(MediaPlayerCommands commands) {
  state_->bus->impl().invoke([&] { state_->commands = std::move(commands); });
}

void MediaPlayerMpris::publish(const NowPlayingInfo& info) {
  state_->bus->impl().invoke([&] {
    auto before = state_->snapshot();
    const bool sameTrack = state_->info && state_->info->title == info.title && state_->info->artist == info.artist;
    if (!sameTrack) ++state_->track;
    // A position away from where playing on would have brought it is a seek, which MPRIS signals.
    const bool jumped = sameTrack && std::abs(info.elapsedSeconds - state_->position()) > 1.0;
    state_->adoptArtwork(info.artwork);
    state_->info = info;
    state_->publishedAt = state_->clock.now();
    state_->announce(before);
    if (jumped)
      g_dbus_connection_emit_signal(state_->bus->impl().connection, nullptr, objectPath, playerInterface, "Seeked",
                                    g_variant_new("(x)", microseconds(state_->position())), nullptr);
  });
}

void MediaPlayerMpris::clear() {
  state_->bus->impl().invoke([&] {
    auto before = state_->snapshot();
    state_->info.reset();
    state_->dropArtwork();
    state_->announce(before);
  });
}

}  // namespace tamsel::platform::session
