/*
 * App is the main window, holding a configuration menu on the left, an explorer on the right and,
 * between them, the panel area above a taskbar. The list of open sources decides which panels
 * exist. Opening a file or connecting to a publisher only adds a source, and the list's added and
 * removed signals make showSource and forgetSource build or drop the matching panel. Taking a
 * panel away through takePanel also removes its source. Closing asks first while a recording runs,
 * then removes every panel at once so the sources stop before the window is destroyed.
 */
#include "ui/app.h"
#include "ui/logging.h"

#include "media/opensources.h"
#include "media/recordings.h"
#include "settings/settings.h"
#include "media/framepublisher.h"
#include "network/videostream.h"
#include "ui/filesexsubmenu.h"
#include "ui/growablewidget.h"
#include "ui/menuconfig.h"
#include "ui/menuexplorer.h"
#include "ui/menutaskbar.h"
#include "ui/moviesource.h"
#include "ui/placenta.h"
#include "ui/recentsources.h"
#include "ui/sprite.h"
#include "ui/task.h"
#include "ui/titlebar.h"
#include "ui/uiresources.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Fixed size of the little-screen window; the screen grab is stretched to exactly this size,
// ignoring its aspect ratio.
const QSize kLittleScreen(960, 540);

QIcon styleIcon(const QString &name)
{
    return QIcon(UiResources::path(UiResources::icon(name)));
}

} // namespace

// The middle column and the panel area both get stretch 1, so the panel area takes whatever width
// and height the three menus leave free.
App::App(const AppServices &services, QWidget *parent) : QMainWindow(parent), m_services(services)
{
    setObjectName(QStringLiteral("App"));
    setWindowTitle(QStringLiteral("Irisel"));

    m_config = new MenuConfig(services.settings, services.recordings);
    m_explorer = new MenuExplorer(services);
    m_taskbar = new MenuTaskbar;
    m_placenta = new Placenta(services.settings);

    auto *middle = new QVBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    middle->addWidget(m_placenta, 1);
    middle->addWidget(m_taskbar, 0, Qt::AlignBottom);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_config, 0, Qt::AlignLeft);
    row->addLayout(middle, 1);
    row->addWidget(m_explorer, 0, Qt::AlignRight);
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("AppCentral"));
    central->setLayout(row);
    setCentralWidget(central);

    buildFileMenu();

    // Dropped files go through openFile's suffix check, while dropped explorer items are handed
    // back to the explorer.
    connect(m_placenta, &Placenta::onSpriteFrame, this, &App::handleSpriteFrame);
    connect(m_placenta, &Placenta::onDropFile, this, &App::openFile);
    connect(m_placenta, &Placenta::onDropItem, m_explorer, &MenuExplorer::handleDrop);
    connect(m_explorer, &MenuExplorer::connectionFailed, this, &App::showMessage);
    connect(m_services.sources, &Yx::OpenSources::added, this, &App::showSource);
    connect(m_services.sources, &Yx::OpenSources::removed, this, &App::forgetSource);
    connectMenus();
}

// removeAllPanels does nothing the second time, so after a close that already emptied the panels
// only the disconnect and the little screen remain; the little screen has no parent and is deleted
// here.
App::~App()
{
    removeAllPanels();
    disconnect(m_services.sources, nullptr, this, nullptr);
    delete m_littleScreen;
}

QList<Publisher> App::publishers() const
{
    return m_services.sources->all();
}

void App::buildFileMenu()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    m_open = file->addAction(QStringLiteral("Open"));
    m_open->setShortcut(QKeySequence::Open);
    // A cancelled dialog gives an empty path and nothing opens; otherwise the suffix is passed as
    // the type for openFile to check.
    connect(m_open, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QString());
        const QFileInfo info(path);
        if (!path.isEmpty() && info.exists())
            openFile(info.absolutePath() + QLatin1Char('/') + info.fileName(), info.suffix());
    });
    m_fullScreen = file->addAction(QStringLiteral("Full Screen"));
    m_fullScreen->setShortcut(QKeySequence::FullScreen);
    m_fullScreen->setCheckable(true);
    m_fullScreen->setChecked(isFullScreen());
    connect(m_fullScreen, &QAction::triggered, this, &App::toggleFullScreen);
    m_quit = file->addAction(QStringLiteral("Quit"));
    m_quit->setShortcut(QKeySequence::Close);
    connect(m_quit, &QAction::triggered, this, &QWidget::close);
}

