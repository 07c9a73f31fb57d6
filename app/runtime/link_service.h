#pragma once
// LinkService: the application's link service as the runtime singleton drives it: attached to the
// speech engine once while the runtime is built, stopped during the shutdown (the program's is
// app/app's LinkServiceAdapter).

#include "app/runtime/runtime_engine.h"

namespace tamsel::app {

class LinkService {
 public:
  virtual ~LinkService() = default;
  // Main thread, once; never fails.
  virtual void attach(RuntimeEngine& engine) = 0;
  // Main thread; returns at once.
  virtual void stop() = 0;
};

}  // namespace tamsel::app
