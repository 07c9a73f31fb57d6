#pragma once
// The running Tamsel's entries on the session bus, named once for the program that serves them and
// the commands and processes that call them: both under the bus name of the bundle identifier
// ("org.tamsel", a canary's own). The vocabulary's AddToVocabulary(s text) and the settings links'
// OpenURL(s url).
#include "platform/session/text_service.h"

namespace tamsel::app {

// Path "/org/tamsel/Vocabulary", interface "<bundle>.Vocabulary", method "AddToVocabulary".
platform::session::TextServiceName vocabularyServiceName();
// Path "/org/tamsel/Settings", interface "<bundle>.Settings", method "OpenURL".
platform::session::TextServiceName settingsURLServiceName();

}  // namespace tamsel::app
