#pragma once

#include <QCoreApplication>

namespace tav::fw::test {

// The one application object that real ports and queued calls need; it lives for the whole run.
inline void ensureCoreApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "firmware_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

}  // namespace tav::fw::test