// Leaving full screen goes to maximised, not to the earlier window state; the action's check mark
// is then read back from the real state.
void App::toggleFullScreen()
{
    if (isFullScreen()) {
        showMaximized();
        m_fullScreen->setChecked(isFullScreen());
        return;
    }
    // Through the normal state first: a maximised window asked for full
    // screen at once keeps its maximised frame on some window managers.
    showNormal();
    // The zero-delay timer runs after the event loop has handled the switch to the normal state.
    QTimer::singleShot(0, this, [this] {
        showFullScreen();
        m_fullScreen->setChecked(isFullScreen());
    });
}

void App::connectMenus()
{
    // A swap reaches the panel area only when both widgets are Tasks that still have panels.
    connect(m_taskbar, &MenuTaskbar::itemSwapped, this, [this](QWidget *w1, QWidget *w2) {
        auto *t1 = qobject_cast<Task *>(w1);
        auto *t2 = qobject_cast<Task *>(w2);
        if (t1 && t2 && t1->panel() && t2->panel())
            m_placenta->swapPanels(t1->panel(), t2->panel());
    });
    connect(m_config, &MenuConfig::wannaResizeSprite, m_placenta, &Placenta::resizeSprite);
    connect(m_config, &MenuConfig::wannaSetDeformation, m_placenta, &Placenta::setDeformation);
    // The icon name is empty when recording stops, which is what the panel title and the task
    // receive in that case.
    connect(m_config, &MenuConfig::recordingStateChanged, this, [this](const QString &name, bool state) {
        const QString icon = state ? QStringLiteral("Recording.png") : QString();
        m_placenta->setTitleIcon(name, icon);
        m_taskbar->setTaskIcon(name, icon);
        m_explorer->refreshPages();
    });
    // The explorer lists the connection under the name the sources list returned, which is not
    // necessarily the publisher's own name.
    connect(m_explorer, &MenuExplorer::wannaConnectTo, this, [this](const Publisher &publisher) {
        const QString name = createSprite(publisher);
        m_explorer->addConnected(name, publisher.information);
    });
    // One lambda per menu captures that menu, so a single grantSize serves the two side menus and
    // the taskbar.
    for (ShrinkableWidget *menu :
         {static_cast<ShrinkableWidget *>(m_config), static_cast<ShrinkableWidget *>(m_explorer),
          static_cast<ShrinkableWidget *>(m_taskbar)})
        connect(menu, &ShrinkableWidget::wannaResize, this, [this, menu](QSize size) { grantSize(menu, size); });
}

// A side menu's width is capped by what the other side menu and the central minimum leave, with a
// floor of 20. For example, in a 1280-wide window with the other menu 300 wide and a central
// minimum of 600, the room is 380, so a request for 500 is granted 380. If the room goes negative,
// the request still gets 20.
void App::grantSize(ShrinkableWidget *menu, QSize size)
{
    // The central area keeps at least its minimum size.
    const QSize central = m_placenta->minimumSize();
    if (menu->isSideMenu()) {
        ShrinkableWidget *other = menu == m_config ? static_cast<ShrinkableWidget *>(m_explorer) : m_config;
        const int room = width() - other->width() - central.width();
        size.setWidth(std::max(20, std::min(size.width(), room)));
    } else {
        const int room = height() - menuBar()->height() - central.height();
        size.setHeight(std::max(20, std::min(size.height(), room)));
    }
    menu->applySize(size);
}

void App::handleSpriteFrame(Sprite *, Yx::Frame, Information::Information_role) {}

void App::handleSpriteRemoved(GrowableWidget *) {}

void App::prepareClose() {}

QString App::uniqueName(const QString &name) const
{
    return m_services.sources->uniqueName(name);
}

// Only the sources list changes here; the panel appears through its added signal and showSource.
QString App::createSprite(Publisher publisher)
{
    return m_services.sources->add(publisher).name;
}

void App::showSource(const Publisher &publisher)
{
    auto *sprite = new Sprite(publisher, m_services.settings);
    addSprite(sprite);
    m_config->addSource(publisher);
}

void App::forgetSource(const Publisher &publisher)
{
    m_config->removeSource(publisher);
    m_explorer->removeConnected(publisher.name);
    // A source taken out of the list elsewhere takes its panel with it.
    if (Sprite *sprite = m_placenta->findSprite(publisher.name))
        takePanel(sprite, false);
}

