#include "platform/input_method_kit/wayland_input_method.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <wayland-client.h>

#include "input-method-unstable-v2-client-protocol.h"
#include "platform/input_method_kit/surrounding_text.h"
#include "platform/sim/desk_text.h"
#include "text-input-unstable-v3-client-protocol.h"

namespace tamsel::platform::input_method_kit {

namespace {

std::string utf8(std::u16string_view text) { return sim::utf8FromUTF16(text).value_or(std::string()); }

// What the input method knows of the text input it serves.
struct Context {
  std::int64_t id = 0;  // 0: no text input is served
  bool secure = false;
  bool controllerActive = false;
  SurroundingText shared;  // the text input's text, caret and selection, and the composition
};

// The double-buffered state of the events since the last done.
struct PendingState {
  bool activate = false;
  bool deactivate = false;
  std::optional<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> surrounding;
  std::optional<std::uint32_t> purpose;
};

}  // namespace

struct WaylandInputMethod::Shared {
  WaylandInputMethodOptions options;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_input_method_manager_v2* manager = nullptr;
  zwp_input_method_v2* inputMethod = nullptr;
  int wake = -1;  // eventfd that ends the reader thread
  std::thread reader;

  std::mutex lock;  // guards everything below; libwayland's requests are sent under it
  Context context;
  PendingState pending;
  std::uint32_t serial = 0;  // done events so far
  std::int64_t nextID = 1;
  bool unavailable = false;
  bool serving = true;

  WaylandInputMethod* server = nullptr;  // main thread only
  std::weak_ptr<Shared> self;

  ~Shared() {
    if (inputMethod != nullptr) zwp_input_method_v2_destroy(inputMethod);
    if (manager != nullptr) zwp_input_method_manager_v2_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
    if (wake >= 0) ::close(wake);
  }

  void onMain(std::function<void(WaylandInputMethod&)> work) {
    options.main([weak = self, work = std::move(work)] {
      auto shared = weak.lock();
      if (shared && shared->server != nullptr) work(*shared->server);
    });
  }

  // With the lock held: the served text input is gone; its composition goes with it.
  void leaveLocked() {
    if (context.id == 0) return;
    auto id = context.id;
    bool wasActive = context.controllerActive;
    bool hadComposition = context.shared.composing();
    context = Context{};
    if (wasActive) {
      if (hadComposition) onMain([id](WaylandInputMethod& s) { s.committed(id, id); });
      onMain([id](WaylandInputMethod& s) { s.deactivated(id, id); });
    }
    onMain([id](WaylandInputMethod& s) { s.willClose(id); });
  }

  // Reader thread: applies the pending state.
  void done() {
    std::lock_guard guard(lock);
    ++serial;
    auto state = std::exchange(pending, PendingState{});
    if (state.deactivate || state.activate) leaveLocked();
    if (state.activate) context.id = nextID++;
    if (context.id == 0) return;
    if (state.purpose) {
      context.secure = *state.purpose == ZWP_TEXT_INPUT_V3_CONTENT_PURPOSE_PASSWORD ||
                       *state.purpose == ZWP_TEXT_INPUT_V3_CONTENT_PURPOSE_PIN;
    }
    if (context.secure) {
      // Never kept: a secure field's text is forgotten before anything could read it.
      context.shared.forget();
      if (context.controllerActive) {
        context.controllerActive = false;
        onMain([id = context.id](WaylandInputMethod& s) { s.deactivated(id, id); });
      }
      return;
    }
    if (state.surrounding) {
      const auto& [text, offsets] = *state.surrounding;
      context.shared.shareBytes(text, offsets.first, offsets.second);
    }
    if (!context.controllerActive) {
      context.controllerActive = true;
      onMain([id = context.id](WaylandInputMethod& s) { s.activated(id, id); });
    }
  }

