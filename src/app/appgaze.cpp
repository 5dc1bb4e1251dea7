/*
 * AppGaze is the eye-tracking window built on App. Its constructor restores the eye zone and last
 * calibration from Settings, builds the shapes drawn over the eye and front panels, adds the gaze
 * and calibration panels and the menus, and wires GazeSession signals to the show… methods that
 * move those shapes. A press-and-hold calibration runs through a CalibrationSprite: its open and
 * close signals feed points to the session, and removing it (handleSpriteRemoved) finishes the
 * calibration, which ends in endCalibration. Guided calibration and validation use the
 * GuidedCalibrationSprite kept in m_guided. View modes fold or open the menus, then layoutPanels
 * places the panels once the central area has its new size; m_layoutPending is shared with
 * eventFilter for this. The destructor writes the zone and calibration back to Settings.
 */
#include "app/appgaze.h"
#include "ui/logging.h"

#include "app/bddwidget.h"
#include "app/recordinggazewindow.h"
#include "app/calibrationcfgview.h"
#include "app/calibrationsprite.h"
#include "app/guidedcalibrationsprite.h"
#include "app/gazecfgview.h"
#include "app/graphemodelsprite.h"
#include "app/graphesprite.h"
#include "gaze/calibrationlibrary.h"
#include "gaze/gazesources.h"
#include "media/framepublisher.h"
#include "media/information.h"
#include "media/managermedia.h"
#include "media/recordings.h"
#include "network/binmessage.h"
#include "network/videostream.h"
#include "settings/settings.h"
#include "ui/cfgsubmenu.h"
#include "ui/drawning.h"
#include "ui/framedisplayerqt.h"
#include "ui/menuconfig.h"
#include "ui/menuexplorer.h"
#include "ui/writercfgview.h"
#include "ui/menutaskbar.h"
#include "ui/placenta.h"
#include "ui/sprite.h"
#include "ui/zone.h"
#include "vision/calibrationmodel.h"

#include <QActionGroup>
#include <QCursor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QVBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace {

// Builds a shape of the given kind at the origin with the box 0..width-1 by 0..height-1, so width
// 7 spans 0 to 6. The brush and pen share one colour, and the trail flag and duration go to
// setTrail.
QSharedPointer<Drawning> makeShape(int kind, int width, int height, const QColor &colour, bool trail, int trailMs)
{
    auto shape = QSharedPointer<Drawning>::create(kind, 0, 0, width - 1, height - 1, QBrush(colour), QPen(colour));
    shape->setTrail(trail, trailMs);
    return shape;
}

// The colour comes by value, so the caller's colour keeps its alpha and only the returned copy
// changes.
QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// The network frame server's stream on port 3000 behind a panel, if any.
Yx::VideoStream *calibrationStreamOf(Sprite *sprite)
{
    // A null sprite returns before publisher() is reached.
    if (!sprite)
        return nullptr;
    // Any publisher that is not a VideoStream, or no publisher at all, gives null here.
    auto *stream = qobject_cast<Yx::VideoStream *>(sprite->publisher().publisher.data());
    // Only a stream whose address has port 3000 is returned; a stream on any other port gives
    // nullptr.
    return stream && stream->address().port() == 3000 ? stream : nullptr;
}

} // namespace

