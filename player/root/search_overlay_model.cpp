#include "player/root/search_overlay_model.h"

#include <chrono>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"

namespace tamsel::player::root {

namespace async = platform::async;

namespace {

// The Unicode space separators (category Zs) and the tab: what "horizontal whitespace" trims.
bool horizontalSpace(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length in bytes; an invalid byte counts as itself.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  if (length == 1 || at + length > text.size()) return {byte, 1};
  char32_t c = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, length};
}

async::Async<std::vector<SearchResult>> instantOffMain(std::shared_ptr<SearchSource> source, std::string term) {
  co_return source->instant(term);
}

}  // namespace

std::string trimmedHorizontally(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = decode(text, begin);
    if (!horizontalSpace(c)) break;
    begin += length;
  }
  // The end of the last code point that is not a space.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    auto [c, length] = decode(text, at);
    at += length;
    if (!horizontalSpace(c)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

std::shared_ptr<SearchOverlayModel> SearchOverlayModel::make(std::shared_ptr<SearchSource> source, async::MainActor& main,
                                                             platform::Clock& clock, std::string term, Actions actions) {
  return std::shared_ptr<SearchOverlayModel>(
      new SearchOverlayModel(std::move(source), main, clock, std::move(term), std::move(actions)));
}

SearchOverlayModel::SearchOverlayModel(std::shared_ptr<SearchSource> source, async::MainActor& main, platform::Clock& clock,
                                       std::string term, Actions actions)
    : source_(std::move(source)), main_(main), clock_(clock), actions_(std::move(actions)), term_(std::move(term)) {}

SearchOverlayModel::~SearchOverlayModel() { disappeared(); }

void SearchOverlayModel::changed() {
  if (observer_) observer_();
}

std::optional<std::string> SearchOverlayModel::emptyLine() const {
  // The untrimmed term: a term of spaces counts as not empty.
  if (!results_.empty() || term_.empty() || searching_) return std::nullopt;
  return "Nothing found for \u201c" + term_ + "\u201d";
}

void SearchOverlayModel::appeared() {
  warm_ = async::spawn(main_.executor(), warmUp(source_));
  run();
}

void SearchOverlayModel::disappeared() {
  if (warm_) warm_->cancel();
  if (running_) running_->cancel();
  warm_.reset();
  running_.reset();
}

void SearchOverlayModel::setTerm(std::string term) {
  if (term == term_) return;
  term_ = std::move(term);
  changed();
  run();
}

void SearchOverlayModel::run() {
  if (running_) running_->cancel();
  running_ = async::spawn(main_.executor(), searchRun(weak_from_this(), source_, clock_, term_));
}

async::Async<void> SearchOverlayModel::warmUp(std::shared_ptr<SearchSource> source) {
  (void)co_await source->index();  // a failure leaves the instant search empty until titles come
}

async::Async<void> SearchOverlayModel::searchRun(std::weak_ptr<SearchOverlayModel> weak, std::shared_ptr<SearchSource> source,
                                                 platform::Clock& clock, std::string term) {
  auto local = async::spawn(async::Executor::pool(), instantOffMain(source, term));
  std::vector<SearchResult> instant = co_await local.value();
  if (async::isCancelled()) co_return;
  if (auto self = weak.lock()) {
    self->results_ = std::move(instant);
    self->searching_ = !trimmedHorizontally(term).empty();
    self->changed();
    if (!self->searching_) co_return;
  } else {
    co_return;
  }
  (void)co_await async::sleep(std::chrono::milliseconds(180), clock);
  if (async::isCancelled()) co_return;  // the run for the newer text decides
  // The term of this run is the current one: a change would have cancelled it.
  auto full = co_await source->search(term);
  if (async::isCancelled()) co_return;
  if (auto self = weak.lock()) {
    if (full) self->results_ = std::move(*full);
    self->searching_ = false;
    self->changed();
  }
}

void SearchOverlayModel::activate(const SearchResult& result) {
  if (result.kind == SearchKind::person) {
    if (result.item.name) setTerm(*result.item.name);
    return;
  }
  if (actions_.pick) actions_.pick(result.item);
}

void SearchOverlayModel::submit() {
  if (results_.empty() || results_.front().kind == SearchKind::person) return;
  if (actions_.pick) actions_.pick(results_.front().item);
}

void SearchOverlayModel::dictateNow() {
  if (!actions_.dictate) return;
  async::spawn(main_.executor(), dictation(weak_from_this(), actions_.dictate));
}

async::Async<void> SearchOverlayModel::dictation(
    std::weak_ptr<SearchOverlayModel> weak, std::function<async::Async<std::optional<std::string>>()> dictate) {
  std::optional<std::string> text = co_await dictate();
  if (!text) co_return;
  if (auto self = weak.lock()) self->setTerm(std::move(*text));
}

}  // namespace tamsel::player::root
