// Owning handles for GLib objects and errors.
#pragma once

#include <memory>

#include <glib-object.h>

namespace plovix::shell {

// Drops one reference when the handle goes, so a GObjectPtr must be given a reference it already
// owns.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  // g_free accepts null itself, so this one needs no check.
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace plovix::shell
