#include "app/appgaze.h"
#include "ui/logging.h"

#include "app/bddemitter.h"
#include "app/bddwidget.h"
#include "app/calibrationcfgview.h"
#include "app/calibrationfitting.h"
#include "app/calibrationrecord.h"
#include "app/calibrationsprite.h"
#include "app/gazecfgview.h"
#include "app/graphemodelsprite.h"
#include "app/graphesprite.h"
#include "app/settings.h"
#include "media/framepublisher.h"
#include "media/information.h"
#include "network/binmessage.h"
#include "network/videostream.h"
#include "ui/cfgsubmenu.h"
#include "ui/drawning.h"
#include "ui/framedisplayerqt.h"
#include "ui/menuconfig.h"
#include "ui/menuexplorer.h"
#include "ui/menutaskbar.h"
#include "ui/placenta.h"
#include "ui/sprite.h"
#include "ui/zone.h"
#include "media/managermedia.h"
#include "vision/calibrationfinder.h"
#include "vision/visage.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

const char *const notSavedText =
    "Sorry, something went wrong during the calibration and the results haven't been saved.\n Please try again.";
const char *const notValidText = "Sorry, this calibration file is not valide.";

QSharedPointer<Drawning> makeShape(int kind, int width, int height, const QColor &colour, bool trail, int trailMs)
{
    auto shape = QSharedPointer<Drawning>::create(kind, 0, 0, width - 1, height - 1, QBrush(colour), QPen(colour));
    shape->setTrail(trail, trailMs);
    return shape;
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// The network frame server's stream on port 3000 behind a panel, if any.
Yx::VideoStream *calibrationStreamOf(Sprite *sprite)
{
    if (!sprite)
        return nullptr;
    auto *stream = qobject_cast<Yx::VideoStream *>(sprite->publisher().publisher.data());
    return stream && stream->address().port() == 3000 ? stream : nullptr;
}

} // namespace

