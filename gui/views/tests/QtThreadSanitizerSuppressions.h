// ThreadSanitizer's suppressions for a test program that runs Qt Quick's
// threaded render loop on Mesa. Included by exactly one source file of each
// such program: it defines the hook the sanitizer calls.
#pragma once

// Qt's libraries and Mesa's driver are not built for ThreadSanitizer: their
// own hand-overs between the GUI thread, the render thread, the QML engine,
// the event loop, the bus thread and the rasteriser's threads are invisible
// there, so what they allocate and free of their own is not reported.
// Accesses in our code stay checked. Mesa's driver and what it loads go when
// the last GL context does, which a called_from_lib suppression does not
// allow: their own races are suppressed by name instead. A call queued to the
// GUI thread (QMetaObject::invokeMethod with a function) is built on the
// posting thread and run on the GUI thread; Qt's event queue hands it over
// under its own futex-based mutex, so the slot object's template, which is
// compiled into our program, is named as well. Qt starts its threads
// detached: the C library frees an ended thread's thread-local blocks later,
// from whichever thread trims its cache of thread stacks, and
// ThreadSanitizer does not order a detached thread's end before that free.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libQt5DBus.so.5\n"
           "called_from_lib:libQt5XcbQpa.so.5\n"
           "called_from_lib:libQt5Qml.so.5\n"
           "called_from_lib:libQt5Quick.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libxcb.so.1\n"
           "called_from_lib:libX11.so.6\n"
           "race_top:QtPrivate::QFunctorSlotObject\n"
           "race:_dl_deallocate_tls\n"
           "race:swrast_dri.so\n"
           "race:libGLX_mesa.so.0\n"
           "race:libLLVM-15.so.1\n"
           "mutex:swrast_dri.so\n"
           "mutex:libGLX.so.0\n"
           "mutex:libGLX_mesa.so.0\n"
           "mutex:libGL.so.1\n"
           "mutex:libglapi.so.0\n"
           "mutex:libqxcb-glx-integration.so\n"
           "mutex:libX11.so.6\n"
           "mutex:libxcb.so.1\n"
           "mutex:libLLVM-15.so.1\n"
           "deadlock:swrast_dri.so\n"
           "deadlock:libLLVM-15.so.1\n";
}
