#pragma once
// The developer pages' frame: a scroll view (indicators shown, no frame) over one column at most
// `maxWidth` wide, padded 24 points on every side, its items `spacing` apart, centred in the page's
// width. Gives the column's layout.
class QScrollArea;
class QVBoxLayout;

namespace tamsel::app::settings_pages {

QVBoxLayout& developerPageColumn(QScrollArea& page, int maxWidth, int spacing);

}  // namespace tamsel::app::settings_pages
