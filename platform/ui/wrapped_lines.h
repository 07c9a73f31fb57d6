#pragma once
// keepLinesTall: a word-wrapped label stays at least as tall as its lines need at the width it is
// given. Qt's layouts give a wrapped label its height for its width only when every layout above it
// passes that on; an alignment, a stacked page or a window of fixed size gives it its one-line hint
// instead, and its lower lines are cut.
class QLabel;

namespace tamsel::platform::ui {

void keepLinesTall(QLabel& label);

}  // namespace tamsel::platform::ui
