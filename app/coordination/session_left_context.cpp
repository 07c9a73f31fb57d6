// Session: the text before the caret given to the recogniser, once, before any audio is fed.
#include <chrono>

#include "app/coordination/session.h"
#include "app/coordination/stable_word_freezer.h"
#include "platform/async/sleep.h"
#include "platform/base/quoted_text.h"

namespace tamsel::app::coordination {

using platform::async::Async;

Async<void> Session::applyLeftContext(engine::adapter::StreamingSession recogniser) {
  co_await enter();
  const std::string head = "LEFTCTX: session=" + shortID(id_);
  if (presentationHeld_) {
    services_.logs.write(head + " used=false chars=0 gate=unknown (continuation, held)");
    co_return;
  }
  auto& clock = *services_.clock;
  const auto started = clock.now();
  // The route send decides while this sleeps; the wait ends at the first check after it, after
  // about 0.3 s, or when the session begins to tear down.
  while (!leftContextDecision_ && clock.now() - started < std::chrono::milliseconds(300) && !tearingDown_) {
    (void)co_await platform::async::sleep(std::chrono::milliseconds(10), clock);
  }
  const std::string waited = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
  if (!leftContextDecision_) {
    services_.logs.write(head + " used=false chars=0 gate=unknown (no route within " + waited + "ms)");
    co_return;
  }
  if (const auto* unknown = std::get_if<field::LeftContextGate::Unknown>(&*leftContextDecision_)) {
    services_.logs.write(head + " used=false chars=0 gate=unknown (" + unknown->reason + ") waited=" + waited + "ms");
    co_return;
  }
  const auto known = std::get<field::LeftContextGate::Known>(*leftContextDecision_);
  if (known.text.empty()) {
    services_.logs.write(head + " used=false chars=0 gate=start of field, " + known.gate + " waited=" + waited + "ms");
    co_return;
  }
  const std::string status = co_await services_.transcriptionService->setLeftContext(recogniser, known.text);
  const bool used = status.starts_with("used");
  std::string line = head + " used=" + (used ? "true" : "false") + " chars=" +
                     std::to_string(StableWordFreezer::utf16Length(known.text)) + " words=" +
                     std::to_string(StableWordFreezer::words(known.text).size());
  if (services_.dictationsRecorded && services_.dictationsRecorded()) line += " text=" + platform::quotedLiteral(known.text);
  line += " gate=" + known.gate + " ";
  if (used) {
    line += "engine=" + status;
  } else {
    line += "reason=" + platform::quotedLiteral(std::string_view(status).substr(std::min<std::size_t>(8, status.size())));
  }
  services_.logs.write(line + " waited=" + waited + "ms");
}

}  // namespace tamsel::app::coordination
