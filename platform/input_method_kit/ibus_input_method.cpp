#include "platform/input_method_kit/ibus_input_method.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <ibus.h>

#include "platform/input_method_kit/ibus_keys.h"
#include "platform/input_method_kit/surrounding_text.h"
#include "platform/session/session_bus_glib.h"
#include "platform/sim/desk_text.h"

namespace tamsel::platform::input_method_kit {

namespace {

// What the engine knows of one input context.
struct Context {
  std::int64_t id = 0;
  IBusEngine* engine = nullptr;  // the engine serving it while it has the focus
  bool focused = false;
  bool secure = false;           // either source below says so
  bool purposeSecure = false;    // its content purpose is PASSWORD or PIN
  bool accessibleSecure = false;  // the focused accessible object is a password field
  bool active = false;  // its controller was told of the activation
  // The daemon has told all it tells with this focus (its content purpose among it): until then
  // the field counts as secure for its controller, which is not activated.
  bool settled = false;
  std::uint64_t focus = 0;      // which focus it has (Shared::focusSerial)
  SurroundingText shared;       // the client's text, caret and selection, and the composition
  TextRange markedSelection{};  // within the composition
  std::optional<Rect> caret;    // top-left screen space
  std::string client;           // its client's name ("gnome-shell", "gtk-im:gedit"); empty when unknown
  bool placeholder = false;     // the composition is a placeholder: it leaves with the focus, not as text
};

IBusText* underlinedText(const std::u16string& text) {
  auto utf8 = sim::utf8FromUTF16(text).value_or(std::string());
  IBusText* result = ibus_text_new_from_string(utf8.c_str());
  auto chars = static_cast<guint>(codePointsBefore(text, static_cast<std::int64_t>(text.size())));
  if (chars > 0) ibus_text_append_attribute(result, IBUS_ATTR_TYPE_UNDERLINE, IBUS_ATTR_UNDERLINE_SINGLE, 0, chars);
  return result;
}

// What the daemon does with the composition when the client resets or leaves the context. Qt's
// IBus module commits the composition it holds into the field losing the focus, then resets the
// context: a commit by the daemon as well would reach Qt after the move and type the same text
// into the field taking the focus, a password field among them. For the other clients the
// composition shown stays in the field left, as the controller counts it.
bool commitsItsOwnComposition(const std::string& client) { return client == "QIBusInputContext"; }
IBusPreeditFocusMode preeditFocusModeFor(const std::string& client) {
  return commitsItsOwnComposition(client) ? IBUS_ENGINE_PREEDIT_CLEAR : IBUS_ENGINE_PREEDIT_COMMIT;
}

}  // namespace

struct IBusInputMethod::Shared {
  IBusInputMethodOptions options;
  std::shared_ptr<session::SessionBus> bus;
  IBusFactory* factory = nullptr;  // bus thread
  int engineSerial = 0;            // bus thread

  mutable std::mutex lock;
  std::map<std::string, Context> contexts;     // by object path
  std::map<std::int64_t, std::string> pathOf;  // id → object path
  std::map<IBusEngine*, std::string> served;   // engine → the focused context it serves
  // What an engine learnt while the daemon was still being asked which context it serves.
  std::map<IBusEngine*, Context> unresolved;
  std::int64_t nextID = 1;
  std::uint64_t focusSerial = 0;
  bool serving = true;
  bool focusSecure = false;  // what the accessible focus said last (options.watchAccessibleFocus)

  IBusInputMethod* server = nullptr;  // main thread only
  std::weak_ptr<Shared> self;

  // Runs `work` with the server on the main thread, unless it has gone meanwhile.
  void onMain(std::function<void(IBusInputMethod&)> work) {
    options.main([weak = self, work = std::move(work)] {
      auto shared = weak.lock();
      if (shared && shared->server != nullptr) work(*shared->server);
    });
  }

  Context& contextLocked(const std::string& path) {
    auto& context = contexts[path];
    if (context.id == 0) {
      context.id = nextID++;
      pathOf[context.id] = path;
    }
    return context;
  }