AppGaze::AppGaze(QWidget *parent) : App(parent)
{
    m_startTime = Yx::time_stamp::now().value();
    m_timeOrigin = m_startTime;
    m_state = 0;

    m_visage = std::make_unique<Visage>();
    m_finder = std::make_unique<CalibrationFinder>();
    m_pupilTrail = makeShape(Drawning::ELLIPSE, 7, 7, QColor(255, 255, 0), true, 150);
    m_pupilTrail->setVisible(false);
    m_pupilEllipse = makeShape(Drawning::ELLIPSE, 28, 28, QColor(0, 255, 20, 50), false, 0);
    m_pupilDot = makeShape(Drawning::ELLIPSE, 8, 8, QColor(0, 255, 20), true, 150);
    m_gazeMarker = makeShape(Drawning::CIRCLE, 28, 28, QColor(0, 255, 0), true, 350);
    m_gazeDot = makeShape(Drawning::ELLIPSE, 4, 4, QColor(0, 255, 0), false, 0);
    m_gazeDot->setVisible(false);
    QRect zone(QPoint(128, 50), QSize(418, 270));
    if (PersistedSettings::eyeZone.isValid())
        zone = PersistedSettings::eyeZone;
    m_eyeZone = QSharedPointer<Zone>::create(zone.topLeft(), zone.size(), QColor(255, 255, 255, 150), true, true);
    m_eyeZone->setBrush(QBrush(QColor(255, 255, 255, 40)));
    m_eyeZone->setTrail(false, 0);
    m_eyeZone->setVisible(false);

    const int type = PersistedSettings::modelType;
    m_model = QSharedPointer<CalibrationModel>::create(
        type >= CalibrationModel::LINEAR && type <= CalibrationModel::BI_QUADRATIC ? CalibrationModel::ModelType(type)
                                                                                   : CalibrationModel::LINEAR);

    m_gazeView = new GazeCfgView;
    if (CfgSubmenu *appli = menuConfig()->appliPage()) {
        if (auto *column = qobject_cast<QBoxLayout *>(appli->layout()))
            column->insertWidget(0, m_gazeView);
        connect(appli, &CfgSubmenu::onSourceAdded, m_gazeView, &GazeCfgView::addSource);
        connect(appli, &CfgSubmenu::onSourceRemoved, m_gazeView, &GazeCfgView::removeSource);
    }
    m_calibrationView = new CalibrationCfgView(m_model.data());
    if (CfgSubmenu *appli = menuConfig()->appliPage()) {
        if (auto *column = qobject_cast<QBoxLayout *>(appli->layout()))
            column->insertWidget(1, m_calibrationView);
    }

    if (!m_store.init(QStringLiteral("Dozi")))
        qCDebug(lcUi) << "The calibration store could not be opened.";

    buildMenus();
    setViewMode(FREE);

    connect(menuConfig(), &MenuConfig::recordingStateChanged, m_gazeView, &GazeCfgView::setRecordingState);
    connect(m_gazeView, &GazeCfgView::onBtnZone, this, [this](bool on) {
        m_eyeZone->setVisible(on);
        m_gazeView->setZone(on ? m_eyeZone->rect() : QRect());
    });
    connect(m_gazeView, &GazeCfgView::onRoleChanged, this, &AppGaze::assignRole);
    connect(m_gazeView, &GazeCfgView::onCalibratePressed, this, [this](bool on) {
        if (on) {
            startCalibration();
        } else if (CalibrationSprite *sprite = calibrationSprite()) {
            removeSprite(sprite);
        }
    });
    connect(m_gazeView, &GazeCfgView::onGraphPressed, this, &AppGaze::onGraphPressed);
    connect(m_calibrationView, &CalibrationCfgView::onModelPressed, this, &AppGaze::onModelPressed);
    connect(m_visage.get(), &Visage::resultsForPupil, this, &AppGaze::onPupilResult, Qt::QueuedConnection);
    connect(m_finder.get(), &CalibrationFinder::resultsForCalibrationPoint, this, &AppGaze::onCalibrationPoint,
            Qt::QueuedConnection);
    connect(m_model.data(), &CalibrationModel::onChanged, this, [this] {
        if (m_model->fit())
            m_calibrationView->refresh();
    });
    connect(BddEmitter::instance(), &BddEmitter::onWannaUse, this, &AppGaze::useStoredCalibration);
}

AppGaze::~AppGaze()
{
    PersistedSettings::eyeZone = m_eyeZone->rect();
    PersistedSettings::modelType = int(m_model->modelType());
    if (CalibrationSprite *sprite = calibrationSprite())
        sprite->restoreBrightness();
    closeBrowser();
    disconnect(m_model.data(), nullptr, this, nullptr);
    disconnect(m_visage.get(), nullptr, this, nullptr);
    disconnect(m_finder.get(), nullptr, this, nullptr);
    disconnect(BddEmitter::instance(), nullptr, this, nullptr);
    m_replayMarkers.clear();
    m_store.close();
}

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
    for (ViewMode mode : {RUNNING, ERGONOMIC, MINIMUM, FREE}) {
        QAction *action = m_viewMenu->addAction(viewModeName(mode));
        action->setCheckable(true);
        m_viewGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { setViewMode(mode); });
    }
    QMenu *data = menuBar()->addMenu(tr("&Data"));
    m_viewDatabase = data->addAction(QStringLiteral("View database"));
    connect(m_viewDatabase, &QAction::triggered, this, [this] { openBrowser(&m_store); });
    m_import = data->addAction(QStringLiteral("Import file"));
    connect(m_import, &QAction::triggered, this, &AppGaze::importCalibrationFile);
    m_calibrationView->showModelControls(true);
    m_calibrationView->showSamples(true);
}

void AppGaze::connectMenus()
{
    App::connectMenus();
}

Sprite *AppGaze::findSpriteByRole(int role) const
{
    for (const Publisher &publisher : publishers()) {
        if (publisher.information && publisher.information->role == role)
            return placenta()->findSprite(publisher.name);
    }
    return nullptr;
}