// A null widget is ignored. The task's context menu opens 100 pixels above the given position, the
// panel's own menu opens at it.
void App::addSprite(GrowableWidget *widget)
{
    if (!widget)
        return;
    auto *task = new Task(widget);
    m_placenta->addPanel(widget);
    m_taskbar->addTask(task);
    widget->restore(true);
    widget->show();
    connect(widget, &GrowableWidget::wannaBeRemoved, this, [this, widget] { removeSprite(widget); });
    connect(widget, &GrowableWidget::showChanged, m_taskbar, &MenuTaskbar::layoutTasks);
    connect(widget, &GrowableWidget::wannaOpenContextMenu, this,
            [this, widget](QPoint position) { openContextMenu(widget, position); });
    connect(task, &Task::wannaOpenContextMenu, this,
            [this, widget](QPoint position) { openContextMenu(widget, position - QPoint(0, 100)); });
    if (auto *sprite = qobject_cast<Sprite *>(widget)) {
        if (auto *stream = qobject_cast<Yx::VideoStream *>(sprite->publisher().publisher.data())) {
            // A stream that says QUIT takes its panel with it (after the signal returns).
            connect(stream, &Yx::VideoStream::hasQuitted, widget, &GrowableWidget::wannaBeRemoved,
                    Qt::QueuedConnection);
        }
    }
}

void App::removeSprite(GrowableWidget *widget)
{
    takePanel(widget, false);
}

// Order matters: the widget's outgoing connections and the source's connections to it are cut
// before it leaves the taskbar and panel area, so no frame or removal request reaches it
// half-removed. Only Sprites take their source out of the list. Without deleteNow the widget is
// deleted later, because this often runs inside the widget's own wannaBeRemoved signal.
void App::takePanel(GrowableWidget *widget, bool deleteNow)
{
    if (!widget)
        return;
    handleSpriteRemoved(widget);
    widget->disconnect();
    if (auto *sprite = qobject_cast<Sprite *>(widget)) {
        if (Yx::FramePublisher *source = sprite->publisher().publisher.data())
            source->disconnect(widget);
    }
    m_taskbar->removeTask(widget);
    m_placenta->removePanel(widget);
    widget->hide();
    if (qobject_cast<Sprite *>(widget))
        m_services.sources->remove(widget->name()); // its recordings end, the menus forget it
    if (deleteNow)
        delete widget;
    else
        widget->deleteLater();
}

// The panel list is copied first because takePanel removes panels from the panel area while the
// loop runs.
void App::removeAllPanels()
{
    if (m_panelsRemoved)
        return;
    m_panelsRemoved = true;
    // Panels leave at once: their sources stop before the window goes.
    const QList<GrowableWidget *> panels = m_placenta->panels();
    for (GrowableWidget *panel : panels)
        takePanel(panel, true);
    m_placenta->clear();
}

// The suffix must match exactly, and QStringList::contains compares case-sensitively by default,
// so "MP4" is refused. Opening errors are shown to the user; success is remembered among the
// recent videos and adds a source.
void App::openFile(const QString &path, const QString &type)
{
    static const QStringList accepted = {QStringLiteral("avi"), QStringLiteral("mp4"), QStringLiteral("mkv")};
    if (!accepted.contains(type) || !QFileInfo::exists(path))
        return;
    Publisher publisher;
    QString error;
    if (!openMovieSource(path, &publisher, &error)) {
        showMessage(error);
        return;
    }
    RecentSources::remember(RecentSources::VIDEOS, publisher.name, QFileInfo(path).absoluteFilePath());
    createSprite(publisher);
    m_explorer->filesPage()->refresh(); // "Last videos opened" shows it now
}

void App::openFilesLater(const QStringList &paths)
{
    for (const QString &movie : paths) {
        const QFileInfo info(movie);
        // A queued call by name runs once the event loop is back, one call per file; it needs
        // openFile to be a slot or invokable.
        QMetaObject::invokeMethod(this, "openFile", Qt::QueuedConnection, Q_ARG(QString, info.absoluteFilePath()),
                                  Q_ARG(QString, info.suffix()));
    }
}

// Empty text shows nothing. The box is opened without blocking and deletes itself when closed.
void App::showMessage(const QString &text)
{
    if (text.isEmpty())
        return;
    qCDebug(lcUi).noquote() << text;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Irisel"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("AppMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    box->open();
    m_message = box;
}