  Context* contextOfLocked(std::int64_t id) {
    auto path = pathOf.find(id);
    return path == pathOf.end() ? nullptr : &contexts.at(path->second);
  }

  Context* servedByLocked(IBusEngine* engine) {
    auto path = served.find(engine);
    return path == served.end() ? nullptr : &contexts.at(path->second);
  }

  // Where the client's reports to `engine` go: the context it serves, else the one it is learning.
  Context* reportedToLocked(IBusEngine* engine) {
    if (auto* context = servedByLocked(engine); context != nullptr) return context;
    auto pending = unresolved.find(engine);
    return pending == unresolved.end() ? nullptr : &pending->second;
  }

  // Runs `write` with the engine on the bus thread if `id` is still the context it serves then.
  void writeOnBus(std::int64_t id, IBusEngine* engine, std::function<void(IBusEngine*)> write) {
    g_object_ref(engine);
    bus->impl().post([weak = self, id, engine, write = std::move(write)] {
      if (auto shared = weak.lock()) {
        bool current = false;
        {
          std::lock_guard guard(shared->lock);
          auto* context = shared->servedByLocked(engine);
          // A field that turned secure after the write was asked for takes none of it.
          current = context != nullptr && context->id == id && !context->secure && shared->serving;
        }
        if (current) write(engine);
      }
      g_object_unref(engine);
    });
  }

  // Runs `write` as writeOnBus does, and waits for it: whether it went out on a live connection to
  // the daemon (written to the bus's socket, the connection still open after it). A daemon that
  // ended or restarted holds none of it, and the caller must not report the text delivered. Takes
  // over the caller's reference to `engine`, taken under the lock.
  bool writeOnBusNow(std::int64_t id, IBusEngine* engine, const std::function<void(IBusEngine*)>& write) {
    bool sent = false;
    auto* impl = &bus->impl();
    impl->invoke([&] {
      bool current = false;
      {
        std::lock_guard guard(lock);
        auto* context = servedByLocked(engine);
        current = context != nullptr && context->id == id && !context->secure && serving;
      }
      if (current && !g_dbus_connection_is_closed(impl->connection)) {
        write(engine);
        sent = g_dbus_connection_flush_sync(impl->connection, nullptr, nullptr) != FALSE &&
               !g_dbus_connection_is_closed(impl->connection);
      }
      g_object_unref(engine);
    });
    return sent;
  }

  // Bus thread: the daemon's calls of one engine.
  // `settled`: the daemon answered a call made after this focus came, so what it sent with the
  // focus has been read.
  void focusIn(IBusEngine* engine, const std::string& path, const std::string& client, bool settled) {
    std::int64_t id = 0;
    std::uint64_t focus = 0;
    bool activate = false;
    {
      std::lock_guard guard(lock);
      if (auto* previous = servedByLocked(engine); previous != nullptr) leaveLocked(*previous, engine);
      auto& context = contextLocked(path);
      if (auto pending = unresolved.find(engine); pending != unresolved.end()) {
        auto& learnt = pending->second;
        if (learnt.shared.known) context.shared = learnt.shared;
        if (learnt.caret) context.caret = learnt.caret;
        if (learnt.purposeSecure) context.purposeSecure = true;
        unresolved.erase(pending);
      }
      context.engine = engine;
      context.focused = true;
      context.settled = settled;
      focus = context.focus = ++focusSerial;
      if (!client.empty()) context.client = client;
      context.shared.dropComposition();
      served[engine] = path;
      id = context.id;
      // The accessible focus may report this field only after the daemon did: until then the last
      // report holds (a field after a password field waits for its own report to be written).
      context.accessibleSecure = focusSecure;
      activate = resecureLocked(context).activate;
    }
    // Asks the client to share its text from now on (the answer comes as set-surrounding-text).
    ibus_engine_get_surrounding_text(engine, nullptr, nullptr, nullptr);
    if (activate) onMain([id](IBusInputMethod& s) { s.activated(id, id); });
    if (!settled) settle(engine, path, focus);
  }