GrapheSprite *AppGaze::findGraph(TypeGraph type) const
{
    for (GrapheSprite *graph : placenta()->findChildren<GrapheSprite *>()) {
        if (graph->property("Type").toInt() == int(type))
            return graph;
    }
    return nullptr;
}

CalibrationSprite *AppGaze::calibrationSprite() const
{
    return placenta()->findChild<CalibrationSprite *>();
}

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
    const int W = placenta()->width(), H = placenta()->height();
    Sprite *front = findSpriteByRole(Information::FRONT);
    Sprite *eye = findSpriteByRole(Information::EYE);
    const QList<GrowableWidget *> panels = placenta()->findChildren<GrowableWidget *>(QString(), Qt::FindDirectChildrenOnly);
    switch (mode) {
    case RUNNING:
        menuConfig()->collapse();
        menuTaskbar()->collapse();
        menuExplorer()->collapse();
        QCoreApplication::processEvents();
        if (front && eye && front->rank() > eye->rank())
            placenta()->swapPanels(front, eye);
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
        menuConfig()->expand();
        menuTaskbar()->collapse();
        menuExplorer()->collapse();
        QCoreApplication::processEvents();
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
        menuConfig()->collapse();
        menuExplorer()->collapse();
        menuTaskbar()->expand();
        for (GrowableWidget *panel : panels)
            panel->minimize();
        break;
    case CALIBRATION: {
        menuConfig()->collapse();
        menuTaskbar()->collapse();
        menuExplorer()->collapse();
        QCoreApplication::processEvents();
        CalibrationSprite *calibration = calibrationSprite();
        if (calibration) {
            calibration->restore();
            calibration->move(0, 0);
            calibration->setFixedSize(qMax(1, W - 360), qMax(1, H));
        }
        const int others = panels.size() - (calibration ? 1 : 0);
        if (others <= 0)
            break;
        const int d = H / others;
        int k = 0;
        for (GrowableWidget *panel : panels) {
            if (panel == calibration)
                continue;
            panel->restore();
            panel->setFixedSize(350, qMax(1, d - 30));
            panel->move(W - 350, k++ * d);
        }
        break;
    }
    case FREE:
        menuConfig()->expand();
        menuTaskbar()->expand();
        menuExplorer()->expand();
        break;
    }
}

void AppGaze::assignRole(QString publisherName, Information::Information_role role)
{
    Sprite *sprite = placenta()->findSprite(publisherName);
    if (!sprite)
        return;
    Yx::FramePublisher *source = sprite->publisher().publisher.data();
    sprite->clearShapes();
    if (role == Information::FRONT) {
        if (source)
            source->setPairCount(4);
        const int s = m_gazeView->gazeMarkerSize();
        m_gazeMarker->setSize(QSize(s, s));
        sprite->addShape(m_gazeMarker);
        sprite->addShape(m_gazeDot);
    } else if (role == Information::EYE) {
        if (source)
            source->setPairCount(6);
        sprite->addShape(m_eyeZone);
        sprite->addShape(m_pupilTrail);
        sprite->addShape(m_pupilEllipse);
        sprite->addShape(m_pupilDot);
    }
}

qint64 AppGaze::sampleTime(Yx::time_stamp ts)
{
    // Cameras stamp with the wall clock; recordings carry the clock they were
    // filmed on, which may lie years away. Sample times are ints of
    // milliseconds: the origin moves to a recording's clock when needed.
    qint64 ms = (ts.value() - m_timeOrigin) / 1000;
    if (ms > std::numeric_limits<qint32>::max() / 2 || ms < std::numeric_limits<qint32>::min() / 2) {
        m_timeOrigin = ts.value();
        ms = 0;
    }
    return ms;
}

