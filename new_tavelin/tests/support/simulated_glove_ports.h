#pragma once

#include "glove/serial_port_list.h"
#include "glove_simulator.h"

#include <QStringList>

namespace tav::fw::test {

// Port enumeration shows only the simulated glove's names (none while it is
// unplugged), as a system would list a USB glove. Undone with an empty lister.
inline void listOnlySimulatedGlove(const sim::GloveSimulator& glove)
{
    setSerialPortListerForTesting([&glove] {
        QStringList names;
        for (const std::string& name : glove.listedPorts()) {
            names.append(QString::fromStdString(name));
        }
        return names;
    });
}

}  // namespace tav::fw::test