  // The daemon sends a focus's content purpose right after the focus, but a write asked for once the
  // controller is activated could reach the daemon before the purpose reaches this engine: a PIN
  // entry would show it. The daemon answers a call after everything it sent before it, so the
  // controller is activated on the answer, if this engine still serves the same focus then.
  void settle(IBusEngine* engine, const std::string& path, std::uint64_t focus) {
    struct Call {
      std::weak_ptr<Shared> shared;
      IBusEngine* engine;
      std::string path;
      std::uint64_t focus;
    };
    g_object_ref(engine);
    g_dbus_connection_call(
        bus->impl().connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, IBUS_INTERFACE_IBUS, "CurrentInputContext", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          // Any answer will do, the daemon's error too (a context without the focus capability is
          // never the one it names): it came after the focus's own calls.
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply != nullptr) g_variant_unref(reply);
          if (auto shared = call->shared.lock()) shared->focusSettled(call->engine, call->path, call->focus);
          g_object_unref(call->engine);
        },
        new Call{self, engine, path, focus});
  }

  void focusSettled(IBusEngine* engine, const std::string& path, std::uint64_t focus) {
    std::int64_t id = 0;
    Resecured change;
    {
      std::lock_guard guard(lock);
      auto* context = servedByLocked(engine);
      if (context == nullptr || pathOf.at(context->id) != path || context->focus != focus || !serving) return;
      context->settled = true;
      id = context->id;
      change = resecureLocked(*context);
    }
    apply(engine, id, change);
  }

  // Whether the context's caret is in screen coordinates, so that it may place anything.
  bool givesScreenCoordinates(const Context& context) const {
    return !options.screenCoordinatesFrom || options.screenCoordinatesFrom(context.client);
  }

  // With the lock held: the context stops having the focus; its composition stays as text.
  void leaveLocked(Context& context, IBusEngine* engine) {
    bool hadComposition = context.shared.composing() && !context.placeholder;
    if (context.placeholder) {
      context.shared.dropComposition();
    } else {
      context.shared.keepComposition();
    }
    context.placeholder = false;
    bool wasActive = context.active;
    context.focused = false;
    context.settled = false;
    context.active = false;
    context.engine = nullptr;
    served.erase(engine);
    auto id = context.id;
    if (!wasActive) return;
    if (hadComposition) onMain([id](IBusInputMethod& s) { s.committed(id, id); });
    onMain([id](IBusInputMethod& s) { s.deactivated(id, id); });
  }

  // A focus without the context's id: the daemon names its focused context.
  void focusInWithoutID(IBusEngine* engine) {
    {
      std::lock_guard guard(lock);
      unresolved[engine] = Context{};
    }
    struct Call {
      Shared* shared;
      IBusEngine* engine;
    };
    g_object_ref(engine);
    g_dbus_connection_call(
        bus->impl().connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, IBUS_INTERFACE_IBUS, "CurrentInputContext", nullptr,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply != nullptr) {
            const gchar* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            // The daemon answered after what it sent with the focus: it is settled.
            call->shared->focusIn(call->engine, path, {}, true);
            g_variant_unref(reply);
          }
          g_object_unref(call->engine);
        },
        new Call{this, engine});
  }

  void focusOutWithoutID(IBusEngine* engine) {
    std::lock_guard guard(lock);
    unresolved.erase(engine);
    if (auto* context = servedByLocked(engine); context != nullptr) leaveLocked(*context, engine);
  }

  void focusOut(IBusEngine* engine, const std::string& path) {
    std::lock_guard guard(lock);
    auto* context = servedByLocked(engine);
    if (context != nullptr && pathOf.at(context->id) == path) leaveLocked(*context, engine);
  }

  void surroundingText(IBusEngine* engine, IBusText* text, guint cursor, guint anchor) {
    std::lock_guard guard(lock);
    auto* context = reportedToLocked(engine);
    if (context == nullptr || context->secure) return;
    const gchar* utf8 = ibus_text_get_text(text);
    context->shared.shareCodePoints(utf8 != nullptr ? utf8 : "", cursor, anchor);
  }

  void cursorLocation(IBusEngine* engine, gint x, gint y, gint w, gint h) {
    bool ask = false;
    {
      std::lock_guard guard(lock);
      if (auto* context = reportedToLocked(engine); context != nullptr) {
        if (givesScreenCoordinates(*context))
          context->caret = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
        ask = !context->secure;
      }
    }
    // Clients share their text only when asked (and on their own focus, keys and commits): a caret
    // that moved asks again, so the text stays current while the dictation key is held away from
    // the field. The client answers only when something changed.
    if (ask) ibus_engine_get_surrounding_text(engine, nullptr, nullptr, nullptr);
  }

  // What a change of a context's security asks of the engine and its controller.
  struct Resecured {
    bool activate = false;
    bool deactivate = false;
    bool hidePreedit = false;  // a composition was shown in the field that turned secure
  };

  // With the lock held, after a source of the context's security changed: a context that is secure
  // forgets its text and composition before anything could read them and its controller is
  // deactivated; one that is not, while it has the focus, has its controller activated.
  static Resecured resecureLocked(Context& context) {
    Resecured change;
    context.secure = context.purposeSecure || context.accessibleSecure;
    if (context.secure) {
      change.hidePreedit = context.shared.composing();
      // Never kept: a secure field's text is forgotten before anything could read it.
      context.shared.forget();
      change.deactivate = context.active;
      context.active = false;
    } else if (context.focused && context.settled && !context.active) {
      change.activate = context.active = true;
    }
    return change;
  }

  // Bus thread: carries out a change for the context `id` that `engine` serves.
  void apply(IBusEngine* engine, std::int64_t id, const Resecured& change) {
    if (change.hidePreedit && engine != nullptr) {
      ibus_engine_update_preedit_text(engine, ibus_text_new_from_string(""), 0, FALSE);
      ibus_engine_hide_preedit_text(engine);
    }
    if (change.deactivate) onMain([id](IBusInputMethod& s) { s.deactivated(id, id); });
    if (change.activate) onMain([id](IBusInputMethod& s) { s.activated(id, id); });
  }

  void contentType(IBusEngine* engine, guint purpose) {
    std::int64_t id = 0;
    Resecured change;
    {
      std::lock_guard guard(lock);
      auto* context = reportedToLocked(engine);
      if (context == nullptr) return;
      context->purposeSecure = purpose == IBUS_INPUT_PURPOSE_PASSWORD || purpose == IBUS_INPUT_PURPOSE_PIN;
      id = context->id;
      change = resecureLocked(*context);
    }
    apply(engine, id, change);
    if (purpose == IBUS_INPUT_PURPOSE_PASSWORD) noteSecure("its content purpose is password");
    if (purpose == IBUS_INPUT_PURPOSE_PIN) noteSecure("its content purpose is PIN");
  }

  void noteSecure(const std::string& why) const {
    if (options.note) options.note("FIELD: secure field focused (" + why + ")");
  }

  // Bus thread: the accessible focus moved to a password field (`secure`) or to another object. It
  // holds for the context that has the focus: a toolkit that keeps one input context for all its
  // fields (Qt) tells the daemon nothing when its focus moves between them.
  void accessibleFocus(bool secure) {
    std::vector<std::tuple<IBusEngine*, std::int64_t, Resecured>> changes;
    {
      std::lock_guard guard(lock);
      if (!serving) return;
      focusSecure = secure;
      for (auto& [engine, path] : served) {
        auto& context = contexts.at(path);
        if (context.accessibleSecure == secure) continue;
        context.accessibleSecure = secure;
        changes.emplace_back(engine, context.id, resecureLocked(context));
      }
    }
    for (const auto& [engine, id, change] : changes) apply(engine, id, change);
    if (secure) noteSecure("the accessible focus is a password field");
  }

  gboolean keyEvent(IBusEngine* engine, guint keyval, guint keycode, guint state) {
    auto event = keyEventOfIBus(keyval, keycode, state);
    if (event.type != sim::KeyEventType::keyDown) return FALSE;
    std::int64_t id = 0;
    {
      std::lock_guard guard(lock);
      auto* context = servedByLocked(engine);
      if (context == nullptr || !context->active || context->secure) return FALSE;
      id = context->id;
    }
    struct Answer {
      std::mutex lock;
      std::condition_variable ready;
      std::optional<bool> handled;
    };
    auto answer = std::make_shared<Answer>();
    onMain([answer, id, event](IBusInputMethod& s) {
      bool handled = s.handled(id, id, event);
      std::lock_guard guard(answer->lock);
      answer->handled = handled;
      answer->ready.notify_all();
    });
    std::unique_lock wait(answer->lock);
    answer->ready.wait_for(wait, options.keyAnswerBound, [&] { return answer->handled.has_value(); });
    return answer->handled.value_or(false) ? TRUE : FALSE;
  }

  void engineGone(IBusEngine* engine) {
    std::int64_t id = 0;
    {
      std::lock_guard guard(lock);
      auto* context = servedByLocked(engine);
      if (context == nullptr) return;
      id = context->id;
      leaveLocked(*context, engine);
    }
    onMain([id](IBusInputMethod& s) { s.willClose(id); });
  }

  IBusEngine* createEngine(const gchar* name) {
    if (g_strcmp0(name, options.engineName.c_str()) != 0) return nullptr;
    auto path = "/org/tamsel/IBus/Engine/" + std::to_string(++engineSerial);
    auto* engine = IBUS_ENGINE(g_object_new(IBUS_TYPE_ENGINE, "engine-name", name, "object-path", path.c_str(),
                                            "connection", bus->impl().connection, "has-focus-id", TRUE, nullptr));
    g_signal_connect(engine, "focus-in-id", G_CALLBACK(+[](IBusEngine* e, const gchar* p, const gchar* client, gpointer s) {
                       // The daemon's own stand-in context while no client has the focus (a GTK 3
                       // hidden entry takes no input method): no field, only the end of the last.
                       if (g_strcmp0(client, "fake") == 0) {
                         static_cast<Shared*>(s)->focusOutWithoutID(e);
                       } else {
                         static_cast<Shared*>(s)->focusIn(e, p, client != nullptr ? client : "", false);
                       }
                     }), this);
    g_signal_connect(engine, "focus-out-id", G_CALLBACK(+[](IBusEngine* e, const gchar* p, gpointer s) {
                       static_cast<Shared*>(s)->focusOut(e, p);
                     }), this);
    g_signal_connect(engine, "set-surrounding-text",
                     G_CALLBACK(+[](IBusEngine* e, IBusText* t, guint c, guint a, gpointer s) {
                       static_cast<Shared*>(s)->surroundingText(e, t, c, a);
                     }), this);
    g_signal_connect(engine, "set-cursor-location",
                     G_CALLBACK(+[](IBusEngine* e, gint x, gint y, gint w, gint h, gpointer s) {
                       static_cast<Shared*>(s)->cursorLocation(e, x, y, w, h);
                     }), this);
    g_signal_connect(engine, "set-content-type", G_CALLBACK(+[](IBusEngine* e, guint purpose, guint, gpointer s) {
                       static_cast<Shared*>(s)->contentType(e, purpose);
                     }), this);
    g_signal_connect(engine, "process-key-event",
                     G_CALLBACK(+[](IBusEngine* e, guint v, guint c, guint st, gpointer s) -> gboolean {
                       return static_cast<Shared*>(s)->keyEvent(e, v, c, st);
                     }), this);
    // The daemon asks an engine whether it takes context ids only after creating it: the first
    // focus may come without one.
    g_signal_connect(engine, "focus-in", G_CALLBACK(+[](IBusEngine* e, gpointer s) {
                       static_cast<Shared*>(s)->focusInWithoutID(e);
                     }), this);
    g_signal_connect(engine, "focus-out", G_CALLBACK(+[](IBusEngine* e, gpointer s) {
                       static_cast<Shared*>(s)->focusOutWithoutID(e);
                     }), this);
    g_signal_connect(engine, "destroy", G_CALLBACK(+[](IBusEngine* e, gpointer s) {
                       static_cast<Shared*>(s)->engineGone(e);
                     }), this);
    return engine;
  }

  // Bus thread: stops serving (once); commits the focused compositions where they stand.
  void stopOnBus() {
    std::vector<std::pair<IBusEngine*, std::u16string>> compositions;
    {
      std::lock_guard guard(lock);
      if (!serving) return;
      serving = false;
      for (auto& [engine, path] : served) {
        const auto& context = contexts.at(path);
        if (context.shared.composing()) compositions.emplace_back(engine, context.shared.markedText);
      }
    }
    for (auto& [engine, text] : compositions) {
      ibus_engine_hide_preedit_text(engine);
      auto utf8 = sim::utf8FromUTF16(text).value_or(std::string());
      ibus_engine_commit_text(engine, ibus_text_new_from_string(utf8.c_str()));
    }
    if (factory != nullptr) {
      g_signal_handlers_disconnect_by_data(factory, this);
      ibus_object_destroy(IBUS_OBJECT(factory));
      g_object_unref(factory);
      factory = nullptr;
    }
    g_dbus_connection_flush_sync(bus->impl().connection, nullptr, nullptr);
    g_dbus_connection_close_sync(bus->impl().connection, nullptr, nullptr);
  }
};