  // Main thread, lock held: sends the requests `write` makes and applies them with a commit.
  // Whether the requests left on a live connection (the compositor has them, or its socket does).
  bool sendLocked(const std::function<void(zwp_input_method_v2*)>& write) {
    write(inputMethod);
    zwp_input_method_v2_commit(inputMethod, serial);
    const int flushed = wl_display_flush(display);
    // EAGAIN: the socket is full, the rest stays queued on the live connection.
    return serving && wl_display_get_error(display) == 0 && (flushed >= 0 || errno == EAGAIN);
  }

  void readEvents() {
    const int fd = wl_display_get_fd(display);
    for (;;) {
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return lost();
      }
      wl_display_flush(display);
      pollfd ready[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
      if (::poll(ready, 2, -1) < 0) {
        wl_display_cancel_read(display);
        continue;
      }
      if (ready[1].revents != 0) {
        wl_display_cancel_read(display);
        return;
      }
      if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return lost();
    }
  }

  // Reader thread: the compositor closed the connection.
  void lost() {
    {
      std::lock_guard guard(lock);
      if (!serving) return;  // our own leaving
      serving = false;
      leaveLocked();
    }
    onMain([](WaylandInputMethod& server) { server.connectionLost("the compositor closed the input method's connection"); });
  }

  static const zwp_input_method_v2_listener listener;
};

const zwp_input_method_v2_listener WaylandInputMethod::Shared::listener = {
    .activate = [](void* data, zwp_input_method_v2*) {
      auto* s = static_cast<Shared*>(data);
      std::lock_guard guard(s->lock);
      s->pending = PendingState{.activate = true};  // resets the state of the previous text input
    },
    .deactivate = [](void* data, zwp_input_method_v2*) {
      auto* s = static_cast<Shared*>(data);
      std::lock_guard guard(s->lock);
      s->pending.deactivate = true;
      s->pending.activate = false;
    },
    .surrounding_text = [](void* data, zwp_input_method_v2*, const char* text, uint32_t cursor, uint32_t anchor) {
      auto* s = static_cast<Shared*>(data);
      std::lock_guard guard(s->lock);
      s->pending.surrounding.emplace(text != nullptr ? text : "", std::pair{cursor, anchor});
    },
    .text_change_cause = [](void*, zwp_input_method_v2*, uint32_t) {},
    .content_type = [](void* data, zwp_input_method_v2*, uint32_t, uint32_t purpose) {
      auto* s = static_cast<Shared*>(data);
      std::lock_guard guard(s->lock);
      s->pending.purpose = purpose;
    },
    .done = [](void* data, zwp_input_method_v2*) { static_cast<Shared*>(data)->done(); },
    .unavailable = [](void* data, zwp_input_method_v2*) {
      auto* s = static_cast<Shared*>(data);
      std::lock_guard guard(s->lock);
      s->unavailable = true;
      s->serving = false;
      s->leaveLocked();
    },
};

namespace {

const wl_registry_listener registryListener = {
    .global = [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
      auto* s = static_cast<WaylandInputMethod::Shared*>(data);
      if (std::strcmp(interface, wl_seat_interface.name) == 0 && s->seat == nullptr) {
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      } else if (std::strcmp(interface, zwp_input_method_manager_v2_interface.name) == 0) {
        s->manager = static_cast<zwp_input_method_manager_v2*>(
            wl_registry_bind(registry, name, &zwp_input_method_manager_v2_interface, 1));
      }
    },
    .global_remove = [](void*, wl_registry*, uint32_t) {},
};

class WaylandTextInput final : public IMKTextInput {
 public:
  WaylandTextInput(std::shared_ptr<WaylandInputMethod::Shared> shared, std::int64_t id)
      : shared_(std::move(shared)), id_(id) {}

  TextRange selectedRange() const override {
    std::lock_guard guard(shared_->lock);
    const auto* context = readable();
    if (context == nullptr) return {};
    const auto& shared = context->shared;
    if (shared.marked.found()) return {shared.marked.location + shared.marked.length, 0};
    return shared.selection();
  }