// Order matters here: the shapes exist before syncEyeZone and assignRole can use them, and both
// panels exist before buildMenus, whose actions and last calls reach m_gazeView and
// m_calibrationView.
AppGaze::AppGaze(const AppServices &services, GazeSession *session, GazeSources *feed, QWidget *parent)
    : App(services, parent), m_session(session), m_feed(feed)
{
    Settings *stored = settings();
    // This trail is centred on the glint by showPupil and starts hidden.
    m_pupilTrail = makeShape(Drawning::ELLIPSE, 7, 7, QColor(255, 255, 0), true, 150);
    m_pupilTrail->setVisible(false);
    m_pupilEllipse = makeShape(Drawning::ELLIPSE, 28, 28, QColor(0, 255, 20, 50), false, 0);
    m_pupilDot = makeShape(Drawning::ELLIPSE, 8, 8, QColor(0, 255, 20), true, 150);
    m_gazeMarker = makeShape(Drawning::CIRCLE, 28, 28, QColor(0, 255, 0), true, 350);
    m_gazeMarker->setVisible(false); // shown with the first gaze point: no mapping, no marker
    m_gazeDot = makeShape(Drawning::ELLIPSE, 4, 4, QColor(0, 255, 0), false, 0);
    m_gazeDot->setVisible(false);
    // Default zone used when Settings holds no valid one: top-left (128, 50), 418 by 270.
    QRect zone(QPoint(128, 50), QSize(418, 270));
    if (stored->eyeZone().isValid())
        zone = stored->eyeZone();
    m_eyeZone = QSharedPointer<Zone>::create(zone.topLeft(), zone.size(), QColor(255, 255, 255, 150), true, true);
    // A shape keeps its centre and size: centred so that its rectangle is
    // the saved one exactly (an even size would otherwise move it a pixel up
    // and left at every start).
    m_eyeZone->setCenter(zone.topLeft() + QPoint(zone.width() / 2, zone.height() / 2));
    m_eyeZone->setBrush(QBrush(QColor(255, 255, 255, 40)));
    m_eyeZone->setTrail(false, 0);
    m_eyeZone->setVisible(false);
    // The zone is hidden at this point, so the session is given an empty rectangle.
    syncEyeZone();

    CalibrationModel *model = m_session->model();
    const int type = stored->modelType();
    // The stored type is applied only when it is a known type and the model is not fitted yet, so
    // a fitted model keeps its own type.
    if (CalibrationModel::isKnownType(type) && !model->isFitted())
        model->setModelType(CalibrationModel::ModelType(type));
    // The calibration in use when the window was last closed is in use again.
    if (!model->isFitted() && !stored->modelSamples().isEmpty()) {
        // With no stored details, the default CalibrationDetails goes to resumeCalibration.
        CalibrationDetails details;
        if (!stored->modelDetails().isEmpty())
            CalibrationDetails::fromJson(stored->modelDetails(), &details);
        // The stored samples, eye centre, details and id all come from what the destructor saved.
        m_session->resumeCalibration(stored->modelSamples(), stored->modelEyeCentre(), details, stored->modelId());
    }

    // The gaze panel and the calibration panel, in the "Appli" page's
    // collapsible section "Irisel".
    m_gazeView = new GazeCfgView(stored);
    // Filled from the model before the panel is shown.
    m_calibrationView = new CalibrationCfgView(model, stored);
    m_calibrationView->refresh();
    auto *irisel = new QWidget;
    irisel->setObjectName(QStringLiteral("IriselSection"));
    auto *panels = new QVBoxLayout(irisel);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->addWidget(m_gazeView);
    // Stretch factor 1 gives the calibration panel the spare height of the section.
    panels->addWidget(m_calibrationView, 1);
    menuConfig()->addAppliSection(QStringLiteral("Irisel"), irisel);
    // Without an "Appli" page, source additions and removals are not forwarded to the gaze panel.
    if (CfgSubmenu *appli = menuConfig()->appliPage()) {
        connect(appli, &CfgSubmenu::onSourceAdded, m_gazeView, &GazeCfgView::addSource);
        connect(appli, &CfgSubmenu::onSourceRemoved, m_gazeView, &GazeCfgView::removeSource);
    }

    // buildMenus must run before setViewMode so that m_viewGroup exists and the Free action gets
    // checked.
    buildMenus();
    // Lets eventFilter see the central area's resizes, which drive layoutPanels.
    placenta()->installEventFilter(this);
    setViewMode(FREE);

    connect(menuConfig(), &MenuConfig::recordingStateChanged, m_gazeView, &GazeCfgView::setRecordingState);
    // Order: visibility first, then the session's zone is synced from it, then the panel shows the
    // rectangle, or an empty one when the zone is hidden.
    connect(m_gazeView, &GazeCfgView::onBtnZone, this, [this](bool on) {
        m_eyeZone->setVisible(on);
        syncEyeZone();
        m_gazeView->setZone(on ? m_eyeZone->rect() : QRect());
    });
    connect(m_gazeView, &GazeCfgView::onRoleChanged, this, &AppGaze::assignRole);
    // Unchecking removes the calibration screen, and handleSpriteRemoved then finishes a
    // calibration that is running.
    connect(m_gazeView, &GazeCfgView::onCalibratePressed, this, [this](bool on) {
        if (on) {
            startCalibration();
        } else if (CalibrationSprite *sprite = calibrationSprite()) {
            removeSprite(sprite);
        }
    });
    connect(m_gazeView, &GazeCfgView::onGraphPressed, this, &AppGaze::onGraphPressed);
    connect(m_calibrationView, &CalibrationCfgView::onModelPressed, this, &AppGaze::onModelPressed);

    connect(m_session, &GazeSession::pupilResult, this, &AppGaze::showPupil);
    connect(m_session, &GazeSession::gazeResult, this, &AppGaze::showGaze);
    // Only the filtered picture is used; the flag, point and time stamp are dropped.
    connect(m_session, &GazeSession::targetResult, this,
            [this](cv::Mat filtered, bool, cv::Point, Yx::time_stamp) { showTarget(filtered); });
    connect(m_session, &GazeSession::referenceCaptured, this, &AppGaze::showReferenceTaken);
    connect(m_session, &GazeSession::calibrationFinished, this, &AppGaze::endCalibration);
    // A calibration started elsewhere (a network API client): its screen comes up as for the button,
    // the guided screen for a guided one.
    connect(m_session, &GazeSession::calibrationStarted, this, [this] {
        // A guided calibration opens its own screen only when none is open, and the gaze marker is
        // hidden while it runs.
        if (m_session->guidedPhase() == GazeSession::GUIDED_CALIBRATION) {
            if (!m_guided) {
                openGuidedSprite();
                m_gazeMarker->setVisible(false);
            }
        } else if (!calibrationSprite()) {
            // startCalibration puts its screen up before starting the session, so for a
            // button-started calibration this finds the sprite and opens no second screen.
            showCalibrationScreen();
            m_calibrationView->refresh();
        }
    });
    connect(m_session, &GazeSession::calibrationApplied, m_calibrationView, &CalibrationCfgView::refresh);
    // A second connection to the same signal: the panel is refreshed, then shown the new accuracy.
    connect(m_session, &GazeSession::calibrationApplied, this,
            [this] { m_calibrationView->setAccuracy(m_session->accuracy()); });
    connect(m_session, &GazeSession::guidedTarget, this, &AppGaze::showGuidedTarget);
    connect(m_session, &GazeSession::guidedEnded, this, &AppGaze::endGuided);
    connect(m_session, &GazeSession::validationFinished, m_calibrationView, &CalibrationCfgView::setAccuracy);
    connect(m_calibrationView, &CalibrationCfgView::guidedPressed, this, &AppGaze::startGuidedCalibration);
    connect(m_calibrationView, &CalibrationCfgView::validatePressed, this, &AppGaze::startValidation);
    // Without a stored front field of view, 0.0 is passed.
    m_session->setFrontFieldOfView(stored->frontFieldOfView().value_or(0.0));
    m_calibrationView->setAccuracy(m_session->accuracy());
    // Model changes refresh the panel only while the model is fitted.
    connect(model, &CalibrationModel::onChanged, this, [this] {
        if (m_session->model()->isFitted())
            m_calibrationView->refresh();
    });
}

