#pragma once

#include <memory>
#include <string>

#include <glib-object.h>

// Owning handles for GLib and GObject values, so that every early return releases them.
namespace korivane::glib {

struct ObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template<typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const
    {
        if (table)
            g_hash_table_unref(table);
    }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// A list whose elements are GObjects owned by the list.
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// Receives a GError from a C call and frees it:
//     glib::ErrorSlot error;
//     if (!call(..., error.out())) return fail(error.message());
class ErrorSlot {
public:
    ErrorSlot() = default;
    ~ErrorSlot() { g_clear_error(&m_error); }
    ErrorSlot(ErrorSlot const&) = delete;
    ErrorSlot& operator=(ErrorSlot const&) = delete;

    GError** out()
    {
        g_clear_error(&m_error);
        return &m_error;
    }
    bool is_set() const { return m_error != nullptr; }
    bool matches(GQuark domain, int code) const { return g_error_matches(m_error, domain, code); }
    std::string message() const { return m_error ? std::string(m_error->message) : std::string("unknown error"); }

private:
    GError* m_error { nullptr };
};

} // namespace korivane::glib
