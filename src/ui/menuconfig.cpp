#include "ui/menuconfig.h"

#include "media/publisher.h"
#include "ui/cfgsubmenu.h"
#include "ui/spritescfgsubmenu.h"
#include "ui/writercfgview.h"

#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

CfgSubmenu *emptyPage(const QString &objectName)
{
    auto *page = new CfgSubmenu;
    page->setObjectName(objectName);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(2, 2, 2, 2);
    column->addStretch(1);
    return page;
}

} // namespace

MenuConfig::MenuConfig(Settings *settings, Yx::Recordings *recordings, QWidget *parent)
    : ShrinkableWidget(QStringLiteral("System"), LEFT, parent)
{
    setObjectName(QStringLiteral("MenuConfig"));
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("ConfigTabs"));
    m_appli = emptyPage(QStringLiteral("AppliCfgSubmenu"));
    m_sprites = new SpritesCfgSubmenu(settings);
    m_tools = emptyPage(QStringLiteral("ToolsCfgSubmenu"));
    m_recorder = new WriterCfgView(recordings);
    m_tabs->addTab(m_appli, QStringLiteral("Appli"));
    m_tabs->addTab(m_sprites, QStringLiteral("Sprites"));
    m_tabs->addTab(m_tools, QStringLiteral("Tools"));
    m_tabs->addTab(m_recorder, QStringLiteral("Recorder"));
    // "Appli" stays empty until the application fills it.
    m_tabs->setCurrentWidget(m_sprites);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("MenuConfigScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_tabs);
    setCentralWidget(scroll);
    setExpandedSize(QSize(400, 600));

    connect(m_sprites, &SpritesCfgSubmenu::wannaResizeSprite, this, &MenuConfig::wannaResizeSprite);
    connect(m_sprites, &SpritesCfgSubmenu::wannaSetDeformation, this, &MenuConfig::wannaSetDeformation);
    connect(m_recorder, &WriterCfgView::recordingStateChanged, this, &MenuConfig::recordingStateChanged);
}

ShrinkableWidget *MenuConfig::addAppliSection(const QString &title, QWidget *content)
{
    auto *column = qobject_cast<QBoxLayout *>(m_appli->layout());
    if (!column || !content)
        return nullptr;
    auto *section = new ShrinkableWidget(title, ShrinkableWidget::TOP, m_appli);
    section->setObjectName(QStringLiteral("AppliSection"));
    section->setHandleHidden(true);
    section->setCentralWidget(content);
    // Open, the section is as tall as its content wants and may grow; folded,
    // only its title shows.
    connect(section, &ShrinkableWidget::wannaResize, section, [section, content](QSize) {
        if (section->isCollapsed()) {
            section->setFixedHeight(section->toggle()->sizeHint().height() + 4);
            return;
        }
        // No least height of its own: its layout's follows the content as it
        // grows (controls shown, lines wrapped), so a tall page scrolls.
        section->setMinimumHeight(0);
        section->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    section->requestWantedSize();
    // The stretch goes to the newest section; the ones before keep their size.
    for (int i = 0; i < column->count(); ++i)
        column->setStretch(i, 0);
    const int at = column->count() > 0 && column->itemAt(column->count() - 1)->spacerItem() ? column->count() - 1
                                                                                           : column->count();
    if (at < column->count())
        delete column->takeAt(at); // the page's closing stretch: the section takes the room now
    column->insertWidget(at, section, 1);
    return section;
}

void MenuConfig::addSource(const Publisher &publisher)
{
    for (CfgSubmenu *page : {m_appli, static_cast<CfgSubmenu *>(m_sprites), m_tools})
        page->addSource(publisher);
    if (publisher.publisher)
        m_recorder->addSource(publisher, SpritesCfgSubmenu::nativeSizeOf(publisher));
}

void MenuConfig::removeSource(const Publisher &publisher)
{
    for (CfgSubmenu *page : {m_appli, static_cast<CfgSubmenu *>(m_sprites), m_tools})
        page->removeSource(publisher);
    // Its recordings end here, their files flushed and closed, before the source stops.
    m_recorder->removeSource(publisher.name);
}

void MenuConfig::showConfigFor(const QString &name)
{
    if (isCollapsed())
        expand();
    m_tabs->setCurrentWidget(m_sprites);
    m_sprites->select(name);
}