namespace {

class IBusTextInput final : public IMKTextInput {
 public:
  IBusTextInput(std::shared_ptr<IBusInputMethod::Shared> shared, std::int64_t id) : shared_(std::move(shared)), id_(id) {}

  TextRange selectedRange() const override {
    std::lock_guard guard(shared_->lock);
    const auto* context = readable();
    if (context == nullptr) return {};
    if (context->shared.marked.found()) {
      return {context->shared.marked.location + context->markedSelection.location, context->markedSelection.length};
    }
    return context->shared.selection();
  }

  TextRange markedRange() const override {
    std::lock_guard guard(shared_->lock);
    const auto* context = readable();
    return context != nullptr ? context->shared.marked : TextRange{};
  }

  void setMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) override {
    mark(text, selectionRange, replacementRange, false);
  }
  // In the clear mode: the daemon and GTK's IBus module commit a composition in the commit mode when
  // the focus leaves, and a placeholder would stay as text. Qt's module commits the composition it
  // holds whatever the mode: it is not shown the placeholder at all (the caret stands for it).
  void setPlaceholderMarkedText(const std::u16string& text, TextRange selectionRange, TextRange replacementRange) override {
    mark(text, selectionRange, replacementRange, true);
  }

  bool insertText(const std::u16string& text, TextRange replacementRange) override {
    IBusEngine* engine = nullptr;
    std::function<void(IBusEngine*)> write;
    {
      std::lock_guard guard(shared_->lock);
      auto* context = writable();
      if (context == nullptr) return false;
      bool hadComposition = context->shared.marked.found();
      auto deletion = deletionFor(*context, replacementRange);
      if (!deletion) return false;
      applyDeletion(*context, *deletion);
      context->shared.commit(text);
      context->placeholder = false;
      engine = static_cast<IBusEngine*>(g_object_ref(context->engine));
      auto utf8 = sim::utf8FromUTF16(text).value_or(std::string());
      write = [deletion = *deletion, utf8, hadComposition](IBusEngine* target) {
        if (hadComposition) ibus_engine_hide_preedit_text(target);
        if (deletion.chars > 0) ibus_engine_delete_surrounding_text(target, deletion.offset, deletion.chars);
        ibus_engine_commit_text(target, ibus_text_new_from_string(utf8.c_str()));
      };
    }
    // Waited for outside the lock: the bus thread takes it to check the engine still serves this field.
    return shared_->writeOnBusNow(id_, engine, write);
  }

