#pragma once

#include <memory>

#include <gio/gio.h>

namespace korivane {

// Owning handles for GLib and GObject values.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// A list whose elements are GObjects owned by the list.
struct GObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

// Receives a GError from a GLib call: `GErrorOut error; g_call(..., error.out());`.
class GErrorOut {
public:
    GError** out() { return &m_raw; }
    ~GErrorOut()
    {
        if (m_raw)
            g_error_free(m_raw);
    }
    GErrorOut() = default;
    GErrorOut(GErrorOut const&) = delete;
    GErrorOut& operator=(GErrorOut const&) = delete;

    explicit operator bool() const { return m_raw != nullptr; }
    char const* message() const { return m_raw && m_raw->message ? m_raw->message : "unknown error"; }
    GError const* get() const { return m_raw; }

private:
    GError* m_raw = nullptr;
};

} // namespace korivane
