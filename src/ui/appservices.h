#pragma once

#include <QSharedPointer>

class Settings;
namespace Yx {
class ManagerMedia;
class ManagerNetwork;
class OpenSources;
class Recordings;
} // namespace Yx

// What the program hands to its window: the settings, the media and network
// managers, the list of open sources and the recordings. The program creates
// them once and keeps them; the window and its menus only observe and drive
// them. Every pointer is set.
struct AppServices
{
    Settings *settings = nullptr;
    QSharedPointer<Yx::ManagerMedia> media;
    QSharedPointer<Yx::ManagerNetwork> network;
    Yx::OpenSources *sources = nullptr;
    Yx::Recordings *recordings = nullptr;
};