void AppGaze::onPupilResult(cv::Mat cvFrame, Visage_::Eye, Yx::time_stamp timeRequested)
{
    const Visage_::Eye eye = m_visage->smoothedEye();
    m_eye = eye;
    m_eyeTime = timeRequested;
    m_hasEye = true;
    const qint64 t = sampleTime(timeRequested);

    QColor colour(90, 173, 218);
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
    m_pupilEllipse->setSize(QSize(int(eye.ellipse.size.width), int(eye.ellipse.size.height)));
    m_pupilEllipse->setAngle(eye.ellipse.angle);
    m_pupilDot->setVisible(eye.computed);
    m_pupilEllipse->setVisible(eye.computed);
    m_gazeView->setZone(m_eyeZone->isVisible() ? m_eyeZone->rect() : QRect());
    m_gazeView->setPupil(eye.centreX, eye.centreY, eye.radius);
    m_gazeView->setBlinking(eye.closed);

    if (m_state & SAMPLING)
        m_model->addSample(CalibrationModel::EYE, TimedPosition{qint32(t), eye.centreX, eye.centreY});

    if (m_state & STARTING) {
        CalibrationSprite *sprite = calibrationSprite();
        if (sprite && !cvFrame.empty() && cvFrame.cols >= 251 && cvFrame.rows >= 251) {
            cv::Mat grey;
            if (cvFrame.channels() == 3)
                cv::cvtColor(cvFrame, grey, cv::COLOR_BGR2GRAY);
            else if (cvFrame.channels() == 4)
                cv::cvtColor(cvFrame, grey, cv::COLOR_BGRA2GRAY);
            else
                grey = cvFrame;
            const int x0 = std::max(0, std::min(grey.cols - 251, eye.glintX - 125));
            const int y0 = std::max(0, std::min(grey.rows - 251, eye.glintY - 125));
            const cv::Mat crop = grey(cv::Rect(x0, y0, 250, 250)).clone();
            CalibrationRecord &record = sprite->record();
            record.id = QString::number(QDateTime::currentMSecsSinceEpoch());
            record.name = QStringLiteral("Nameless");
            record.setFrame(CalibrationRecord::framePathFor(record.id), crop, false);
            record.refX = eye.centreX;
            record.refY = eye.centreY;
            record.spare = 0;
            m_state = TARGET_SEARCH;
            m_model->setEyeCentre(centre);
            sprite->setImage(cv::Mat(), true);
            sprite->setTracking(true);
            sprite->setTargetMode(true);
        }
    }

    const double seconds = double(t) / 1000.0;
    if (GrapheSprite *graph = findGraph(PUPIL))
        graph->addPoint(seconds, eye.radius);
    if (GrapheSprite *graph = findGraph(BLINKING)) {
        graph->addPoint(seconds, eye.closed ? 1 : 0);
        graph->setSampleValid(seconds, eye.valid); // shown when the graph is set to the seen decision
    }

    if (m_state & GAZE_OUTPUT) {
        QPoint gaze;
        // An unfitted model never gives a gaze point.
        if (m_model->mapGaze(eye.centreX, eye.centreY, &gaze)) {
            const QColor marker = eye.closed ? QColor(255, 150, 0, 150) : QColor(0, 255, 0, 255);
            for (const auto &shape : {m_gazeMarker, m_gazeDot}) {
                shape->setBrush(QBrush(marker));
                shape->setPen(QPen(marker));
            }
            m_gazeMarker->setCenter(gaze);
            m_gazeDot->setCenter(m_gazeMarker->rect().topLeft() + QPoint(12, 12));
            m_gazeView->setGaze(gaze.x(), gaze.y());
            if (GrapheSprite *graph = findGraph(GAZE))
                graph->addPoint(gaze.x(), gaze.y());
            m_gaze = gaze;
            m_gazeTime = timeRequested;
            m_hasGaze = true;
            if (Sprite *front = findSpriteByRole(Information::FRONT))
                front->update();
            emit gazeDrawn(gaze, timeRequested);
        }
    }
}

