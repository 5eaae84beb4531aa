#pragma once
// Ownership of GLib resources in C++: nothing in the program frees a GObject,
// a GError, a variant, a list, a main loop or a GLib string by hand.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace fw::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// An owned reference to a GObject (or any type g_object_unref frees).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
struct GVariantUnref {
  void operator()(GVariant* variant) const {
    if (variant) g_variant_unref(variant);
  }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
struct GVariantIterFree {
  void operator()(GVariantIter* iter) const {
    if (iter) g_variant_iter_free(iter);
  }
};
// An iterator GLib made on the heap (g_variant_get's "a…" with a GVariantIter**).
using VariantIterPtr = std::unique_ptr<GVariantIter, GVariantIterFree>;
struct GMainContextUnref {
  void operator()(GMainContext* context) const {
    if (context) g_main_context_unref(context);
  }
};
using MainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;
struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const {
    if (loop) g_main_loop_unref(loop);
  }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;
struct GSourceUnref {
  void operator()(GSource* source) const {
    if (source) g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, GSourceUnref>;
struct GStrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
// A NULL-terminated array of strings, each freed with it.
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
// A list whose items are freed with it, each by `free_item`.
struct GListFreeFull {
  GDestroyNotify free_item;
  void operator()(GList* list) const { g_list_free_full(list, free_item); }
};
using GListPtr = std::unique_ptr<GList, GListFreeFull>;
struct GSListFreeFull {
  GDestroyNotify free_item;
  void operator()(GSList* list) const { g_slist_free_full(list, free_item); }
};
using GSListPtr = std::unique_ptr<GSList, GSListFreeFull>;
struct GHashTableUnref {
  void operator()(GHashTable* table) const {
    if (table) g_hash_table_unref(table);
  }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own to an object we were lent.
template <class T>
GObjectPtr<T> retain(T* object) {
  if (object) g_object_ref(object);
  return GObjectPtr<T>(object);
}

// Takes over a floating variant (what g_variant_new… returns) by sinking it;
// null stays null. A floating variant handed to a call that sinks it itself
// (a builder's "@…", a D-Bus call's parameters) is not wrapped.
inline VariantPtr sink(GVariant* variant) {
  return VariantPtr(variant ? g_variant_ref_sink(variant) : nullptr);
}

// The out-parameter of a call that may fail: `call(…, error.out())`.
class GErrorOut {
 public:
  GError** out() { return &error_; }
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }
  explicit operator bool() const { return error_ != nullptr; }
  // The message, or `fallback` when the call failed without saying why.
  std::string message(const char* fallback = "unknown error") const {
    return error_ && error_->message ? error_->message : fallback;
  }
  GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

// User data for an asynchronous GLib call: the callback owns it from the
// moment it runs, so it is freed exactly once, however the callback returns.
template <class T>
gpointer give_callback_data(T value) {
  return new T(std::move(value));
}
template <class T>
std::unique_ptr<T> take_callback_data(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

}  // namespace fw::gtk
