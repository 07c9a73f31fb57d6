#include "platform/accessibility/atspi_accessibility.h"

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <atspi/atspi.h>
#include <unistd.h>

#include "platform/accessibility/atspi_main_context.h"
#include "platform/accessibility/atspi_text.h"
#include "platform/accessibility/x11_ewmh.h"
#include "platform/sim/desk_text.h"

namespace tamsel::platform::accessibility {

namespace {

using Kind = AXElementRef::Kind;

constexpr std::size_t elementLimit = 512;
constexpr int defaultTimeoutMillis = 6000;
constexpr int startupTimeoutMillis = 15000;

// An owned GObject reference (libatspi hands out references that the caller drops).
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* object) : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Owned() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Calls one libatspi function with an error out-parameter; the error is dropped, `failed` tells.
struct Call {
  GError* error = nullptr;
  ~Call() {
    if (error != nullptr) g_error_free(error);
  }
  GError** out() { return &error; }
  bool failed() const { return error != nullptr; }
};

std::string takeString(gchar* text) {
  if (text == nullptr) return {};
  std::string result(text);
  g_free(text);
  return result;
}

std::u16string u16(std::string_view text) { return sim::utf16FromUTF8(text).value_or(u""); }

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
  Owned<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), state);
}

std::u16string roleName(AtspiAccessible* accessible, AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON: return u"AXTextField";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT: return hasState(accessible, ATSPI_STATE_MULTI_LINE) ? u"AXTextArea" : u"AXTextField";
    case ATSPI_ROLE_COMBO_BOX: return u"AXComboBox";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG: return u"AXWindow";
    case ATSPI_ROLE_APPLICATION: return u"AXApplication";
    case ATSPI_ROLE_PUSH_BUTTON: return u"AXButton";
    case ATSPI_ROLE_CHECK_BOX: return u"AXCheckBox";
    case ATSPI_ROLE_LABEL: return u"AXStaticText";
    default: return u"AXUnknown";
  }
}

std::optional<Rect> extentsOf(AtspiAccessible* accessible) {
  Owned<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
  if (!component) return std::nullopt;
  Call call;
  AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, call.out());
  if (rect == nullptr) return std::nullopt;
  Rect result{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
              static_cast<double>(rect->height)};
  g_free(rect);
  if (call.failed()) return std::nullopt;
  return result;
}

}  // namespace

struct AtspiAccessibility::State {
  std::unique_ptr<X11Ewmh> ewmh;
  mutable std::mutex lock;
  mutable std::map<std::int64_t, std::pair<AtspiAccessible*, std::int32_t>> elements;  // id → (element, pid)
  mutable std::map<AtspiAccessible*, std::int64_t> ids;
  mutable std::deque<std::int64_t> order;
  mutable std::int64_t nextId = 1;

  ~State() {
    for (auto& [id, element] : elements) g_object_unref(element.first);
  }

  // The reference of an element, entered in the table (holding a reference of its own).
  AXElementRef refOf(AtspiAccessible* accessible, std::int32_t pid) const {
    Call call;
    auto kind = isWindowRole(atspi_accessible_get_role(accessible, call.out())) ? Kind::window : Kind::field;
    auto found = ids.find(accessible);
    if (found != ids.end()) return {kind, pid, found->second};
    auto id = nextId++;
    elements[id] = {static_cast<AtspiAccessible*>(g_object_ref(accessible)), pid};
    ids[accessible] = id;
    order.push_back(id);
    if (order.size() > elementLimit) {
      auto oldest = order.front();
      order.pop_front();
      auto& [element, owner] = elements[oldest];
      ids.erase(element);
      g_object_unref(element);
      elements.erase(oldest);
    }
    return {kind, pid, id};
  }

  AtspiAccessible* element(const AXElementRef& ref) const {
    auto found = elements.find(ref.id);
    if (found == elements.end() || found->second.second != ref.pid) return nullptr;
    return found->second.first;
  }