// The calibration is abandoned before anything is saved, because every saved value below depends
// on whether the model is fitted.
AppGaze::~AppGaze()
{
    // Closed during a calibration: it is dropped, never kept half made.
    if (m_session->isCalibrating())
        m_session->abandonCalibration();
    // The zone's rectangle is saved even when the zone is hidden.
    settings()->setEyeZone(m_eyeZone->rect());
    settings()->setModelType(int(m_session->model()->modelType()));
    // The calibration in use, to be in use again at the next start.
    settings()->setModelSamples(m_session->model()->isFitted() ? m_session->model()->points()
                                                               : QVector<CalibrationPoint>());
    // The eye centre is saved whether or not the model is fitted; samples, details and id are
    // saved empty for an unfitted model, so the next start resumes nothing.
    settings()->setModelEyeCentre(m_session->model()->eyeCentre());
    settings()->setModelDetails(m_session->model()->isFitted() ? m_session->details().toJson() : QByteArray());
    settings()->setModelId(m_session->model()->isFitted() ? m_session->calibrationId() : QString());
    if (CalibrationSprite *sprite = calibrationSprite())
        sprite->restoreBrightness();
    // Side windows are deleted before the session connections are cut.
    closeBrowser();
    // Cuts the session's and the model's signals to this window so that nothing reaches it while
    // it is being destroyed.
    disconnect(m_session, nullptr, this, nullptr);
    disconnect(m_session->model(), nullptr, this, nullptr);
    m_replayMarkers.clear();
}

CalibrationLibrary *AppGaze::library() const
{
    return m_session->library();
}

// The returned names are also the texts of the view actions, which setViewMode matches;
// CALIBRATION has no action and gives an empty string.
QString AppGaze::viewModeName(ViewMode mode)
{
    switch (mode) {
    case RUNNING:
        return QStringLiteral("Running");
    case ERGONOMIC:
        return QStringLiteral("Ergonomic");
    case MINIMUM:
        return QStringLiteral("Minimum");
    case FREE:
        return QStringLiteral("Free");
    case CALIBRATION:
        break;
    }
    return QString();
}

void AppGaze::buildMenus()
{
    m_viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    m_viewGroup = new QActionGroup(this);
    m_viewGroup->setExclusive(true);
    int shortcut = 1;
    // Shortcuts follow this order: Ctrl+1 Running, Ctrl+2 Ergonomic, Ctrl+3 Minimum, Ctrl+4 Free.
    for (ViewMode mode : {RUNNING, ERGONOMIC, MINIMUM, FREE}) {
        QAction *action = m_viewMenu->addAction(viewModeName(mode));
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(shortcut++)));
        action->setCheckable(true);
        m_viewGroup->addAction(action);
        // The mode is captured by value, so each action keeps its own mode.
        connect(action, &QAction::triggered, this, [this, mode] { setViewMode(mode); });
    }
    QMenu *data = menuBar()->addMenu(tr("&Data"));
    m_viewDatabase = data->addAction(QStringLiteral("View database"));
    connect(m_viewDatabase, &QAction::triggered, this, &AppGaze::openBrowser);
    m_import = data->addAction(QStringLiteral("Import file"));
    connect(m_import, &QAction::triggered, this, &AppGaze::importCalibrationFile);
    data->addSeparator();
    m_recordingGazeAction = data->addAction(QStringLiteral("Gaze for a recording…"));
    connect(m_recordingGazeAction, &QAction::triggered, this, &AppGaze::openRecordingGaze);

    // What a session needs most, with keys of its own.
    QMenu *session = menuBar()->addMenu(tr("&Session"));
    m_calibrateAction = session->addAction(QStringLiteral("Calibrate / Terminate calibration"));
    m_calibrateAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    // Goes through the gaze panel's calibrate button, as a mouse click would, so the key and the
    // button share one path.
    connect(m_calibrateAction, &QAction::triggered, this, [this] { m_gazeView->calibrateButton()->click(); });
    m_recordAllAction = session->addAction(QStringLiteral("Record all"));
    m_recordAllAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    connect(m_recordAllAction, &QAction::triggered, this, [this] { menuConfig()->recorderPage()->recordAll(); });
    QAction *stopAll = session->addAction(QStringLiteral("Stop all recordings"));
    stopAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    connect(stopAll, &QAction::triggered, this, [this] { services().recordings->stopAll(); });

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    m_aboutAction = help->addAction(QStringLiteral("About Irisel"));
    connect(m_aboutAction, &QAction::triggered, this, &AppGaze::showAbout);
    m_calibrationView->showModelControls(true);
    m_calibrationView->showSamples(true);
}

void AppGaze::showAbout()
{
    // The box deletes itself on close (WA_DeleteOnClose), and open() shows it without blocking
    // this method.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("About Irisel"),
                                QStringLiteral("<b>Irisel %1</b>").arg(QStringLiteral(IRISEL_VERSION)),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("AboutBox"));
    box->setInformativeText(QStringLiteral(
        "Eye tracking with a head-mounted eye camera and front camera: the pupil in every eye frame, the gaze "
        "in the front picture after a calibration, recordings with their results.\n\n"
        "Keys: Ctrl+1 to Ctrl+4 view modes, Ctrl+K calibrate, Ctrl+R record all, Space play or pause, F1 a "
        "picture of the screen; on the calibration screen Enter finishes, Escape abandons."));
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    box->open();
    m_about = box;
}

void AppGaze::connectMenus()
{
    // Adds nothing to App's menu wiring.
    App::connectMenus();
}

void AppGaze::openBrowser()
{
    // Only one browser at a time: an open one is brought back and raised instead of making a
    // second.
    if (m_browser) {
        m_browser->showNormal();
        m_browser->raise();
        return;
    }
    // The samples are drawn on the front picture they were seen in.
    Sprite *front = findSpriteByRole(Information::FRONT);
    // An empty QSize when there is no front panel or it has no picture yet.
    const QSize frontSize = front && front->display()->hasPicture() ? front->display()->pictureSize() : QSize();
    auto *browser = new BddWidget(library(), frontSize);
    browser->setAttribute(Qt::WA_DeleteOnClose, true);
    browser->setAttribute(Qt::WA_QuitOnClose, false); // closes with the main window, never keeps the program
    // A stored calibration chosen in the browser reaches the session through useStoredCalibration.
    connect(browser, &BddWidget::wannaUse, this, &AppGaze::useStoredCalibration);
    m_browser = browser;
    browser->show();
}