void AppGaze::onCalibrationPoint(cv::Mat, cv::Mat frameFiltered, bool resultFound, cv::Point point,
                                 Yx::time_stamp timeRequested)
{
    const qint64 t = sampleTime(timeRequested);
    if ((m_state & SAMPLING) && resultFound)
        m_model->addSample(CalibrationModel::SCREEN, TimedPosition{qint32(t), point.x, point.y});
    if (m_state & TARGET_SEARCH) {
        Sprite *front = findSpriteByRole(Information::FRONT);
        if (front && !frameFiltered.empty()) {
            front->display()->setFrozen(true);
            front->display()->holdFrame(frameFiltered);
        }
    }
}

void AppGaze::startCalibration()
{
    m_previousMapping = m_model->mapping();
    auto *sprite = new CalibrationSprite;
    sprite->setTracking(true);
    sprite->setTargetMode(false);
    sprite->setImage(cv::Mat(), true);
    addSprite(sprite);
    m_gazeView->calibrateButton()->setText(QStringLiteral("Terminate calibration"));
    m_model->clearPoints();
    m_calibrationView->refresh();
    setViewMode(CALIBRATION);
    QCoreApplication::processEvents();
    m_state = STARTING;
    m_gazeMarker->setVisible(false);
    m_gazeDot->setVisible(false);
    connect(sprite, &CalibrationSprite::openCalibration, this, &AppGaze::onOpenCalibration);
    connect(sprite, &CalibrationSprite::closeCalibration, this, &AppGaze::onCloseCalibration);
    sprite->raiseBrightness();
}

void AppGaze::onOpenCalibration()
{
    CalibrationSprite *sprite = calibrationSprite();
    if (!sprite)
        return;
    if (m_state & STARTING) {
        sprite->setReady(false);
        return;
    }
    if (sprite->isArmed())
        m_model->openPoint(QCursor::pos());
    m_state = SAMPLING | TARGET_SEARCH;
}

void AppGaze::onCloseCalibration()
{
    CalibrationSprite *sprite = calibrationSprite();
    if (!sprite)
        return;
    if (m_state & STARTING) {
        sprite->setReady(true);
        sprite->setPointCount(0);
        return;
    }
    if (!sprite->isArmed()) {
        sprite->setReady(true);
        sprite->setImage(cv::Mat(), true);
    }
    m_model->closePoint();
    sprite->setPointCount(sprite->pointCount() + 1);
    m_state = SAMPLING | GAZE_OUTPUT | TARGET_SEARCH;
    m_calibrationView->refresh();
}

void AppGaze::finishCalibration(CalibrationSprite *sprite)
{
    if (!sprite)
        return;
    Sprite *front = findSpriteByRole(Information::FRONT);
    Sprite *eye = findSpriteByRole(Information::EYE);
    const bool starting = m_state & STARTING;
    // The new points must give a fitted model; otherwise the calibration in
    // use before stays, and nothing is saved.
    bool fitted = false;
    if (!starting && !m_model->points().isEmpty())
        fitted = fitOrKeepPrevious(*m_model, m_previousMapping);
    else
        m_model->restoreMapping(m_previousMapping);
    bool ok = false;
    if (fitted) {
        ok = saveCalibration(sprite->record());
        if (!ok)
            showMessage(QString::fromLatin1(notSavedText));
    } else if (!starting && !m_model->points().isEmpty()) {
        showMessage(QString::fromLatin1(calibrationNotFittedText));
    } else {
        showMessage(QString::fromLatin1(notSavedText));
    }
    if (ok && front && eye) {
        Yx::VideoStream *stream = calibrationStreamOf(front);
        if (!stream)
            stream = calibrationStreamOf(eye);
        if (stream) {
            Protocole::BinMessage message;
            message.setContent(Protocole::CLBT, sprite->record().id.toStdString());
            stream->sendMessage(message);
        }
    }
    const bool success = ok && !starting;
    m_state = GAZE_OUTPUT;
    if (front)
        front->display()->setFrozen(false);
    m_gazeMarker->setVisible(true);
    m_calibrationView->refresh();
    sprite->restoreBrightness();
    setViewMode(success ? RUNNING : ERGONOMIC);
    emit calibrationFinished(success);
}

