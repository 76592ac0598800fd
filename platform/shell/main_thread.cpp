#include "platform/shell/main_thread.h"

#include <glib.h>

namespace plovix::shell {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// An attached source rather than g_main_context_invoke_full: that one runs the closure on the
// calling worker itself whenever no thread holds the default context at that moment.
void MainThread::post(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)),
                        delete_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void MainThread::run_or_post(std::function<void()> fn) const {
  if (is_current()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

}  // namespace plovix::shell
