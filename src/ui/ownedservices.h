#pragma once

#include "ui/appservices.h"

#include <memory>

namespace Yx {
namespace Capture {
class Backends;
}
} // namespace Yx

// The services of a window program, made once and kept until the program
// ends: the media manager on the given camera backends, the network manager,
// the open sources and the recordings, with the program's settings. The
// window is handed services().
class OwnedServices
{
public:
    OwnedServices(Settings *settings, const Yx::Capture::Backends &backends);
    // Ends every recording, lets go of the sources, and puts the computer
    // back on the network it started on when the run switched it.
    ~OwnedServices();
    OwnedServices(const OwnedServices &) = delete;
    OwnedServices &operator=(const OwnedServices &) = delete;

    const AppServices &services() const { return m_services; }

private:
    std::unique_ptr<Yx::OpenSources> m_sources;
    std::unique_ptr<Yx::Recordings> m_recordings;
    AppServices m_services;
};