  Rect firstRect(TextRange range, TextRange* actualRange) const override {
    std::lock_guard guard(shared_->lock);
    const auto* context = shared_->contextOfLocked(id_);
    if (context == nullptr || !range.found() || !context->caret) return {};
    if (actualRange != nullptr) *actualRange = {range.location, 0};
    return sim::clientCharacterRect(*context->caret, shared_->options.primaryScreenHeight());
  }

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
  void mark(const std::u16string& text, TextRange selectionRange, TextRange replacementRange, bool placeholder) {
    std::lock_guard guard(shared_->lock);
    auto* context = writable();
    if (context == nullptr) return;
    auto deletion = deletionFor(*context, replacementRange);
    if (!deletion) return;
    applyDeletion(*context, *deletion);
    auto n = static_cast<std::int64_t>(text.size());
    const auto selection = selectionInComposition(selectionRange, n);
    context->shared.marked = {context->shared.caretLocation(), n};
    context->shared.markedText = text;
    context->markedSelection = selection;
    auto cursor = static_cast<guint>(codePointsBefore(text, selection.location));
    context->placeholder = placeholder && !text.empty();
    auto mode = placeholder ? IBUS_ENGINE_PREEDIT_CLEAR : preeditFocusModeFor(context->client);
    const bool show = !(context->placeholder && commitsItsOwnComposition(context->client));
    shared_->writeOnBus(id_, context->engine, [deletion = *deletion, text, cursor, mode, show](IBusEngine* engine) {
      if (deletion.chars > 0) ibus_engine_delete_surrounding_text(engine, deletion.offset, deletion.chars);
      if (show) ibus_engine_update_preedit_text_with_mode(engine, underlinedText(text), cursor, text.empty() ? FALSE : TRUE, mode);
    });
  }