  // The AT-SPI application of a pid. Its cached states stay current without a loop of this
  // process: libatspi applies the application's change signals, which come before the answer to any
  // later call. (Turning the cache off deadlocks libatspi, whose signal handling then calls out from
  // inside libdbus's dispatch.)
  // This process's own application is never asked: AT-SPI calls into it wait on its own main
  // thread, which may be the one asking (each call then runs into the time-out, and the program
  // stalls for seconds). Its own views are read from the widgets themselves.
  Owned<AtspiAccessible> applicationOf(std::int32_t pid) const {
    if (pid <= 0 || pid == static_cast<std::int32_t>(::getpid())) return {};
    Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    Call count;
    int children = atspi_accessible_get_child_count(desktop.get(), count.out());
    for (int i = 0; i < children; ++i) {
      Call child;
      Owned<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, child.out()));
      if (!application) continue;
      Call process;
      if (static_cast<std::int32_t>(atspi_accessible_get_process_id(application.get(), process.out())) == pid && !process.failed()) {
        return application;
      }
    }
    return {};
  }

  // The focused descendant of an application: AT-SPI's collection search, else a walk of the tree.
  Owned<AtspiAccessible> focusedOf(AtspiAccessible* application) const {
    Owned<AtspiCollection> collection(atspi_accessible_get_collection_iface(application));
    if (collection) {
      GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
      AtspiStateType focused = ATSPI_STATE_FOCUSED;
      g_array_append_val(wanted, focused);
      Owned<AtspiStateSet> states(atspi_state_set_new(wanted));
      g_array_free(wanted, TRUE);
      Owned<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                      nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
      Call call;
      GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     1, TRUE, call.out());
      if (matches != nullptr) {
        Owned<AtspiAccessible> first;
        for (guint i = 0; i < matches->len; ++i) {
          auto* match = g_array_index(matches, AtspiAccessible*, i);
          if (!first) {
            first = Owned<AtspiAccessible>(match);
          } else {
            g_object_unref(match);
          }
        }
        g_array_free(matches, TRUE);
        if (first) return first;
      }
    }
    return walkForFocus(application, 0);
  }

  Owned<AtspiAccessible> walkForFocus(AtspiAccessible* node, int depth) const {
    if (depth > 32) return {};
    Call count;
    int children = atspi_accessible_get_child_count(node, count.out());
    for (int i = 0; i < children && i < 1000; ++i) {
      Call call;
      Owned<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, call.out()));
      if (!child) continue;
      if (hasState(child.get(), ATSPI_STATE_FOCUSED)) return child;
      if (!hasState(child.get(), ATSPI_STATE_SHOWING)) continue;
      if (auto found = walkForFocus(child.get(), depth + 1)) return found;
    }
    return {};
  }

  std::expected<AXValue, AXError> focusedElement(std::int32_t pid) const {
    auto application = applicationOf(pid);
    if (!application) return std::unexpected(AXError::noValue);
    auto focused = focusedOf(application.get());
    if (!focused) return std::unexpected(AXError::noValue);
    return AXValue{refOf(focused.get(), pid)};
  }

  static bool isSecure(AtspiAccessible* accessible) {
    Call call;
    return atspi_accessible_get_role(accessible, call.out()) == ATSPI_ROLE_PASSWORD_TEXT;
  }

  // The text of a field that is not secure; none for a secure one or one without text.
  static std::optional<std::string> textOf(AtspiAccessible* accessible) {
    if (isSecure(accessible)) return std::nullopt;
    Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    Call call;
    auto value = takeString(atspi_text_get_text(text.get(), 0, -1, call.out()));
    if (call.failed()) return std::nullopt;
    return value;
  }

  // The selection (or the caret) in code points.
  static std::optional<std::pair<std::int64_t, std::int64_t>> selectionOf(AtspiAccessible* accessible) {
    Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    Call selections;
    if (atspi_text_get_n_selections(text.get(), selections.out()) > 0) {
      Call call;
      AtspiRange* range = atspi_text_get_selection(text.get(), 0, call.out());
      if (range != nullptr) {
        std::pair<std::int64_t, std::int64_t> result{std::min(range->start_offset, range->end_offset),
                                                    std::max(range->start_offset, range->end_offset)};
        g_free(range);
        if (!call.failed()) return result;
      }
    }
    Call call;
    auto caret = atspi_text_get_caret_offset(text.get(), call.out());
    if (call.failed() || caret < 0) return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{caret, caret};
  }

  // Code points to UTF-16 of a field: through its text, or one unit per code point for a secure
  // field, whose text is not read.
  static CodePointOffsets offsetsOf(AtspiAccessible* accessible) {
    if (auto text = textOf(accessible)) return CodePointOffsets(*text);
    Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    Call call;
    auto count = text ? atspi_text_get_character_count(text.get(), call.out()) : 0;
    return CodePointOffsets(std::string(static_cast<std::size_t>(std::max(count, 0)), '*'));
  }

  std::optional<AXElementRef> windowOf(AtspiAccessible* accessible, std::int32_t pid) const {
    Owned<AtspiAccessible> node(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
    for (int depth = 0; depth < 64 && node; ++depth) {
      Call call;
      auto role = atspi_accessible_get_role(node.get(), call.out());
      if (call.failed()) return std::nullopt;
      if (isWindowRole(role)) return refOf(node.get(), pid);
      if (role == ATSPI_ROLE_APPLICATION) return std::nullopt;
      Call parent;
      node = Owned<AtspiAccessible>(atspi_accessible_get_parent(node.get(), parent.out()));
    }
    return std::nullopt;
  }

  std::expected<AXValue, AXError> copyElementAttribute(const AXElementRef& ref, std::string_view attribute) const {
    AtspiAccessible* accessible = element(ref);
    if (accessible == nullptr) return std::unexpected(AXError::invalidUIElement);
    Call roleCall;
    auto role = atspi_accessible_get_role(accessible, roleCall.out());
    if (roleCall.failed()) return std::unexpected(AXError::invalidUIElement);
    if (attribute == AXNames::role) return AXValue{roleName(accessible, role)};
    if (attribute == AXNames::position || attribute == AXNames::size) {
      auto frame = extentsOf(accessible);
      if (!frame) return std::unexpected(AXError::noValue);
      if (attribute == AXNames::position) return AXValue{Point{frame->x, frame->y}};
      return AXValue{Size{frame->width, frame->height}};
    }
    if (attribute == AXNames::title) {
      Call call;
      return AXValue{u16(takeString(atspi_accessible_get_name(accessible, call.out())))};
    }
    if (attribute == AXNames::focused) return AXValue{hasState(accessible, ATSPI_STATE_FOCUSED)};
    if (ref.kind == Kind::window) {
      if (attribute == AXNames::main) return AXValue{hasState(accessible, ATSPI_STATE_ACTIVE)};
      return std::unexpected(AXError::attributeUnsupported);
    }
    if (attribute == AXNames::window) {
      auto window = windowOf(accessible, ref.pid);
      if (!window) return std::unexpected(AXError::noValue);
      return AXValue{*window};
    }
    if (attribute == AXNames::subrole) {
      if (role != ATSPI_ROLE_PASSWORD_TEXT) return std::unexpected(AXError::noValue);
      return AXValue{u16(AXNames::secureTextField)};
    }
    if (attribute == AXNames::placeholderValue) {
      Call call;
      GHashTable* attributes = atspi_accessible_get_attributes(accessible, call.out());
      std::string placeholder;
      if (attributes != nullptr) {
        if (const auto* found = static_cast<const gchar*>(g_hash_table_lookup(attributes, "placeholder-text"))) placeholder = found;
        g_hash_table_unref(attributes);
      }
      if (placeholder.empty()) return std::unexpected(AXError::noValue);
      return AXValue{u16(placeholder)};
    }
    Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::unexpected(AXError::attributeUnsupported);
    if (attribute == AXNames::value) {
      auto value = textOf(accessible);
      if (!value) return std::unexpected(AXError::noValue);
      return AXValue{u16(*value)};
    }
    if (attribute == AXNames::numberOfCharacters) return AXValue{offsetsOf(accessible).utf16Length()};
    if (attribute == AXNames::selectedTextRange || attribute == AXNames::selectedText) {
      auto selection = selectionOf(accessible);
      if (!selection) return std::unexpected(AXError::noValue);
      if (attribute == AXNames::selectedTextRange) {
        auto offsets = offsetsOf(accessible);
        auto start = offsets.utf16(selection->first);
        return AXValue{TextRange{start, offsets.utf16(selection->second) - start}};
      }
      auto value = textOf(accessible);
      if (!value) return std::unexpected(AXError::noValue);
      CodePointOffsets offsets(*value);
      auto whole = u16(*value);
      auto start = static_cast<std::size_t>(offsets.utf16(selection->first));
      auto end = static_cast<std::size_t>(offsets.utf16(selection->second));
      return AXValue{whole.substr(start, end - start)};
    }
    return std::unexpected(AXError::attributeUnsupported);
  }

  std::expected<AXValue, AXError> bounds(AtspiAccessible* accessible, TextRange range) const {
    auto offsets = offsetsOf(accessible);
    if (range.location > offsets.utf16Length() || range.length > offsets.utf16Length() - range.location) {
      return std::unexpected(AXError::illegalArgument);
    }
    Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::unexpected(AXError::parameterizedAttributeUnsupported);
    auto start = static_cast<int>(offsets.codePoint(range.location));
    auto end = static_cast<int>(offsets.codePoint(range.location + range.length));
    Call call;
    AtspiRect* rect = nullptr;
    bool caretAfter = false;
    if (end > start) {
      rect = atspi_text_get_range_extents(text.get(), start, end, ATSPI_COORD_TYPE_SCREEN, call.out());
    } else {
      // A caret: the leading edge of the character at it, or the trailing edge of the last one.
      caretAfter = start > 0 && start == offsets.codePoints();
      rect = atspi_text_get_character_extents(text.get(), caretAfter ? start - 1 : start, ATSPI_COORD_TYPE_SCREEN,
                                              call.out());
    }
    if (rect == nullptr) return std::unexpected(AXError::noValue);
    Rect result{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
                static_cast<double>(rect->height)};
    g_free(rect);
    if (call.failed() || result.height <= 0) return std::unexpected(AXError::noValue);
    if (end == start) {
      if (caretAfter) result.x += result.width;
      result.width = 0;
    }
    return AXValue{result};
  }
};