void AppGaze::openRecordingGaze()
{
    // Created only when none exists; the attribute and the showing are applied on every call.
    if (!m_recordingGaze)
        m_recordingGaze = new RecordingGazeWindow;
    m_recordingGaze->setAttribute(Qt::WA_DeleteOnClose, true);
    m_recordingGaze->showNormal();
    m_recordingGaze->raise();
    m_recordingGaze->activateWindow();
}

// The recording's window is deleted even when no browser is open; deleting a null pointer does
// nothing.
void AppGaze::closeBrowser()
{
    // The window of a recording's gaze goes with the browser: a side window
    // never keeps the program alive (closing it stops its work).
    delete m_recordingGaze.data();
    if (!m_browser)
        return;
    // The browser's signals to this window are cut before it is deleted.
    m_browser->disconnect(this);
    delete m_browser.data();
}

// Returns the panel of the first publisher whose information has the role; null when no publisher
// has that role or no panel has its name.
Sprite *AppGaze::findSpriteByRole(int role) const
{
    for (const Publisher &publisher : publishers()) {
        if (publisher.information && publisher.information->role == role)
            return placenta()->findSprite(publisher.name);
    }
    return nullptr;
}

// Graphs are matched on their "Type" property read as an int; the first match wins.
GrapheSprite *AppGaze::findGraph(TypeGraph type) const
{
    for (GrapheSprite *graph : placenta()->findChildren<GrapheSprite *>()) {
        if (graph->property("Type").toInt() == int(type))
            return graph;
    }
    return nullptr;
}

// Null when no press-and-hold calibration screen is open.
CalibrationSprite *AppGaze::calibrationSprite() const
{
    return placenta()->findChild<CalibrationSprite *>();
}

// The view action with this mode's name is checked; CALIBRATION's empty name checks none, and any
// still-checked action is then unchecked explicitly.
void AppGaze::setViewMode(ViewMode mode)
{
    m_viewMode = mode;
    if (m_viewGroup) {
        const QString name = viewModeName(mode);
        for (QAction *action : m_viewGroup->actions())
            action->setChecked(!name.isEmpty() && action->text() == name);
        if (name.isEmpty() && m_viewGroup->checkedAction())
            m_viewGroup->checkedAction()->setChecked(false);
    }
    // Each mode folds or opens the config, taskbar and explorer menus; CALIBRATION folds them all
    // as RUNNING does.
    switch (mode) {
    case RUNNING:
    case CALIBRATION:
        menuConfig()->collapse();
        menuTaskbar()->collapse();
        menuExplorer()->collapse();
        break;
    case ERGONOMIC:
        menuConfig()->expand();
        menuTaskbar()->collapse();
        menuExplorer()->collapse();
        break;
    case MINIMUM:
        menuConfig()->collapse();
        menuExplorer()->collapse();
        menuTaskbar()->expand();
        break;
    case FREE:
        menuConfig()->expand();
        menuTaskbar()->expand();
        menuExplorer()->expand();
        break;
    }
    // The panels are placed with the size the central area has once the
    // menus have folded or opened: the window's layout runs now, and the
    // area's resize (seen by eventFilter) places them. An area whose size
    // does not change is laid out at once.
    m_layoutPending = true;
    // Running the layout now may resize the central area, and its Resize event reaches
    // eventFilter, which calls layoutPanels and clears m_layoutPending.
    if (QLayout *frame = centralWidget() ? centralWidget()->layout() : nullptr)
        frame->activate();
    // Still pending means no resize came, so the panels are placed at once with the current size.
    if (m_layoutPending)
        layoutPanels();
}

bool AppGaze::eventFilter(QObject *watched, QEvent *event)
{
    // Only a pending layout acts on a resize, so ordinary window resizes leave the panels where
    // the user put them.
    if (watched == placenta() && event->type() == QEvent::Resize && m_layoutPending)
        layoutPanels();
    return App::eventFilter(watched, event);
}

void AppGaze::layoutPanels()
{
    // Cleared first, so any later resize does not lay the panels out again.
    m_layoutPending = false;
    Placenta *area = placenta();
    const int W = area->width(), H = area->height();
    Sprite *front = findSpriteByRole(Information::FRONT);
    Sprite *eye = findSpriteByRole(Information::EYE);
    const QList<GrowableWidget *> panels = area->panels(); // in the area's order
    // Leaving CALIBRATION gives each panel back the normal size it had before the calibration
    // column fixed it.
    if (m_viewMode != CALIBRATION) {
        // The calibration column's size was for the calibration only.
        for (GrowableWidget *panel : panels)
            if (m_sizesBeforeCalibration.contains(panel))
                panel->setNormalSize(m_sizesBeforeCalibration.value(panel));
        m_sizesBeforeCalibration.clear();
    }
    switch (m_viewMode) {
    // The front panel is put before the eye panel in rank order, fills the area from the origin,
    // and the eye panel sits at normal size in the top-right corner above it; the blinking graph
    // is switched on.
    case RUNNING:
        if (front && eye && front->rank() > eye->rank())
            area->swapPanels(front, eye);
        if (front) {
            front->maximize();
            front->move(0, 0);
        }
        if (eye) {
            eye->restore();
            eye->move(W - eye->width(), 0);
            eye->raise();
        }
        if (!m_gazeView->isGraphChecked(BLINKING))
            m_gazeView->setGraphChecked(BLINKING, true);
        break;
    case ERGONOMIC:
        // The front panel goes to the top-left and the eye panel to the top-right; every other
        // panel keeps its x and drops to the bottom edge.
        for (GrowableWidget *panel : panels) {
            panel->restore();
            if (panel == front)
                panel->move(0, 0);
            else if (panel == eye)
                panel->move(W - panel->width(), 0);
            else
                panel->move(panel->x(), H - panel->height());
        }
        break;
    case MINIMUM:
        for (GrowableWidget *panel : panels)
            panel->minimize();
        break;
    case CALIBRATION: {
        // The calibration screen (press and hold, or guided) takes the area;
        // the other panels keep a column on the right.
        GrowableWidget *calibration = calibrationSprite();
        // Without a press-and-hold screen, the guided screen takes the area.
        if (!calibration)
            calibration = m_guided.data();
        if (calibration) {
            calibration->restore();
            calibration->move(0, 0);
            // The screen leaves 360 px on the right; qMax keeps at least 1 px, so an area 300 wide
            // gives width 1.
            calibration->setFixedSize(qMax(1, W - 360), qMax(1, H));
        }
        const int others = panels.size() - (calibration ? 1 : 0);
        if (others <= 0)
            break;
        // Example: H 900 and 3 other panels give d 300, so the panels are 350 by 270 at y 0, 300
        // and 600, x W - 350.
        const int d = H / others;
        int k = 0;
        for (GrowableWidget *panel : panels) {
            if (panel == calibration)
                continue;
            // A size is saved only the first time, so laying out again during the calibration
            // never replaces it with the column's fixed size.
            if (!m_sizesBeforeCalibration.contains(panel))
                m_sizesBeforeCalibration.insert(panel, panel->normalSize());
            panel->restore();
            panel->setFixedSize(350, qMax(1, d - 30));
            panel->move(W - 350, k++ * d);
        }
        break;
    }
    case FREE:
        // In FREE the panels stay where they are.
        break;
    }
}

