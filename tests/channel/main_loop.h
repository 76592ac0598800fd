// Waiting on the default main context: the loop sleeps until one of its sources fires.
#pragma once

#include <glib.h>

#include <chrono>

namespace plovix::shell::testing {

// How long a wait may take before it counts as failed; waits end on their event, so this is
// only a bound, fit for a loaded machine.
inline constexpr std::chrono::seconds wait_bound{120};

// Runs the default main context until `done` holds or `bound` has passed; whether `done`
// holds. The loop blocks between dispatches, so `done` must turn true in a main-loop callback,
// or the thread that makes it true wakes the context (g_main_context_wakeup).
template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds bound = wait_bound) {
  bool expired = false;
  guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// Runs the default main context until what was queued on it before has been dispatched: an
// idle source of low priority runs only once no source of default priority is ready.
inline bool drain_main_loop() {
  bool ran = false;
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &ran, nullptr);
  return spin_until([&] { return ran; });
}

}  // namespace plovix::shell::testing
