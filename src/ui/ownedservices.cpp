/*
 * Creates the services once and fills the AppServices record that the window receives. The sources
 * and recordings are owned here through unique_ptr and handed out as plain pointers, while the
 * media and network managers are shared pointers. The destructor tears down in a fixed order.
 */
#include "ui/ownedservices.h"

#include "media/capture/capturelayer.h"
#include "media/managermedia.h"
#include "media/opensources.h"
#include "media/recordings.h"
#include "network/managernetwork.h"

OwnedServices::OwnedServices(Settings *settings, const Yx::Capture::Backends &backends)
    : m_sources(std::make_unique<Yx::OpenSources>()), m_recordings(std::make_unique<Yx::Recordings>())
{
    m_services.settings = settings;
    m_services.media = QSharedPointer<Yx::ManagerMedia>::create(backends, true);
    m_services.network = QSharedPointer<Yx::ManagerNetwork>::create();
    m_services.sources = m_sources.get();
    m_services.recordings = m_recordings.get();
}

OwnedServices::~OwnedServices()
{
    // Recordings are released first and the sources cleared next; the network is checked last.
    m_recordings.reset();
    m_sources->clear();
    // A local shared pointer keeps the network manager alive for the checks and the call below.
    const QSharedPointer<Yx::ManagerNetwork> network = m_services.network;
    // Only a switch made during the run is undone: opening a session waits.
    if (network && network->currentName() != network->defaultConfiguration().name())
        network->openSession(network->defaultConfiguration());
}