void AppGaze::assignRole(QString publisherName, Information::Information_role role)
{
    Sprite *sprite = placenta()->findSprite(publisherName);
    if (!sprite)
        return;
    const QSharedPointer<Yx::FramePublisher> source = sprite->publisher().publisher;
    // Shapes are cleared first, so a panel given a new role loses the shapes of its old role.
    sprite->clearShapes();
    if (role == Information::FRONT) {
        // The front publisher is set to 4 pairs and, below, the eye publisher to 6.
        if (source)
            source->setPairCount(4);
        // The marker's size is read from the gaze panel each time the role is assigned.
        const int s = m_gazeView->gazeMarkerSize();
        m_gazeMarker->setSize(QSize(s, s));
        sprite->addShape(m_gazeMarker);
        sprite->addShape(m_gazeDot);
        m_feed->setSource(GazeSources::FRONT, source);
    } else if (role == Information::EYE) {
        if (source)
            source->setPairCount(6);
        sprite->addShape(m_eyeZone);
        sprite->addShape(m_pupilTrail);
        sprite->addShape(m_pupilEllipse);
        sprite->addShape(m_pupilDot);
        m_feed->setSource(GazeSources::EYE, source);
    } else {
        // Any other role removes this panel's publisher from the gaze feed; source may be null
        // here.
        m_feed->forget(source.data());
    }
}

void AppGaze::syncEyeZone()
{
    // The session gets an empty rectangle while the zone is hidden.
    m_session->setEyeZone(m_eyeZone->isVisible() ? m_eyeZone->rect() : QRect());
}

void AppGaze::showPupil(const GazeSession::EyeResult &result, double seconds)
{
    const Visage_::Eye &eye = result.eye;
    QColor colour(90, 173, 218);
    // A closed eye keeps the fixed blue. For an open eye w = exp(-5r) * 0.75 * 255 when r > 0: r
    // 0.2 gives about 70, so (70, 185, 20); a wide-open eye tends to green, and r of 0 or below
    // gives pure green (0, 255, 20).
    if (!eye.closed) {
        const double r = eye.openness;
        const int w = int(std::exp(-5 * r) * (r > 0 ? 0.75 : 0) * 255);
        colour = QColor(qBound(0, w, 255), qBound(0, 255 - w, 255), 20);
    }
    m_pupilDot->setBrush(QBrush(withAlpha(colour, 255)));
    m_pupilDot->setPen(QPen(withAlpha(colour, 255)));
    m_pupilEllipse->setBrush(QBrush(withAlpha(colour, 50)));
    m_pupilEllipse->setPen(QPen(withAlpha(colour, 50)));
    const QPoint centre(eye.centreX, eye.centreY);
    m_pupilTrail->setCenter(QPoint(eye.glintX, eye.glintY));
    m_pupilDot->setCenter(centre);
    m_pupilEllipse->setSize(QSize(50, 50));
    m_pupilEllipse->setCenter(centre);
    // The ellipse ends with the fitted ellipse's size, truncated to ints, around the pupil centre
    // set just above.
    m_pupilEllipse->setSize(QSize(int(eye.ellipse.size.width), int(eye.ellipse.size.height)));
    m_pupilEllipse->setAngle(eye.ellipse.angle);
    // The dot and ellipse show only when the eye result was computed; the trail's visibility is
    // left alone.
    m_pupilDot->setVisible(eye.computed);
    m_pupilEllipse->setVisible(eye.computed);
    m_gazeView->setZone(m_eyeZone->isVisible() ? m_eyeZone->rect() : QRect());
    m_gazeView->setPupil(eye.centreX, eye.centreY, eye.radius);
    m_gazeView->setBlinking(eye.closed);

    // Graphs are fed only when they are open: the pupil graph gets the radius, the blinking graph
    // 1 for closed and 0 for open.
    if (GrapheSprite *graph = findGraph(PUPIL))
        graph->addPoint(seconds, eye.radius);
    if (GrapheSprite *graph = findGraph(BLINKING)) {
        graph->addPoint(seconds, eye.closed ? 1 : 0);
        graph->setSampleValid(seconds, eye.valid); // shown when the graph is set to the seen decision
    }
}

