#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace korivane {

// Owns one reference to a GObject.
template<typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller already owns (a "transfer full" return value).
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    // Adds a reference of its own.
    static GObjectRef retain(T* object)
    {
        if (object)
            g_object_ref(object);
        return GObjectRef(object);
    }

    GObjectRef(GObjectRef const& other) : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectRef(GObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectRef& operator=(GObjectRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectRef()
    {
        if (m_object)
            g_object_unref(m_object);
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    explicit GObjectRef(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
// A string or block that GLib allocated and the caller must g_free.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A signal handler that is disconnected when this goes away, unless its object is gone already.
class ScopedSignal {
public:
    ScopedSignal() = default;
    ScopedSignal(gpointer instance, gulong handler)
        : m_instance(static_cast<GObject*>(instance)), m_handler(handler)
    {
        g_object_add_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
    }
    ScopedSignal(ScopedSignal const&) = delete;
    ScopedSignal& operator=(ScopedSignal const&) = delete;
    ~ScopedSignal()
    {
        if (!m_instance)
            return;
        g_object_remove_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
        if (g_signal_handler_is_connected(m_instance, m_handler))
            g_signal_handler_disconnect(m_instance, m_handler);
    }

private:
    GObject* m_instance = nullptr;
    gulong m_handler = 0;
};

// Connects `handler` to `signal` of `instance` for as long as the returned handle lives.
template<typename Handler>
std::unique_ptr<ScopedSignal> connect_signal(gpointer instance, char const* signal, Handler handler,
                                             gpointer data)
{
    return std::make_unique<ScopedSignal>(instance,
                                          g_signal_connect(instance, signal, G_CALLBACK(handler), data));
}

} // namespace korivane
