#pragma once

// Private to the Linux platform layer.

#include <cstddef>
#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace korivane::x11 {

// A System V shared-memory segment attached to the X server, into which XShmGetImage writes a screen
// read without sending the pixels over the socket. Detached from both sides when destroyed.
class ShmSegment {
public:
    // None when the server cannot attach it; the caller then reads over the socket.
    static std::unique_ptr<ShmSegment> attach(Display* display, std::size_t bytes);

    ~ShmSegment();
    ShmSegment(ShmSegment const&) = delete;
    ShmSegment& operator=(ShmSegment const&) = delete;

    XShmSegmentInfo* info() { return &m_info; }
    std::size_t size() const { return m_size; }

    // For a segment ended after Xlib may be gone (the process is exiting): it is then unmapped here
    // without a word to the server, which lets go of its side when this process's connection ends.
    void forget_server() { m_display = nullptr; }

private:
    ShmSegment(Display* display, XShmSegmentInfo info, std::size_t size)
        : m_display(display), m_info(info), m_size(size)
    {}

    Display* m_display;
    XShmSegmentInfo m_info;
    std::size_t m_size;
};

} // namespace korivane::x11
