#include "platform/ui/layer_shell.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QSocketNotifier>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tamsel::platform::ui {

void paintShmBuffer(unsigned char* bytes, QSize pixels, int stride, int scale, const std::function<void(QPainter&)>& paint) {
  QImage image(bytes, pixels.width(), pixels.height(), stride, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter);
}

namespace {

// One output with what it announced and what it is announcing until its next done.
struct Output {
  std::uint32_t globalName = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;
  LayerShellOutput announced;
  LayerShellOutput pending;
  QSize mode;                 // the current mode, in buffer pixels
  bool logicalKnown = false;  // xdg-output gave its logical place and size
  bool done = false;          // announced holds a whole description
};

// A shared-memory buffer of one frame; busy while the compositor reads it.
struct Buffer {
  wl_buffer* buffer = nullptr;
  void* memory = MAP_FAILED;
  std::size_t size = 0;
  QSize pixels;
  int stride = 0;
  bool busy = false;
  ~Buffer() {
    if (buffer != nullptr) wl_buffer_destroy(buffer);
    if (memory != MAP_FAILED) ::munmap(memory, size);
  }
};

constexpr std::size_t mostBuffers = 3;  // enough for a frame a vsync; beyond it a frame is skipped

}  // namespace

struct LayerShell::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  std::uint32_t compositorVersion = 0;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  std::unique_ptr<QSocketNotifier> notifier;
  bool broken = false;

  ~Connection() {
    notifier.reset();
    for (auto& output : outputs) release(*output);
    if (xdgOutputs != nullptr) zxdg_output_manager_v1_destroy(xdgOutputs);
    if (layerShell != nullptr) zwlr_layer_shell_v1_destroy(layerShell);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (compositor != nullptr) wl_compositor_destroy(compositor);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  static void release(Output& output) {
    if (output.xdgOutput != nullptr) zxdg_output_v1_destroy(output.xdgOutput);
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) wl_output_release(output.output);
    else wl_output_destroy(output.output);
  }

  // Reads and runs what the compositor sent, then sends what that asked for (a new output's bind);
  // a broken connection stops the reading.
  void dispatch() {
    if (broken) return;
    if (wl_display_dispatch(display) < 0) broken = true;
    flush();
    if (broken && notifier) notifier->setEnabled(false);
  }
  bool roundtrip() {
    if (!broken && wl_display_roundtrip(display) < 0) broken = true;
    return !broken;
  }
  void flush() {
    if (!broken && wl_display_flush(display) < 0 && errno != EAGAIN) broken = true;
  }

  const Output* outputNamed(std::uint32_t name) const {
    for (const auto& output : outputs)
      if (output->globalName == name) return output.get();
    return nullptr;
  }

  void addOutput(std::uint32_t name, std::uint32_t version);
  void describe(Output& output);
};

namespace {

using Connection = LayerShell::Connection;

// The output's description is whole: the logical frame from xdg-output, else the mode over the scale.
void apply(Output& output) {
  LayerShellOutput next = output.pending;
  if (!output.logicalKnown && output.mode.isValid()) next.geometry.setSize(output.mode / std::max(1, next.scale));
  output.announced = next;
  output.done = true;
}

const wl_output_listener outputListener{
    .geometry = [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                   const char*, const char*, std::int32_t) {
      auto& output = *static_cast<Output*>(data);
      if (!output.logicalKnown) output.pending.geometry.moveTo(x, y);
    },
    .mode = [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
      if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) static_cast<Output*>(data)->mode = QSize(width, height);
    },
    .done = [](void* data, wl_output*) { apply(*static_cast<Output*>(data)); },
    .scale = [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->pending.scale = std::max(1, factor); },
    .name = [](void* data, wl_output*, const char* name) { static_cast<Output*>(data)->pending.name = name; },
    .description = [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener xdgOutputListener{
    .logical_position = [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
      auto& output = *static_cast<Output*>(data);
      output.logicalKnown = true;
      output.pending.geometry.moveTo(x, y);
    },
    .logical_size = [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
      auto& output = *static_cast<Output*>(data);
      output.logicalKnown = true;
      output.pending.geometry.setSize(QSize(width, height));
    },
    // Since version 3 wl_output's done ends the description; before it, this one.
    .done = [](void* data, zxdg_output_v1* xdg) {
      if (zxdg_output_v1_get_version(xdg) < 3) apply(*static_cast<Output*>(data));
    },
    .name = [](void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->pending.name = name; },
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

}  // namespace

void LayerShell::Connection::describe(Output& output) {
  if (xdgOutputs == nullptr || output.xdgOutput != nullptr) return;
  output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, output.output);
  zxdg_output_v1_add_listener(output.xdgOutput, &xdgOutputListener, &output);
}

void LayerShell::Connection::addOutput(std::uint32_t name, std::uint32_t version) {
  auto output = std::make_unique<Output>();
  output->globalName = name;
  output->output = static_cast<wl_output*>(
      wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 4)));
  wl_output_add_listener(output->output, &outputListener, output.get());
  describe(*output);
  outputs.push_back(std::move(output));
}

