#include "app/state/pages_opener.h"

namespace tamsel::app {

void LoggingPagesOpener::open() { log_.info("open the settings window"); }

}  // namespace tamsel::app
