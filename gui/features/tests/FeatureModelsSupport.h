// A Qt application for the model tests (offscreen, no display needed),
// created once for the test process.
#pragma once

#include "tests/support/RuntimeFolder.h"

#include <QGuiApplication>

namespace featuretest {

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "feature-models-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        testsupport::ensureRuntimeFolder();
        static QGuiApplication app(argc, argv);
    }
}

} // namespace featuretest