  TextRange markedRange() const override {
    std::lock_guard guard(shared_->lock);
    const auto* context = readable();
    return context != nullptr ? context->shared.marked : TextRange{};
  }

  void setMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) override {
    std::lock_guard guard(shared_->lock);
    auto* context = writable();
    if (context == nullptr) return;
    auto deletion = deletionFor(*context, replacementRange);
    if (!deletion) return;
    applyDeletion(*context, *deletion);
    auto n = static_cast<std::int64_t>(text.size());
    const auto selection = selectionInComposition(selectionRange, n);
    context->shared.marked = text.empty() ? TextRange{} : TextRange{context->shared.caretLocation(), n};
    context->shared.markedText = text;
    auto begin = static_cast<std::int32_t>(bytesBetween(text, 0, selection.location));
    auto end = static_cast<std::int32_t>(bytesBetween(text, 0, selection.location + selection.length));
    auto composed = utf8(text);
    shared_->sendLocked([&](zwp_input_method_v2* im) {
      if (deletion->before + deletion->after > 0) {
        zwp_input_method_v2_delete_surrounding_text(im, deletion->before, deletion->after);
      }
      zwp_input_method_v2_set_preedit_string(im, composed.c_str(), begin, end);
    });
  }

  bool insertText(const std::u16string& text, TextRange replacementRange) override {
    std::lock_guard guard(shared_->lock);
    auto* context = writable();
    if (context == nullptr) return false;
    auto deletion = deletionFor(*context, replacementRange);
    if (!deletion) return false;
    applyDeletion(*context, *deletion);
    context->shared.commit(text);
    auto committed = utf8(text);
    // The commit drops the preedit: a commit without a new preedit string leaves none.
    return shared_->sendLocked([&](zwp_input_method_v2* im) {
      if (deletion->before + deletion->after > 0) {
        zwp_input_method_v2_delete_surrounding_text(im, deletion->before, deletion->after);
      }
      zwp_input_method_v2_commit_string(im, committed.c_str());
    });
  }

  Rect firstRect(TextRange, TextRange*) const override { return {}; }
  std::optional<FontAttributes> attributes(std::int64_t, Rect*) const override { return std::nullopt; }
  std::int64_t characterIndex(Point, bool* inMarkedRange) const override {
    if (inMarkedRange != nullptr) *inMarkedRange = false;
    return NSNotFound;
  }

  std::optional<AttributedString> attributedSubstring(TextRange range, TextRange* actualRange) const override {
    std::lock_guard guard(shared_->lock);
    const auto* context = readable();
    if (context == nullptr) return std::nullopt;
    auto part = context->shared.substring(range, actualRange);
    if (!part) return std::nullopt;
    return AttributedString{std::move(*part), {}};
  }

  std::int64_t length() const override {
    std::lock_guard guard(shared_->lock);
    const auto* context = readable();
    if (context == nullptr) return 0;
    return context->shared.length();
  }

  std::optional<std::string> bundleIdentifier() const override {
    return shared_->options.frontmostBundleID ? shared_->options.frontmostBundleID() : std::nullopt;
  }

  std::int64_t uniqueClientIdentifier() const override { return id_; }

 private:
  // A deletion around the caret, in bytes before and after it.
  struct Deletion {
    TextRange range{};  // UTF-16 units of the shared text
    std::uint32_t before = 0;
    std::uint32_t after = 0;
  };

  const Context* readable() const {
    const auto& context = shared_->context;
    return context.id == id_ && !context.secure ? &context : nullptr;
  }

  Context* writable() const {
    auto& context = shared_->context;
    if (context.id != id_ || context.secure || !shared_->serving) return nullptr;
    return &context;
  }

  // The shared text's deletion for a replacement range, in text-input-v3's bytes around the caret.
  static std::optional<Deletion> deletionFor(const Context& context, TextRange replacement) {
    const auto& shared = context.shared;
    auto range = shared.deletionFor(replacement);
    if (!range) return std::nullopt;
    if (range->length == 0) return Deletion{*range};
    return Deletion{*range, bytesBetween(shared.text, range->location, shared.cursor),
                    bytesBetween(shared.text, shared.cursor, range->location + range->length)};
  }

