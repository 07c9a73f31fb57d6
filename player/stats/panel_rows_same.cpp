// Row equality, field by field: the row and gutter records are plain aggregates without comparisons.
#include <tuple>

#include "player/stats/panel_rows.h"

namespace tamsel::player {
namespace {

auto fields(const Gutter::Line& g) { return std::tie(g.values, g.max, g.target); }
auto fields(const Gutter::Bars& g) { return std::tie(g.values, g.max, g.dim); }
auto fields(const Gutter::Stack& g) { return std::tie(g.seconds); }
auto fields(const Gutter::Gauge& g) { return std::tie(g.value, g.cap); }
auto fields(const Gutter::Note& g) { return std::tie(g.text); }
auto fields(const Gutter::None&) { return std::tuple<>(); }
auto fields(const StatsRow::Metric& r) { return std::tie(r.label, r.value, r.unit, r.source, r.gap, r.sub); }
auto fields(const StatsRow::Text& r) { return std::tie(r.label, r.value, r.source, r.gap, r.live); }
auto fields(const StatsRow::Fact& r) { return std::tie(r.label, r.value, r.source, r.live); }
auto fields(const StatsRow::Server& r) { return std::tie(r.state); }

// Same alternative, same fields.
template <class Variant>
bool sameAlternative(const Variant& a, const Variant& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        const auto& y = std::get<std::decay_t<decltype(x)>>(b);
        return fields(x) == fields(y);
      },
      a);
}

}  // namespace

bool StatsPanelRows::same(const Gutter& a, const Gutter& b) { return sameAlternative(a.shape, b.shape); }

bool StatsPanelRows::same(const StatsRow& a, const StatsRow& b) {
  if (!sameAlternative(a.row, b.row)) return false;
  const auto* x = std::get_if<StatsRow::Metric>(&a.row);
  return !x || same(x->gutter, std::get<StatsRow::Metric>(b.row).gutter);
}

}  // namespace tamsel::player
