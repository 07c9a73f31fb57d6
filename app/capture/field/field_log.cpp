#include "app/capture/field/field_log.h"

#include "common/redact.h"
#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"

namespace tamsel::app::field {

FieldLog FieldLog::standard() {
  return {.text = [](std::string_view line) { common::TamselLog::write("APP", line); },
          .keepUserText = common::TamselIdentity::isCanary()};
}

std::string FieldLog::user(std::string_view userText) const { return common::redact(userText, keepUserText); }

}  // namespace tamsel::app::field