  static void applyDeletion(Context& context, const Deletion& deletion) { context.shared.erase(deletion.range); }

  std::shared_ptr<WaylandInputMethod::Shared> shared_;
  std::int64_t id_;
};

}  // namespace

WaylandInputMethod::WaylandInputMethod(std::string name, std::string bundleIdentifier, ControllerFactory factory,
                                       std::shared_ptr<Shared> shared)
    : IMKServer(std::move(name), std::move(bundleIdentifier), std::move(factory)), shared_(std::move(shared)) {
  shared_->server = this;
}

std::expected<std::unique_ptr<WaylandInputMethod>, std::string> WaylandInputMethod::start(
    WaylandInputMethodOptions options, std::string name, std::string bundleIdentifier, ControllerFactory factory) {
  auto shared = std::make_shared<Shared>();
  shared->self = shared;
  shared->options = std::move(options);
  const auto& display = shared->options.display;
  shared->display = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (shared->display == nullptr) return std::unexpected(std::string("input method: no Wayland display answers"));
  shared->registry = wl_display_get_registry(shared->display);
  wl_registry_add_listener(shared->registry, &registryListener, shared.get());
  if (wl_display_roundtrip(shared->display) < 0) return std::unexpected(std::string("input method: the compositor left"));
  if (shared->seat == nullptr) return std::unexpected(std::string("input method: the compositor has no seat"));
  if (shared->manager == nullptr) {
    return std::unexpected(std::string("input method: the compositor has no input-method-v2 (zwp_input_method_manager_v2)"));
  }
  shared->wake = ::eventfd(0, EFD_CLOEXEC);
  if (shared->wake < 0) return std::unexpected(std::string("input method: eventfd: ") + std::strerror(errno));
  // The server is there before the input method is taken: a field focused before the bind is
  // activated in the bind's own round trip, and its activation is routed to this server.
  auto* raw = shared.get();
  auto server = std::unique_ptr<WaylandInputMethod>(
      new WaylandInputMethod(std::move(name), std::move(bundleIdentifier), std::move(factory), std::move(shared)));
  raw->inputMethod = zwp_input_method_manager_v2_get_input_method(raw->manager, raw->seat);
  zwp_input_method_v2_add_listener(raw->inputMethod, &Shared::listener, raw);
  if (wl_display_roundtrip(raw->display) < 0) return std::unexpected(std::string("input method: the compositor left"));
  if (raw->unavailable) return std::unexpected(std::string("input method: another input method holds the seat"));
  raw->reader = std::thread([raw] { raw->readEvents(); });
  return server;
}

WaylandInputMethod::~WaylandInputMethod() {
  paletteWillTerminate();
  shared_->server = nullptr;
}

bool WaylandInputMethod::paletteWillTerminate() {
  {
    std::lock_guard guard(shared_->lock);
    if (!shared_->serving && !shared_->reader.joinable()) return false;
    auto& context = shared_->context;
    // The composition stays in the field as text.
    if (shared_->serving && context.id != 0 && context.shared.composing()) {
      auto text = utf8(context.shared.markedText);
      shared_->sendLocked([&](zwp_input_method_v2* im) { zwp_input_method_v2_commit_string(im, text.c_str()); });
    }
    shared_->serving = false;
  }
  const std::uint64_t one = 1;
  if (::write(shared_->wake, &one, sizeof one) < 0) {
    // The reader ends with the connection below all the same.
  }
  if (shared_->reader.joinable()) shared_->reader.join();
  wl_display_flush(shared_->display);
  return true;
}

std::shared_ptr<IMKTextInput> WaylandInputMethod::makeClient(std::int64_t field) {
  return std::make_shared<WaylandTextInput>(shared_, field);
}

}  // namespace tamsel::platform::input_method_kit
