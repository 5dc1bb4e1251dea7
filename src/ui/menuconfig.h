#pragma once

#include "ui/shrinkablewidget.h"

class CfgSubmenu;
class Settings;
class SpritesCfgSubmenu;
class QTabWidget;
class WriterCfgView;
struct Publisher;
namespace Yx {
class Recordings;
}

// The configuration menu docked on the left ("System"): the pages "Appli"
// (filled by the application), "Sprites" (the open panels' sources),
// "Tools" and "Recorder".
class MenuConfig : public ShrinkableWidget
{
    Q_OBJECT

public:
    // Source adjustments are kept in `settings`; the recorder page drives `recordings`.
    MenuConfig(Settings *settings, Yx::Recordings *recordings, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }
    CfgSubmenu *appliPage() const { return m_appli; }
    SpritesCfgSubmenu *spritesPage() const { return m_sprites; }
    CfgSubmenu *toolsPage() const { return m_tools; }
    WriterCfgView *recorderPage() const { return m_recorder; }

    // Adds a collapsible section bearing `title` to the "Appli" page, holding
    // `content`: sections stack from the top, the newest takes the room left.
    ShrinkableWidget *addAppliSection(const QString &title, QWidget *content);

    // Keep the pages' source lists in step with the open panels.
    void addSource(const Publisher &publisher);
    void removeSource(const Publisher &publisher);
    // Shows the "Sprites" page with the panel `name` selected.
    void showConfigFor(const QString &name);

signals:
    void wannaResizeSprite(QString itemName, QSize size);
    void wannaSetDeformation(QString itemName, bool state);
    void recordingStateChanged(QString itemName, bool state);

private:
    QTabWidget *m_tabs;
    CfgSubmenu *m_appli;
    SpritesCfgSubmenu *m_sprites;
    CfgSubmenu *m_tools;
    WriterCfgView *m_recorder;
};