namespace {

const wl_registry_listener registryListener{
    .global = [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
      auto& c = *static_cast<Connection*>(data);
      if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        c.compositorVersion = std::min<std::uint32_t>(version, 4);  // 3: buffer scale, 4: damage in buffer pixels
        c.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, c.compositorVersion));
      } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        c.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
      } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        c.layerShell = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min<std::uint32_t>(version, 3)));
      } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        c.xdgOutputs = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
        for (auto& output : c.outputs) c.describe(*output);
      } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        c.addOutput(name, version);
      }
    },
    .global_remove = [](void* data, wl_registry*, std::uint32_t name) {
      auto& outputs = static_cast<Connection*>(data)->outputs;
      auto gone = std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o->globalName == name; });
      if (gone == outputs.end()) return;
      Connection::release(**gone);
      outputs.erase(gone);
    },
};

}  // namespace

std::expected<std::unique_ptr<LayerShell>, std::string> LayerShell::connect() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return std::unexpected("no Wayland display ($WAYLAND_DISPLAY is unset)");
  auto connection = std::make_shared<Connection>();
  connection->display = wl_display_connect(nullptr);
  if (connection->display == nullptr) return std::unexpected(std::string("no Wayland display answers at ") + name);
  connection->registry = wl_display_get_registry(connection->display);
  wl_registry_add_listener(connection->registry, &registryListener, connection.get());
  // The globals, then what the outputs tell of themselves.
  if (!connection->roundtrip() || !connection->roundtrip()) return std::unexpected("the Wayland display closed the connection");
  if (connection->layerShell == nullptr) return std::unexpected("the compositor has no layer shell (zwlr_layer_shell_v1)");
  if (connection->compositor == nullptr || connection->shm == nullptr)
    return std::unexpected("the compositor has no wl_compositor or wl_shm");
  auto* c = connection.get();
  connection->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(c->display), QSocketNotifier::Read);
  QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, [c] { c->dispatch(); });
  return std::unique_ptr<LayerShell>(new LayerShell(std::move(connection)));
}