bool AppGaze::saveCalibration(CalibrationRecord &record)
{
    if (!m_store.isInitialised() || record.id.isEmpty())
        return false;
    const QString id = record.id;
    std::vector<qint32> ints;
    for (const CalibrationPoint &point : m_model->points()) {
        for (const CalibrationSample &s : point.samples)
            ints.insert(ints.end(), {s.time, s.xEye, s.yEye, s.xScreen, s.yScreen});
    }
    if (ints.empty())
        return false;
    record.samples = ints;
    record.sampleCount = int(ints.size() / 5);
    record.samplesPath = CalibrationRecord::samplesPathFor(id);
    QVector<KeyValueStore::Entry> entries;
    m_store.enumerate(&entries);
    CalibrationRecord best;
    const double score = scoreCalibrations(entries, record.frame, &best);
    if (best.frame.empty() || score > 0) {
        const QString text = record.toText(true, true);
        return !text.isEmpty() && m_store.add(id, text);
    }
    record.id = best.id;
    record.framePath = best.framePath;
    if (!best.samplesPath.isEmpty() && QFile::exists(best.samplesPath))
        QFile::remove(best.samplesPath);
    const QString text = record.toText(false, true);
    return !text.isEmpty() && m_store.set(best.id, text);
}

double AppGaze::scoreCalibrations(const QVector<KeyValueStore::Entry> &entries, const cv::Mat &image,
                                  CalibrationRecord *bestOut)
{
    qCDebug(lcUi) << "Scores :";
    double best = 1.0;
    if (image.empty())
        return best;
    for (const KeyValueStore::Entry &entry : entries) {
        CalibrationRecord stored(entry.second, true, false);
        // Reference images of another size cannot be compared.
        if (stored.frame.empty() || stored.frame.size() != image.size() || stored.frame.type() != image.type())
            continue;
        const double score = cv::norm(image, stored.frame, cv::NORM_L2) / double(image.rows * image.cols);
        if (score < best) {
            best = score;
            if (bestOut)
                *bestOut = stored;
        }
        qCDebug(lcUi).noquote() << entry.first << " - " << score;
    }
    return best;
}

bool AppGaze::applyCalibrationRecord(CalibrationRecord &record)
{
    if (!::applyCalibrationRecord(*m_model, record))
        return false;
    m_calibrationView->refresh();
    return true;
}

void AppGaze::useStoredCalibration(std::string key)
{
    QString value;
    if (!m_store.get(QString::fromStdString(key), &value))
        return;
    CalibrationRecord record(value, false, true);
    if (applyCalibrationRecord(record))
        m_state = GAZE_OUTPUT;
}

void AppGaze::importCalibrationFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Calibration file"), QStringLiteral("./"),
                                                      QStringLiteral("Calibration Files (*.bin)"));
    if (!path.isEmpty())
        importCalibrationFrom(path);
}

bool AppGaze::importCalibrationFrom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A key is a short decimal text; a large file cannot be one.
    const QString key = QString::fromUtf8(file.read(256));
    if (key.isEmpty())
        return false;
    QString value;
    bool applied = false;
    if (file.atEnd() && m_store.get(key, &value)) {
        CalibrationRecord record(value, false, true);
        applied = applyCalibrationRecord(record);
    }
    if (!applied) {
        showMessage(QString::fromLatin1(notValidText));
        return false;
    }
    m_state = GAZE_OUTPUT;
    return true;
}