void AppGaze::showGaze(QPoint gaze, bool closed, Yx::time_stamp eyeTime, bool outside)
{
    // Outside the calibrated area the model guesses: shown, in magenta with
    // a dashed outline.
    const QColor marker = closed ? QColor(255, 150, 0, 150)
        : outside                ? QColor(255, 0, 255, 200)
                                 : QColor(0, 255, 0, 255);
    for (const auto &shape : {m_gazeMarker, m_gazeDot}) {
        shape->setBrush(QBrush(marker));
        shape->setPen(QPen(marker, 2, outside && !closed ? Qt::DashLine : Qt::SolidLine));
    }
    m_gazeMarker->setCenter(gaze);
    // During a calibration the marker stays hidden; otherwise every gaze point shows it.
    if (!m_session->isCalibrating())
        m_gazeMarker->setVisible(true);
    // The dot follows the marker, 12 px right and down of the marker's top-left corner.
    m_gazeDot->setCenter(m_gazeMarker->rect().topLeft() + QPoint(12, 12));
    m_gazeView->setGaze(gaze.x(), gaze.y());
    // The gaze graph takes the point's x and y as its coordinates, not a time.
    if (GrapheSprite *graph = findGraph(GAZE))
        graph->addPoint(gaze.x(), gaze.y());
    if (Sprite *front = findSpriteByRole(Information::FRONT))
        front->update();
    // Sent with the eye frame's time stamp after the shapes have moved.
    emit gazeDrawn(gaze, eyeTime);
}

void AppGaze::showTarget(const cv::Mat &filtered)
{
    Sprite *front = findSpriteByRole(Information::FRONT);
    // An empty picture is ignored; otherwise the front display is frozen on it until
    // endCalibration unfreezes it.
    if (front && !filtered.empty()) {
        front->display()->setFrozen(true);
        front->display()->holdFrame(filtered);
    }
}

void AppGaze::showReferenceTaken()
{
    // Switches the calibration screen to target mode once the session reports its reference.
    if (CalibrationSprite *sprite = calibrationSprite()) {
        sprite->setImage(cv::Mat(), true);
        sprite->setTracking(true);
        sprite->setTargetMode(true);
    }
}

void AppGaze::startCalibration()
{
    showCalibrationScreen();
    // The screen must exist before the session starts, so the calibrationStarted handler finds it
    // and opens no second screen.
    m_session->startCalibration(); // calibrationStarted: the screen is up already
    m_calibrationView->refresh();
}

void AppGaze::showCalibrationScreen()
{
    // A new screen starts tracking, not in target mode, with an empty picture.
    auto *sprite = new CalibrationSprite;
    sprite->setTracking(true);
    sprite->setTargetMode(false);
    sprite->setImage(cv::Mat(), true);
    addSprite(sprite);
    m_gazeView->showCalibrationRunning();
    // Set after addSprite so that layoutPanels finds the new sprite and gives it the area.
    setViewMode(CALIBRATION);
    m_gazeMarker->setVisible(false);
    m_gazeDot->setVisible(false);
    connect(sprite, &CalibrationSprite::openCalibration, this, &AppGaze::onOpenCalibration);
    connect(sprite, &CalibrationSprite::closeCalibration, this, &AppGaze::onCloseCalibration);
    connect(sprite, &CalibrationSprite::wannaFinish, this, &AppGaze::finishCalibration);
    connect(sprite, &CalibrationSprite::wannaAbandon, this, &AppGaze::abandonCalibration);
    sprite->setFocus();
    // Brightness goes back in endCalibration, prepareClose and the destructor.
    sprite->raiseBrightness();
}

void AppGaze::finishCalibration()
{
    // The screen goes: the calibration is fitted and kept (handleSpriteRemoved).
    if (CalibrationSprite *sprite = calibrationSprite())
        removeSprite(sprite);
}

void AppGaze::abandonCalibration()
{
    // Abandoned before removal: removing first would reach handleSpriteRemoved while the
    // calibration still runs, and it would finish the calibration instead.
    m_session->abandonCalibration();
    if (CalibrationSprite *sprite = calibrationSprite())
        removeSprite(sprite);
}

void AppGaze::keyPressEvent(QKeyEvent *event)
{
    // Enter and Escape are taken only while a calibration screen is open; otherwise every key goes
    // to App.
    if (calibrationSprite()) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finishCalibration();
            event->accept();
            return;
        case Qt::Key_Escape:
            abandonCalibration();
            event->accept();
            return;
        default:
            break;
        }
    }
    App::keyPressEvent(event);
}

void AppGaze::onOpenCalibration()
{
    CalibrationSprite *sprite = calibrationSprite();
    if (!sprite)
        return;
    // While the session state has the STARTING bit, no point is opened and the screen shows not
    // ready.
    if (m_session->state() & GazeSession::STARTING) {
        sprite->setReady(false);
        return;
    }
    // The point is opened at the cursor's global position with the screen's armed flag.
    m_session->openPoint(QCursor::pos(), sprite->isArmed());
}

void AppGaze::onCloseCalibration()
{
    CalibrationSprite *sprite = calibrationSprite();
    if (!sprite)
        return;
    // During STARTING the screen becomes ready with a count of 0, and no point is closed.
    if (m_session->state() & GazeSession::STARTING) {
        sprite->setReady(true);
        sprite->setPointCount(0);
        return;
    }
    if (!sprite->isArmed()) {
        sprite->setReady(true);
        sprite->setImage(cv::Mat(), true);
    }
    // After the point is closed, the screen's count is read back from the session.
    m_session->closePoint();
    sprite->setPointCount(m_session->pointCount());
    m_calibrationView->refresh();
}