  // A deletion around the caret, in code points (IBus's delete_surrounding_text).
  struct Deletion {
    TextRange range{};  // UTF-16 units of the shared text
    gint offset = 0;
    guint chars = 0;
  };

  const Context* readable() const {
    const auto* context = shared_->contextOfLocked(id_);
    return context == nullptr || context->secure ? nullptr : context;
  }

  Context* writable() const {
    auto* context = shared_->contextOfLocked(id_);
    if (context == nullptr || context->secure || !context->focused || context->engine == nullptr || !shared_->serving) {
      return nullptr;
    }
    return context;
  }

  // The shared text's deletion for a replacement range, in IBus's code points around the caret.
  static std::optional<Deletion> deletionFor(const Context& context, TextRange replacement) {
    const auto& shared = context.shared;
    auto range = shared.deletionFor(replacement);
    if (!range) return std::nullopt;
    if (range->length == 0) return Deletion{*range};
    auto cursorChars = codePointsBefore(shared.text, shared.cursor);
    auto startChars = codePointsBefore(shared.text, range->location);
    auto endChars = codePointsBefore(shared.text, range->location + range->length);
    return Deletion{*range, static_cast<gint>(startChars - cursorChars), static_cast<guint>(endChars - startChars)};
  }

  static void applyDeletion(Context& context, const Deletion& deletion) { context.shared.erase(deletion.range); }

