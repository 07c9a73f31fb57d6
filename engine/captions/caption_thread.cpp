#include "engine/captions/caption_thread.h"

#include <pthread.h>

#include <memory>

#include "platform/base/check.h"

namespace tamsel::engine {

namespace {
struct Start {
  std::string name;
  std::function<void()> body;
};

void* run(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

void startCaptionThread(const std::string& name, std::function<void()> body, std::size_t stackBytes) {
  pthread_attr_t attributes;
  TAMSEL_CHECK(pthread_attr_init(&attributes) == 0, "caption thread attributes");
  TAMSEL_CHECK(pthread_attr_setstacksize(&attributes, stackBytes) == 0, "caption thread stack size");
  TAMSEL_CHECK(pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0, "caption thread detached");
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, run, start.get());
  pthread_attr_destroy(&attributes);
  TAMSEL_CHECK(failed == 0, "start a caption thread");
  start.release();  // the thread owns it now
}

}  // namespace tamsel::engine
