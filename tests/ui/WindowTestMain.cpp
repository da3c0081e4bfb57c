// Test programs that open windows: the JUCE GUI runtime lives for the whole program, as in a
// host. Under a bare virtual display (no window manager) the window-manager atoms do not
// exist yet; JUCE 7.0.5 looks them up without creating them and then sends the id 0 with a
// window's properties, which the X server refuses and the default X error handler ends the
// program. Creating the atoms first, as a window manager or desktop would, avoids that.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

void createWindowManagerAtoms()
{
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (open != nullptr && intern != nullptr)
        if (void* display = open (nullptr)) {
            for (const char* name : { "KWM_WIN_DECORATION", "WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "WM_STATE",
                                      "WM_TAKE_FOCUS", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_MOTIF_WM_HINTS",
                                      "_NET_FRAME_EXTENTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PING", "_NET_WM_STATE",
                                      "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA", "_WIN_HINTS"})
                intern (display, name, 0);
            // The connection stays open: a virtual display resets, atoms and all, when its
            // last client leaves.
        }
}

}  // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    createWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