void AppGaze::endCalibration(bool success, const QString &message, const QString &id)
{
    Sprite *front = findSpriteByRole(Information::FRONT);
    Sprite *eye = findSpriteByRole(Information::EYE);
    if (!message.isEmpty())
        showMessage(message);
    // A successful calibration with both panels sends its id to the port-3000 stream of the front
    // panel, or else of the eye panel; no such stream means nothing is sent.
    if (success && front && eye) {
        Yx::VideoStream *stream = calibrationStreamOf(front);
        if (!stream)
            stream = calibrationStreamOf(eye);
        if (stream) {
            Protocole::BinMessage message;
            message.setContent(Protocole::CLBT, id.toStdString());
            stream->sendMessage(message);
        }
    }
    // Undoes the freeze set by showTarget.
    if (front)
        front->display()->setFrozen(false);
    // The marker comes back only with a fitted model and a gaze.
    m_gazeMarker->setVisible(m_session->model()->isFitted() && m_session->hasGaze());
    m_calibrationView->refresh();
    // While handleSpriteRemoved is finishing, m_closingCalibrationScreen is set, and the screen
    // already being removed is not removed a second time.
    if (CalibrationSprite *sprite = calibrationSprite()) {
        sprite->restoreBrightness();
        // Ended elsewhere (a network API client, or the session itself): the screen goes too.
        if (!m_closingCalibrationScreen)
            removeSprite(sprite);
    }
    m_calibrationView->setAccuracy(m_session->accuracy());
    // A guided calibration keeps its screen up for its validation.
    if (!m_guided)
        setViewMode(success ? RUNNING : ERGONOMIC);
    // Sent after the screen and panels are updated.
    emit calibrationFinished(success);
}

GuidedCalibrationSprite *AppGaze::guidedSprite() const
{
    return m_guided.data();
}

GuidedCalibrationSprite *AppGaze::openGuidedSprite()
{
    auto *sprite = new GuidedCalibrationSprite;
    // m_guided is set before addSprite and setViewMode, so layoutPanels uses this screen as the
    // calibration area.
    m_guided = sprite;
    addSprite(sprite);
    setViewMode(CALIBRATION);
    sprite->raise();
    // Abandoning from the screen goes straight to the session.
    connect(sprite->screen(), &GuidedCalibrationScreen::abandonRequested, m_session, &GazeSession::abandonGuided);
    connect(sprite->screen(), &GuidedCalibrationScreen::closeRequested, this, [this] {
        if (m_guided)
            removeSprite(m_guided);
        // After the screen closes, the mode follows the model: RUNNING when fitted, ERGONOMIC
        // otherwise.
        setViewMode(m_session->model()->isFitted() ? RUNNING : ERGONOMIC);
    });
    sprite->screen()->setFocus();
    return sprite;
}

bool AppGaze::startGuidedCalibration()
{
    // Refused while a guided screen is open or any calibration runs.
    if (m_guided || m_session->isCalibrating()) {
        showMessage(QStringLiteral("A calibration is running: end it before starting a guided one."));
        return false;
    }
    // The dwell is converted from ms to seconds: 1500 gives 1.5.
    GazeSession::GuidedPlan plan =
        m_session->guidedPlanFor(settings()->guidedPoints(), settings()->guidedDwellMs() / 1000.0);
    GuidedCalibrationSprite *sprite = openGuidedSprite();
    // The plan's screen size is read after the sprite is added and laid out in CALIBRATION mode.
    plan.screen = sprite->screen()->size();
    m_gazeMarker->setVisible(false);
    if (!m_session->startGuidedCalibration(plan)) {
        // On failure the screen goes; handleSpriteRemoved abandons any guided phase the session
        // has entered.
        removeSprite(sprite);
        m_gazeMarker->setVisible(true);
        showMessage(QStringLiteral("The guided calibration could not start: check its settings."));
        return false;
    }
    return true;
}

bool AppGaze::startValidation()
{
    // Refused while a guided screen or a calibration runs, or without a fitted model; the message
    // names the second case only when the model is not fitted.
    if (m_guided || m_session->isCalibrating() || !m_session->model()->isFitted()) {
        showMessage(m_session->model()->isFitted()
                        ? QStringLiteral("A calibration is running: end it before validating.")
                        : QStringLiteral("There is no calibration to validate: calibrate first."));
        return false;
    }
    // A validation plan sets only the dwell and the screen size.
    GazeSession::GuidedPlan plan;
    plan.dwell = settings()->guidedDwellMs() / 1000.0;
    GuidedCalibrationSprite *sprite = openGuidedSprite();
    plan.screen = sprite->screen()->size();
    if (!m_session->startValidation(plan)) {
        removeSprite(sprite);
        showMessage(QStringLiteral("The validation could not start."));
        return false;
    }
    return true;
}

void AppGaze::showGuidedTarget(int index, int count, QPointF position, bool validation)
{
    // Targets arriving without a guided screen are dropped.
    if (!m_guided)
        return;
    m_guided->screen()->showTarget(index, count, position, validation);
    m_guided->raise();
}

void AppGaze::endGuided(int phase, bool completed)
{
    if (!m_guided)
        return;
    // A completed calibration whose session has moved on to validation keeps its screen.
    if (phase == GazeSession::GUIDED_CALIBRATION && completed
        && m_session->guidedPhase() == GazeSession::GUIDED_VALIDATION)
        return; // the validation follows on the same screen
    m_gazeMarker->setVisible(true);
    // An unfinished run closes its screen and picks the mode from the model.
    if (!completed) {
        removeSprite(m_guided);
        setViewMode(m_session->model()->isFitted() ? RUNNING : ERGONOMIC);
        return;
    }
    const CalibrationAccuracy &accuracy = m_session->accuracy();
    // The screen shows the accuracy summary and model text only for a completed validation with
    // valid accuracy; otherwise it shows "Calibration done."
    m_guided->screen()->showDone(phase == GazeSession::GUIDED_VALIDATION && accuracy.isValid()
                                     ? accuracy.summary() + QStringLiteral("\n") + accuracy.model
                                     : QStringLiteral("Calibration done."));
}

void AppGaze::useStoredCalibration(std::string key)
{
    m_session->useStoredCalibration(QString::fromStdString(key));
}

void AppGaze::importCalibrationFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Calibration file"), QStringLiteral("./"),
                                                      QStringLiteral("Calibration Files (*.bin)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        importCalibrationFrom(path);
}

bool AppGaze::importCalibrationFrom(const QString &path)
{
    if (m_session->importKeyFile(path))
        return true;
    // Any import failure shows the library's fixed text.
    showMessage(QString::fromLatin1(CalibrationLibrary::notValidText));
    return false;
}