  std::shared_ptr<IBusInputMethod::Shared> shared_;
  std::int64_t id_;
};

}  // namespace

std::optional<std::string> ibusAddress() {
  static std::once_flag once;
  std::call_once(once, [] { ibus_init(); });
  const gchar* address = ibus_get_address();
  if (address == nullptr || address[0] == '\0') return std::nullopt;
  return std::string(address);
}

IBusInputMethod::IBusInputMethod(std::string name, std::string bundleIdentifier, ControllerFactory factory,
                                 std::shared_ptr<Shared> shared)
    : IMKServer(std::move(name), std::move(bundleIdentifier), std::move(factory)), shared_(std::move(shared)) {
  shared_->server = this;
}

std::expected<std::unique_ptr<IBusInputMethod>, session::SessionError> IBusInputMethod::start(
    IBusInputMethodOptions options, std::string name, std::string bundleIdentifier, ControllerFactory factory,
    Clock& clock) {
  static std::once_flag once;
  std::call_once(once, [] { ibus_init(); });
  auto bus = session::SessionBus::connect(options.address, clock, std::chrono::seconds(5));
  if (!bus) return std::unexpected(session::SessionError{"IBus: " + bus.error().description()});
  auto shared = std::make_shared<Shared>();
  shared->self = shared;
  shared->options = std::move(options);
  shared->bus = *bus;
  std::string failure;
  auto* impl = &(*bus)->impl();
  impl->invoke([&] {
    shared->factory = ibus_factory_new(impl->connection);
    g_object_ref_sink(shared->factory);
    g_signal_connect(shared->factory, "create-engine", G_CALLBACK(+[](IBusFactory*, const gchar* engine, gpointer s) {
                       return static_cast<Shared*>(s)->createEngine(engine);
                     }), shared.get());
    const auto& o = shared->options;
    IBusComponent* component = ibus_component_new_varargs(
        "name", bundleIdentifier.c_str(), "description", o.longName.c_str(), "version", "1", "license", "",
        "author", "", "homepage", "", "command-line", o.executable.c_str(), "textdomain", "", nullptr);
    ibus_component_add_engine(component,
                              ibus_engine_desc_new_varargs("name", o.engineName.c_str(), "longname", o.longName.c_str(),
                                                           "description", o.longName.c_str(), "language", "other",
                                                           "license", "", "author", "", "icon", "", "layout", "default",
                                                           nullptr));
    GVariant* serialized = ibus_serializable_serialize(IBUS_SERIALIZABLE(component));
    session::GErrorHolder error;
    GVariant* reply = g_dbus_connection_call_sync(impl->connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, IBUS_INTERFACE_IBUS,
                                                  "RegisterComponent", g_variant_new("(v)", serialized), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error.error);
    g_object_unref(component);
    if (reply == nullptr) {
      failure = "IBus: register component " + bundleIdentifier + ": " + error.text();
      return;
    }
    g_variant_unref(reply);
    // The daemon takes a program it started for a component file as that component's factory once
    // the program owns the component's name on its bus; until then a selection of the engine waits
    // (and the selecting call times out). Unanswered, the registered component still serves.
    GVariant* owned = g_dbus_connection_call_sync(impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", bundleIdentifier.c_str(), 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    // The daemon's end (a quit or a restart) closes this connection: the engine it served is gone
    // with it, and every commit from here on would reach no field.
    g_signal_connect_data(impl->connection, "closed",
                          G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                            auto shared = static_cast<std::weak_ptr<Shared>*>(data)->lock();
                            if (!shared) return;
                            {
                              std::lock_guard guard(shared->lock);
                              if (!shared->serving) return;  // our own leaving
                              shared->serving = false;
                            }
                            shared->onMain([](IBusInputMethod& server) {
                              server.connectionLost("the IBus daemon's connection ended");
                            });
                          }),
                          new std::weak_ptr<Shared>(shared),
                          +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shared>*>(data); },
                          GConnectFlags{});
  });
  if (!failure.empty()) {
    impl->invoke([&] { shared->stopOnBus(); });
    return std::unexpected(session::SessionError{failure});
  }
  std::shared_ptr<void> watch;
  if (shared->options.watchAccessibleFocus) {
    watch = shared->options.watchAccessibleFocus([weak = std::weak_ptr<Shared>(shared)](bool secure) {
      if (auto held = weak.lock()) {
        held->bus->impl().post([weak, secure] {
          if (auto shared = weak.lock()) shared->accessibleFocus(secure);
        });
      }
    });
  }
  auto server = std::unique_ptr<IBusInputMethod>(
      new IBusInputMethod(std::move(name), std::move(bundleIdentifier), std::move(factory), std::move(shared)));
  server->focusWatch_ = std::move(watch);
  return server;
}

IBusInputMethod::~IBusInputMethod() {
  paletteWillTerminate();
  shared_->server = nullptr;
}

bool IBusInputMethod::paletteWillTerminate() {
  bool wasServing = false;
  {
    std::lock_guard guard(shared_->lock);
    wasServing = shared_->serving;
  }
  if (!wasServing) return false;
  shared_->bus->impl().invoke([shared = shared_] { shared->stopOnBus(); });
  return true;
}

std::shared_ptr<IMKTextInput> IBusInputMethod::makeClient(std::int64_t field) {
  return std::make_shared<IBusTextInput>(shared_, field);
}

}  // namespace tamsel::platform::input_method_kit