std::expected<std::unique_ptr<AtspiAccessibility>, std::string> AtspiAccessibility::connect(const std::string& display) {
  // libatspi's connection is the process's, made once (it cannot be made again after atspi_exit):
  // the accessibility bus is the one the environment names at the first connect. A later connect
  // whose environment names another desktop would read the first one's: it is refused instead.
  {
    static std::mutex lock;
    static std::optional<std::string> boundTo;
    auto variable = [](const char* name) { const char* value = std::getenv(name); return std::string(value ? value : ""); };
    const std::string names = "DISPLAY=" + display + " DBUS_SESSION_BUS_ADDRESS=" +
                              variable("DBUS_SESSION_BUS_ADDRESS") + " AT_SPI_BUS_ADDRESS=" + variable("AT_SPI_BUS_ADDRESS");
    std::lock_guard guard(lock);
    if (boundTo && *boundTo != names) {
      return std::unexpected("libatspi is bound to the accessibility bus of " + *boundTo + " for this process's life; " +
                             names + " names another");
    }
    // libatspi would hang its connections on the default main context, which Qt's main thread runs:
    // that thread would then dispatch libatspi's messages while a reader on another thread is inside
    // a call (a crash in libdbus). On a context of its own that no loop runs, only the calls, made
    // under the state's lock, dispatch them while they wait for their answers.
    const int started = atspi_init();
    if (started != 0 && started != 1) return std::unexpected(std::string("cannot reach the accessibility bus"));
    if (started == 0) setAtspiMainContext(g_main_context_new());
    boundTo = names;
  }
  auto state = std::make_unique<State>();
  state->ewmh = X11Ewmh::open(display);
  if (!state->ewmh) return std::unexpected(std::string("cannot open the X display"));
  atspi_set_timeout(defaultTimeoutMillis, startupTimeoutMillis);
  Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
  Call call;
  if (!desktop || (atspi_accessible_get_child_count(desktop.get(), call.out()), call.failed())) {
    return std::unexpected(std::string("the accessibility registry does not answer"));
  }
  return std::unique_ptr<AtspiAccessibility>(new AtspiAccessibility(std::move(state)));
}