QMenu *App::contextMenuFor(GrowableWidget *panel)
{
    auto *menu = new QMenu(QStringLiteral("Context menu"), this);
    // The guarded pointer makes every action do nothing if the panel has been deleted before the
    // action runs.
    const QPointer<GrowableWidget> guarded(panel);
    QAction *configuration =
        menu->addAction(styleIcon(QStringLiteral("Configuration.png")), QStringLiteral("Configuration"));
    connect(configuration, &QAction::triggered, this, [this, guarded] {
        if (guarded)
            m_config->showConfigFor(guarded->name());
    });
    QAction *restore = menu->addAction(styleIcon(QStringLiteral("Restore.png")), QStringLiteral("Restore"));
    // Restore is offered only while the panel is minimised or maximised.
    restore->setEnabled(panel->minimized() || panel->maximized());
    connect(restore, &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->restore(true);
    });
    QAction *maximize = menu->addAction(styleIcon(QStringLiteral("Maximize.png")), QStringLiteral("Maximize"));
    maximize->setEnabled(!panel->maximized());
    connect(maximize, &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->maximize(true);
    });
    QAction *minimize = menu->addAction(styleIcon(QStringLiteral("Minimize.png")), QStringLiteral("Minimize"));
    minimize->setEnabled(!panel->minimized());
    connect(minimize, &QAction::triggered, this, [guarded] {
        if (guarded)
            guarded->minimize();
    });
    return menu;
}

void App::openContextMenu(GrowableWidget *panel, const QPoint &globalPosition)
{
    QMenu *menu = contextMenuFor(panel);
    // exec blocks until an action is chosen or the menu is dismissed, so deleting the menu right
    // after is its only cleanup.
    menu->exec(globalPosition);
    delete menu;
}

// When m_playToggle is set, every source is paused, otherwise played; entries without a publisher
// object are skipped. The flag flips on each call, even when there are no sources.
void App::playPauseAll()
{
    for (const Publisher &publisher : m_services.sources->all()) {
        if (!publisher.publisher)
            continue;
        if (m_playToggle)
            publisher.publisher->pause();
        else
            publisher.publisher->play();
    }
    m_playToggle = !m_playToggle;
}

void App::showLittleScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // grabWindow(0) captures the whole primary screen; without a screen the grab stays null and
    // the label shows a message instead.
    const QPixmap grab = screen ? screen->grabWindow(0) : QPixmap();
    // The little-screen window is created once and reused; later calls only refresh its picture
    // and bring it to the front.
    if (!m_littleScreen) {
        m_littleScreen = new QLabel;
        m_littleScreen->setObjectName(QStringLiteral("LittleScreen"));
        m_littleScreen->setWindowTitle(QStringLiteral("Little screen"));
        m_littleScreen->setAlignment(Qt::AlignCenter);
        m_littleScreen->setFixedSize(kLittleScreen);
        // A window beside the main one: it never keeps the program running.
        m_littleScreen->setAttribute(Qt::WA_QuitOnClose, false);
    }
    if (grab.isNull())
        m_littleScreen->setText(QStringLiteral("The screen could not be captured."));
    else
        m_littleScreen->setPixmap(grab.scaled(kLittleScreen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_littleScreen->show();
    m_littleScreen->raise();
}

void App::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_F1: showLittleScreen(); break;
    case Qt::Key_Space: playPauseAll(); break;
    // Keys other than F1 and Space are ignored, so they pass on to the parent as Qt does for
    // unaccepted events.
    default: event->ignore(); return;
    }
    event->accept();
}

void App::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // Drawing PE_Widget lets a style sheet background apply to this QWidget subclass.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void App::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // After a resize each menu asks again for its wanted size, which grantSize trims against the
    // new window size.
    for (ShrinkableWidget *menu :
         {static_cast<ShrinkableWidget *>(m_config), static_cast<ShrinkableWidget *>(m_explorer),
          static_cast<ShrinkableWidget *>(m_taskbar)})
        menu->requestWantedSize();
    event->accept();
}

QString App::closeQuestion() const
{
    // Only running recordings raise a question; an empty string means close without asking.
    if (!m_services.recordings->isEmpty())
        return QStringLiteral("A recording is running: quitting stops it. Quit anyway?");
    return QString();
}

void App::closeEvent(QCloseEvent *event)
{
    const QString question = closeQuestion();
    if (!question.isEmpty()) {
        const auto answer = QMessageBox::question(this, QStringLiteral("Irisel"), question,
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Any answer but Yes ignores the event and the window stays open.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    prepareClose();
    // The little screen is closed by hand because it never quits the program on its own.
    if (m_littleScreen)
        m_littleScreen->close();
    removeAllPanels();
    event->accept();
}

void App::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    // Only a change from maximised to the plain normal state recentres the window. For example, on
    // a 1920x1080 screen a 1280x720 window moves to (320, 180).
    if ((change->oldState() & Qt::WindowMaximized) && windowState() == Qt::WindowNoState) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QSize area = screen->size();
            move((area.width() - width()) / 2, (area.height() - height()) / 2);
        }
    }
    // The Full Screen check mark follows the real window state, but only once the menu action
    // exists.
    if (m_fullScreen)
        m_fullScreen->setChecked(isFullScreen());
}