LayerShell::LayerShell(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
LayerShell::~LayerShell() = default;

std::vector<LayerShellOutput> LayerShell::outputs() const {
  std::vector<LayerShellOutput> result;
  for (const auto& output : connection_->outputs)
    if (output->done) result.push_back(output->announced);
  return result;
}

struct LayerShellSurface::State {
  std::shared_ptr<Connection> connection;
  std::string nameSpace;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  std::uint32_t outputName = 0;
  QSize size;
  QPoint margins{-1, -1};  // left, top: as last set
  bool configured = false;
  bool closed = false;
  std::vector<std::unique_ptr<Buffer>> buffers;
  QRect geometry;

  void tearDown() {
    buffers.clear();
    if (layer != nullptr) zwlr_layer_surface_v1_destroy(std::exchange(layer, nullptr));
    if (surface != nullptr) wl_surface_destroy(std::exchange(surface, nullptr));
    configured = closed = false;
    margins = {-1, -1};
    connection->flush();
  }

  std::expected<void, std::string> make(const Output& output, QSize logical);
  Buffer* freeBuffer(QSize pixels);
};

namespace {

const zwlr_layer_surface_v1_listener layerListener{
    .configure = [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
      // Its size is the one asked for (nothing is stretched): acknowledged for the next commit.
      zwlr_layer_surface_v1_ack_configure(layer, serial);
      static_cast<LayerShellSurface::State*>(data)->configured = true;
    },
    .closed = [](void* data, zwlr_layer_surface_v1*) { static_cast<LayerShellSurface::State*>(data)->closed = true; },
};

const wl_buffer_listener bufferListener{
    .release = [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; },
};

}  // namespace

std::expected<void, std::string> LayerShellSurface::State::make(const Output& output, QSize logical) {
  surface = wl_compositor_create_surface(connection->compositor);
  // Clicks pass through to the windows below: an empty input region.
  wl_region* none = wl_compositor_create_region(connection->compositor);
  wl_surface_set_input_region(surface, none);
  wl_region_destroy(none);
  layer = zwlr_layer_shell_v1_get_layer_surface(connection->layerShell, surface, output.output,
                                                ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, nameSpace.c_str());
  zwlr_layer_surface_v1_add_listener(layer, &layerListener, this);
  zwlr_layer_surface_v1_set_size(layer, static_cast<std::uint32_t>(logical.width()), static_cast<std::uint32_t>(logical.height()));
  zwlr_layer_surface_v1_set_anchor(layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  // Margins from the output's own edges, also where a panel keeps room for itself.
  zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  outputName = output.globalName;
  size = logical;
  wl_surface_commit(surface);  // without a buffer: asks for the first configure
  // A compositor configures a new layer surface in answer to that commit.
  for (int round = 0; round < 3 && !configured && !closed && connection->roundtrip(); ++round) {
  }
  if (!configured) {
    tearDown();
    return std::unexpected(connection->broken ? "the Wayland connection is gone" : "the compositor closed the overlay surface");
  }
  return {};
}

Buffer* LayerShellSurface::State::freeBuffer(QSize pixels) {
  std::erase_if(buffers, [&](const auto& b) { return !b->busy && b->pixels != pixels; });
  for (auto& buffer : buffers)
    if (!buffer->busy) return buffer.get();
  if (buffers.size() >= mostBuffers) return nullptr;
  auto buffer = std::make_unique<Buffer>();
  buffer->pixels = pixels;
  buffer->stride = pixels.width() * 4;
  buffer->size = static_cast<std::size_t>(buffer->stride) * static_cast<std::size_t>(pixels.height());
  const int fd = ::memfd_create("tamsel-layer-buffer", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::ftruncate(fd, static_cast<off_t>(buffer->size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  buffer->memory = ::mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (buffer->memory == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(connection->shm, fd, static_cast<std::int32_t>(buffer->size));
  buffer->buffer = wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), buffer->stride, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer.get());
  buffers.push_back(std::move(buffer));
  return buffers.back().get();
}

std::unique_ptr<LayerShellSurface> LayerShell::makeSurface(std::string nameSpace) {
  auto state = std::make_shared<LayerShellSurface::State>();
  state->connection = connection_;
  state->nameSpace = std::move(nameSpace);
  return std::make_unique<LayerShellSurface>(std::move(state));
}

LayerShellSurface::LayerShellSurface(std::shared_ptr<State> state) : state_(std::move(state)) {}

LayerShellSurface::~LayerShellSurface() { state_->tearDown(); }

std::expected<void, std::string> LayerShellSurface::present(QPoint topLeft, QSize size,
                                                            const std::function<void(QPainter&)>& paint) {
  auto& s = *state_;
  auto& c = *s.connection;
  if (c.broken) return std::unexpected("the Wayland connection is gone");
  if (size.isEmpty()) return std::unexpected("an overlay surface needs a size");
  const QPoint centre = topLeft + QPoint(size.width() / 2, size.height() / 2);
  const Output* output = nullptr;
  for (const auto& candidate : c.outputs) {
    if (!candidate->done) continue;
    if (output == nullptr) output = candidate.get();
    if (candidate->announced.geometry.contains(centre)) {
      output = candidate.get();
      break;
    }
  }
  if (output == nullptr) return std::unexpected("the compositor has no output");
  if (s.surface != nullptr && (s.closed || s.outputName != output->globalName || s.size != size)) s.tearDown();
  if (s.surface == nullptr) {
    if (auto made = s.make(*output, size); !made) return made;
  }
  const QPoint margins = topLeft - output->announced.geometry.topLeft();
  if (margins != s.margins) {
    zwlr_layer_surface_v1_set_margin(s.layer, margins.y(), 0, 0, margins.x());
    s.margins = margins;
  }
  const int scale = output->announced.scale;
  if (Buffer* buffer = s.freeBuffer(size * scale)) {
    paintShmBuffer(static_cast<unsigned char*>(buffer->memory), buffer->pixels, buffer->stride, scale, paint);
    if (c.compositorVersion >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) wl_surface_set_buffer_scale(s.surface, scale);
    wl_surface_attach(s.surface, buffer->buffer, 0, 0);
    if (c.compositorVersion >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
      wl_surface_damage_buffer(s.surface, 0, 0, buffer->pixels.width(), buffer->pixels.height());
    else
      wl_surface_damage(s.surface, 0, 0, size.width(), size.height());
    buffer->busy = true;
  }
  wl_surface_commit(s.surface);
  c.flush();
  s.geometry = QRect(topLeft, size);
  return {};
}

void LayerShellSurface::hide() { state_->tearDown(); }

bool LayerShellSurface::shown() const { return state_->surface != nullptr && !state_->closed; }

QRect LayerShellSurface::geometry() const { return state_->geometry; }

}  // namespace tamsel::platform::ui