AtspiAccessibility::AtspiAccessibility(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() const { return true; }

std::int32_t AtspiAccessibility::processIdentifier() const { return static_cast<std::int32_t>(::getpid()); }

bool AtspiAccessibility::isSecureEventInputEnabled() const {
  auto pid = state_->ewmh->frontmostPid();
  if (!pid) return false;
  std::lock_guard guard(state_->lock);
  auto application = state_->applicationOf(*pid);
  if (!application) return false;
  auto focused = state_->focusedOf(application.get());
  return focused && State::isSecure(focused.get());
}

std::expected<AXValue, AXError> AtspiAccessibility::copyAttributeValue(const AXElementRef& element,
                                                                       std::string_view attribute) const {
  switch (element.kind) {
    case Kind::systemWide: {
      if (attribute == AXNames::role) return AXValue{std::u16string(u"AXSystemWide")};
      if (attribute != AXNames::focusedUIElement && attribute != AXNames::focusedApplication) {
        return std::unexpected(AXError::attributeUnsupported);
      }
      auto pid = state_->ewmh->frontmostPid();
      if (!pid) return std::unexpected(AXError::noValue);
      if (attribute == AXNames::focusedApplication) return AXValue{AXElementRef::application(*pid)};
      std::lock_guard guard(state_->lock);
      return state_->focusedElement(*pid);
    }
    case Kind::application: {
      std::lock_guard guard(state_->lock);
      auto application = state_->applicationOf(element.pid);
      if (!application) return std::unexpected(AXError::invalidUIElement);
      if (attribute == AXNames::role) return AXValue{std::u16string(u"AXApplication")};
      if (attribute == AXNames::title) {
        Call call;
        return AXValue{u16(takeString(atspi_accessible_get_name(application.get(), call.out())))};
      }
      if (attribute == AXNames::focusedUIElement) return state_->focusedElement(element.pid);
      if (attribute == AXNames::frontmost) return AXValue{state_->ewmh->frontmostPid() == element.pid};
      if (attribute == AXNames::children || attribute == AXNames::windows) {
        std::vector<AXElementRef> windows;
        Call count;
        int children = atspi_accessible_get_child_count(application.get(), count.out());
        for (int i = 0; i < children; ++i) {
          Call call;
          Owned<AtspiAccessible> child(atspi_accessible_get_child_at_index(application.get(), i, call.out()));
          if (child) windows.push_back(state_->refOf(child.get(), element.pid));
        }
        return AXValue{windows};
      }
      return std::unexpected(AXError::attributeUnsupported);
    }
    case Kind::window:
    case Kind::field: {
      std::lock_guard guard(state_->lock);
      return state_->copyElementAttribute(element, attribute);
    }
  }
  return std::unexpected(AXError::failure);
}

AXError AtspiAccessibility::setAttributeValue(const AXElementRef& element, std::string_view attribute, const AXValue& value) {
  const bool* flag = std::get_if<bool>(&value);
  switch (element.kind) {
    case Kind::systemWide: return AXError::attributeUnsupported;
    case Kind::application:
      if (attribute == AXNames::manualAccessibility || attribute == AXNames::enhancedUserInterface) {
        return flag != nullptr ? AXError::success : AXError::illegalArgument;
      }
      if (attribute == AXNames::frontmost) {
        if (flag == nullptr) return AXError::illegalArgument;
        if (*flag && !state_->ewmh->activate(element.pid)) return AXError::invalidUIElement;
        return AXError::success;
      }
      return AXError::attributeUnsupported;
    case Kind::window: {
      std::lock_guard guard(state_->lock);
      if (state_->element(element) == nullptr) return AXError::invalidUIElement;
      if (attribute != AXNames::main) return AXError::attributeUnsupported;
      return flag != nullptr ? AXError::success : AXError::illegalArgument;
    }
    case Kind::field: {
      std::lock_guard guard(state_->lock);
      AtspiAccessible* accessible = state_->element(element);
      if (accessible == nullptr) return AXError::invalidUIElement;
      if (attribute == AXNames::focused) {
        if (flag == nullptr) return AXError::illegalArgument;
        if (!*flag) return AXError::success;
        Owned<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
        Call call;
        return component && atspi_component_grab_focus(component.get(), call.out()) && !call.failed()
                   ? AXError::success
                   : AXError::cannotComplete;
      }
      if (attribute == AXNames::selectedTextRange) {
        const auto* range = std::get_if<TextRange>(&value);
        if (range == nullptr || !range->found() || range->location < 0 || range->length < 0) return AXError::illegalArgument;
        Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
        if (!text) return AXError::attributeUnsupported;
        auto offsets = State::offsetsOf(accessible);
        auto start = static_cast<int>(offsets.codePoint(range->location));
        auto end = static_cast<int>(offsets.codePoint(range->location + range->length));
        Call call;
        bool done = false;
        if (end == start) {
          done = atspi_text_set_caret_offset(text.get(), start, call.out());
        } else {
          Call count;
          done = atspi_text_get_n_selections(text.get(), count.out()) > 0
                     ? atspi_text_set_selection(text.get(), 0, start, end, call.out())
                     : atspi_text_add_selection(text.get(), start, end, call.out());
        }
        return done && !call.failed() ? AXError::success : AXError::cannotComplete;
      }
      if (attribute == AXNames::value) {
        const auto* text = std::get_if<std::u16string>(&value);
        if (text == nullptr) return AXError::illegalArgument;
        auto utf8 = sim::utf8FromUTF16(*text);
        if (!utf8) return AXError::illegalArgument;
        Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
        if (!editable) return AXError::attributeUnsupported;
        Call call;
        return atspi_editable_text_set_text_contents(editable.get(), utf8->c_str(), call.out()) && !call.failed()
                   ? AXError::success
                   : AXError::cannotComplete;
      }
      return AXError::attributeUnsupported;
    }
  }
  return AXError::failure;
}

std::expected<bool, AXError> AtspiAccessibility::isAttributeSettable(const AXElementRef& element,
                                                                     std::string_view attribute) const {
  if (element.kind != Kind::field) {
    if (!copyAttributeValue(element, AXNames::role)) return std::unexpected(AXError::invalidUIElement);
    return attribute == AXNames::frontmost || attribute == AXNames::main;
  }
  std::lock_guard guard(state_->lock);
  AtspiAccessible* accessible = state_->element(element);
  if (accessible == nullptr) return std::unexpected(AXError::invalidUIElement);
  if (attribute == AXNames::value) {
    Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    return editable && hasState(accessible, ATSPI_STATE_EDITABLE);
  }
  return attribute == AXNames::selectedTextRange || attribute == AXNames::focused;
}

std::expected<AXValue, AXError> AtspiAccessibility::copyParameterizedAttributeValue(const AXElementRef& element,
                                                                                    std::string_view attribute,
                                                                                    const AXValue& parameter) const {
  if (element.kind != Kind::field) return std::unexpected(AXError::parameterizedAttributeUnsupported);
  if (attribute != AXNames::boundsForRange && attribute != AXNames::stringForRange) {
    return std::unexpected(AXError::parameterizedAttributeUnsupported);
  }
  const auto* range = std::get_if<TextRange>(&parameter);
  if (range == nullptr || !range->found() || range->location < 0 || range->length < 0) {
    return std::unexpected(AXError::illegalArgument);
  }
  std::lock_guard guard(state_->lock);
  AtspiAccessible* accessible = state_->element(element);
  if (accessible == nullptr) return std::unexpected(AXError::invalidUIElement);
  if (attribute == AXNames::boundsForRange) return state_->bounds(accessible, *range);
  auto value = State::textOf(accessible);
  if (!value) return std::unexpected(AXError::noValue);
  auto whole = u16(*value);
  auto n = static_cast<std::int64_t>(whole.size());
  if (range->location > n || range->length > n - range->location) return std::unexpected(AXError::illegalArgument);
  return AXValue{whole.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length))};
}

AXError AtspiAccessibility::performAction(const AXElementRef& element, std::string_view action) {
  if (element.kind != Kind::window || action != AXNames::raise) return AXError::actionUnsupported;
  {
    std::lock_guard guard(state_->lock);
    if (state_->element(element) == nullptr) return AXError::invalidUIElement;
  }
  return state_->ewmh->activate(element.pid) ? AXError::success : AXError::cannotComplete;
}

AXError AtspiAccessibility::setMessagingTimeout(const AXElementRef&, double seconds) {
  if (!(seconds >= 0)) return AXError::illegalArgument;
  std::lock_guard guard(state_->lock);
  atspi_set_timeout(seconds == 0 ? defaultTimeoutMillis : static_cast<int>(seconds * 1000), startupTimeoutMillis);
  return AXError::success;
}

}  // namespace tamsel::platform::accessibility