void AppGaze::handleSpriteFrame(Sprite *sprite, Yx::Frame frame, Information::Information_role role)
{
    if (!sprite)
        return;
    Yx::FramePublisher *publisher = sprite->publisher().publisher.data();
    if (role == Information::FRONT) {
        if ((m_state & TARGET_SEARCH) && frame.hasPicture() && !m_finder->tryDetect(frame.image, frame.timestamp))
            ++m_frontDropped;
        if (publisher && m_hasGaze) {
            emit publisher->onFrameData(frame.timestamp, {{5, m_gaze.x()}, {6, m_gaze.y()},
                                                          {3, m_eye.closed ? 1 : 0}, {2, 3}});
        }
    } else if (role == Information::EYE) {
        if (frame.hasPicture()) {
            const QRect zone = m_eyeZone->isVisible() ? m_eyeZone->rect() : QRect();
            if (!m_visage->trySearch(frame.image, zone, frame.timestamp))
                ++m_eyeDropped;
        }
        if (publisher && m_hasEye) {
            emit publisher->onFrameData(frame.timestamp,
                                        {{5, m_eye.centreX}, {6, m_eye.centreY}, {4, m_eye.radius},
                                         {3, m_eye.closed ? 1 : 0}, {9, int(m_eye.openness * 100)}, {2, 2}});
        }
    } else if (sprite->publisher().information && (sprite->publisher().information->kind & Information::FILE)) {
        drawReplay(sprite, frame);
    }
}

void AppGaze::drawReplay(Sprite *sprite, const Yx::Frame &frame)
{
    int kind = 0, closed = 0, x = 0, y = 0, openness = 100;
    for (const Yx::frame_data &pair : frame.framedatas) {
        switch (pair.first) {
        case 2:
            kind = pair.second;
            break;
        case 3:
            closed = pair.second;
            break;
        case 5:
            x = pair.second;
            break;
        case 6:
            y = pair.second;
            break;
        case 9:
            openness = pair.second;
            break;
        default:
            break;
        }
    }
    if (kind < 1)
        return;
    const QString name = sprite->name();
    QSharedPointer<Drawning> marker = m_replayMarkers.value(name);
    if (!marker) {
        marker = makeShape(kind, 20, 20, QColor(0, 255, 0), true, 350);
        sprite->addShape(marker);
        m_replayMarkers.insert(name, marker);
    }
    marker->setKind(kind);
    marker->setVisible(true);
    marker->setSize(QSize(20, 20));
    marker->setCenter(QPoint(x, y));
    const QColor colour = closed ? QColor(90, 173, 218)
                                 : QColor(qBound(0, 250 - 2 * openness, 255), qBound(0, 2 * openness + 50, 255), 50);
    marker->setBrush(QBrush(withAlpha(colour, 150)));
    marker->setPen(QPen(withAlpha(colour, 255)));
}

void AppGaze::handleSpriteRemoved(GrowableWidget *widget)
{
    if (auto *calibration = qobject_cast<CalibrationSprite *>(widget)) {
        m_gazeView->resetCalibrateButton();
        finishCalibration(calibration);
    } else if (qobject_cast<GrapheModelSprite *>(widget)) {
        m_calibrationView->uncheckDisplay();
    } else if (auto *graph = qobject_cast<GrapheSprite *>(widget)) {
        m_gazeView->setGraphChecked(graph->type(), false, false);
    } else if (auto *sprite = qobject_cast<Sprite *>(widget)) {
        m_replayMarkers.remove(sprite->name());
    }
}

void AppGaze::prepareClose()
{
    if (CalibrationSprite *sprite = calibrationSprite())
        sprite->restoreBrightness();
    const auto media = menuExplorer()->managerMedia();
    if (!media)
        return;
    for (const auto &stream : media->streams()) {
        Protocole::BinMessage message;
        message.setContent(Protocole::QUIT, std::string());
        stream->sendMessage(message);
    }
}

void AppGaze::onGraphPressed(TypeGraph type, bool state)
{
    GrapheSprite *graph = findGraph(type);
    if (state && !graph) {
        graph = new GrapheSprite(type);
        addSprite(graph);
        graph->move(graph->placementIn(placenta()->size()));
    } else if (!state && graph) {
        removeSprite(graph);
    }
}

void AppGaze::onModelPressed(bool state)
{
    GrapheModelSprite *graph = placenta()->findChild<GrapheModelSprite *>();
    if (state && !graph) {
        addSprite(new GrapheModelSprite(m_model.data()));
    } else if (!state && graph) {
        removeSprite(graph);
    }
}