void AppGaze::handleSpriteFrame(Sprite *sprite, Yx::Frame frame, Information::Information_role role)
{
    if (!sprite)
        return;
    // The eye panel syncs the zone; the front panel does nothing here; any other file-backed panel
    // draws the results recorded in its frame.
    if (role == Information::EYE) {
        // The zone may have been moved with the mouse since the last frame.
        syncEyeZone();
    } else if (role != Information::FRONT && sprite->publisher().information &&
               (sprite->publisher().information->kind & Information::FILE)) {
        drawReplay(sprite, frame);
    }
}

void AppGaze::drawReplay(Sprite *sprite, const Yx::Frame &frame)
{
    const std::optional<GazeSession::RecordedMark> mark = GazeSession::recordedResults(frame.framedatas);
    // Frames without recorded results leave the marker as it is.
    if (!mark)
        return;
    const QString name = sprite->name();
    QSharedPointer<Drawning> marker = m_replayMarkers.value(name);
    // One marker per panel name, created on the first frame with results and kept in
    // m_replayMarkers until the panel is removed.
    if (!marker) {
        marker = makeShape(mark->kind, 20, 20, QColor(0, 255, 0), true, 350);
        sprite->addShape(marker);
        m_replayMarkers.insert(name, marker);
    }
    marker->setKind(mark->kind);
    marker->setVisible(true);
    marker->setSize(QSize(20, 20));
    marker->setCenter(QPoint(mark->x, mark->y));
    const int openness = mark->openness;
    // Closed gives the fixed blue; open gives red 250 - 2o and green 2o + 50, so openness 50 gives
    // (150, 150, 50) and 100 gives (50, 250, 50); 125 and above clamp to (0, 255, 50).
    const QColor colour = mark->closed
        ? QColor(90, 173, 218)
        : QColor(qBound(0, 250 - 2 * openness, 255), qBound(0, 2 * openness + 50, 255), 50);
    marker->setBrush(QBrush(withAlpha(colour, 150)));
    marker->setPen(QPen(withAlpha(colour, 255)));
}

void AppGaze::handleSpriteRemoved(GrowableWidget *widget)
{
    // The size kept for after the calibration is dropped for any removed widget.
    m_sizesBeforeCalibration.remove(widget);
    // The calibration and graph kinds are tested before the general Sprite case, so a widget
    // matching an earlier branch never reaches the publisher cleanup below.
    if (qobject_cast<GuidedCalibrationSprite *>(widget)) {
        if (m_session->guidedPhase() != GazeSession::NOT_GUIDED)
            m_session->abandonGuided();
        m_gazeMarker->setVisible(true);
    } else if (qobject_cast<CalibrationSprite *>(widget)) {
        m_gazeView->resetCalibrateButton();
        if (m_session->isCalibrating()) {
            // Marks the finish as coming from the screen's removal, so endCalibration does not
            // remove the screen again.
            m_closingCalibrationScreen = true;
            m_session->finishCalibration();
            m_closingCalibrationScreen = false;
        }
    } else if (qobject_cast<GrapheModelSprite *>(widget)) {
        m_calibrationView->uncheckDisplay();
    } else if (auto *graph = qobject_cast<GrapheSprite *>(widget)) {
        m_gazeView->setGraphChecked(graph->type(), false, false);
    } else if (auto *sprite = qobject_cast<Sprite *>(widget)) {
        // A plain panel loses its replay marker, and its publisher leaves the gaze feed.
        m_replayMarkers.remove(sprite->name());
        m_feed->forget(sprite->publisher().publisher.data());
    }
}

void AppGaze::tellStartupProblems(const QStringList &problems)
{
    QStringList all = problems;
    // A closed library reports its error; only when that does not apply is a set-aside note added.
    if (!library()->isOpen() && !library()->error().isEmpty())
        all << library()->error();
    else if (!library()->setAsideNote().isEmpty())
        all << library()->setAsideNote();
    // Empty entries are dropped, and nothing is shown when none remain; the rest are joined with
    // blank lines.
    all.removeAll(QString());
    if (!all.isEmpty())
        showMessage(all.join(QStringLiteral("\n\n")));
}

QString AppGaze::closeQuestion() const
{
    const QString recording = App::closeQuestion();
    // Without a calibration, App's question about recordings is returned as it is, empty or not.
    if (!m_session->isCalibrating())
        return recording;
    return recording.isEmpty() ? QStringLiteral("A calibration is running: quitting drops it. Quit anyway?")
                               : QStringLiteral("A calibration and a recording are running: quitting drops the "
                                                "calibration and stops the recording. Quit anyway?");
}

void AppGaze::prepareClose()
{
    // Closing during a calibration drops it (the screen's brightness comes back).
    if (m_session->isCalibrating())
        m_session->abandonCalibration();
    if (CalibrationSprite *sprite = calibrationSprite())
        sprite->restoreBrightness();
    closeBrowser();
    // Every media stream is sent a QUIT message with empty content.
    for (const auto &stream : services().media->streams()) {
        Protocole::BinMessage message;
        message.setContent(Protocole::QUIT, std::string());
        stream->sendMessage(message);
    }
}

void AppGaze::onGraphPressed(TypeGraph type, bool state)
{
    GrapheSprite *graph = findGraph(type);
    // A graph is created only when none of this type exists, and removed only when one does, so
    // repeated presses change nothing.
    if (state && !graph) {
        graph = new GrapheSprite(type);
        addSprite(graph);
        // The new graph is placed by its own placementIn for the area's size.
        graph->move(graph->placementIn(placenta()->size()));
    } else if (!state && graph) {
        removeSprite(graph);
    }
}

void AppGaze::onModelPressed(bool state)
{
    GrapheModelSprite *graph = placenta()->findChild<GrapheModelSprite *>();
    // The model graph follows the same rule: one at most, created with the session's model.
    if (state && !graph) {
        addSprite(new GrapheModelSprite(m_session->model()));
    } else if (!state && graph) {
        removeSprite(graph);
    }
}
