#include "panelsdemo.h"

#include "app/bddwidget.h"
#include "app/calibrationcfgview.h"
#include "gaze/calibrationrecord.h"
#include "app/calibrationsprite.h"
#include "app/gazecfgview.h"
#include "app/graphemodelsprite.h"
#include "app/graphesprite.h"
#include "app/insidecalibrationsprite.h"
#include "app/liveapiview.h"
#include "liveapi/liveapi.h"
#include "media/frame.h"
#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "gaze/calibrationlibrary.h"
#include "ui/placenta.h"
#include "ui/sprite.h"
#include "vision/calibrationmodel.h"
#include "ui/moviesource.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Opens the movie through openMovieSource, then names it; the role is set only when the source
// came back with information attached.
Publisher openMovie(const QString &path, const QString &name, Information::Information_role role)
{
    Publisher publisher;
    openMovieSource(path, &publisher, nullptr);
    publisher.name = name;
    if (publisher.information)
        publisher.information->role = role;
    return publisher;
}

// Puts the content under a bold grey caption in a margin-less column; the returned box parents
// both through its layout.
QWidget *titled(const QString &title, QWidget *content)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(title);
    label->setStyleSheet(QStringLiteral("font-weight:bold; color:#9aa3ae; padding:6px 8px 0px 8px;"));
    layout->addWidget(label);
    layout->addWidget(content);
    return box;
}

} // namespace

PanelsWindow::PanelsWindow(const QString &eyeMovie, const QString &frontMovie)
    : m_side(new QWidget), m_model(QSharedPointer<CalibrationModel>::create())
{
    setObjectName(QStringLiteral("PanelsWindow"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#PanelsWindow{background:#15181d;} #PanelsSide{background:#1f242b;}"));
    m_gazeView = new GazeCfgView;
    // The API gets no session, sources or recordings; it exists only so the gaze panel can show
    // its section.
    m_api = std::make_unique<LiveApi>(nullptr, nullptr, nullptr);
    LiveApi::Config api;
    api.port = 0; // any free port: the demonstration never takes the real one
    m_api->apply(api);
    m_gazeView->addSection(new LiveApiView(m_api.get()));
    m_calibrationView = new CalibrationCfgView(m_model.data());
    m_area = new Placenta;

    m_side->setObjectName(QStringLiteral("PanelsSide"));
    m_side->setAttribute(Qt::WA_StyledBackground, true);
    m_side->setFixedWidth(400);
    auto *column = new QVBoxLayout(m_side);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(titled(QStringLiteral("Irisel"), m_gazeView));
    column->addWidget(titled(QStringLiteral("Calibration"), m_calibrationView), 1);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_side);
    row->addWidget(m_area, 1);

    // The front panel is added to the area before the eye panel, and the gaze panel lists front,
    // eye and then a third source.
    const Publisher eye = openMovie(eyeMovie, QStringLiteral("eye"), Information::EYE);
    const Publisher front = openMovie(frontMovie, QStringLiteral("front"), Information::FRONT);
    m_eye = new Sprite(eye);
    m_front = new Sprite(front);
    m_area->addPanel(m_front);
    m_area->addPanel(m_eye);
    m_front->show();
    m_eye->show();
    m_gazeView->addSource(front);
    m_gazeView->addSource(eye);
    // The same eye movie opened a second time with no role, so the panel's source list holds an
    // entry beyond the two roles.
    m_gazeView->addSource(openMovie(eyeMovie, QStringLiteral("eye_backup"), Information::NONE));
    m_gazeView->setZone(QRect(128, 50, 418, 270));
    m_gazeView->setRecordingState(QStringLiteral("front"), true);

    // The graphs stay hidden until showGraphs sizes and places them.
    for (TypeGraph type : {PUPIL, BLINKING, GAZE}) {
        m_graphs[type] = new GrapheSprite(type);
        m_area->addPanel(m_graphs[type]);
        m_graphs[type]->hide();
    }
    // The role argument is ignored: onFrame tells eye from front by the sprite pointer.
    QObject::connect(
        m_area, &Placenta::onSpriteFrame, m_area,
        [this](Sprite *sprite, const Yx::Frame &frame, Information::Information_role) { onFrame(sprite, frame); });
    // Must run after m_calibrationView exists, since it sets that view's model combo and refreshes
    // it.
    recordCalibration();
}

PanelsWindow::~PanelsWindow()
{
    closeDatabase();
}

void PanelsWindow::onFrame(Sprite *sprite, const Yx::Frame &frame)
{
    const auto &datas = frame.framedatas;
    const int x = Yx::frameDataValue(datas, Yx::POSITION_X, -1);
    const int y = Yx::frameDataValue(datas, Yx::POSITION_Y, -1);
    // The first frame from either panel sets the time origin; a frame 1,500,000 µs later plots at
    // 1.5 s.
    if (m_firstStamp < 0)
        m_firstStamp = frame.timestamp.value();
    const double seconds = double(frame.timestamp.value() - m_firstStamp) / 1e6;
    // Frames without a position (x stays -1) are skipped, so m_eyeFrames counts only eye frames
    // carrying one.
    if (sprite == m_eye && x >= 0) {
        ++m_eyeFrames;
        const int radius = Yx::frameDataValue(datas, Yx::RADIUS, 0);
        const bool closed = Yx::frameDataValue(datas, Yx::BLINK, 0) == 1;
        m_graphs[PUPIL]->addPoint(seconds, radius);
        m_graphs[BLINKING]->addPoint(seconds, closed ? 1 : 0);
        m_gazeView->setPupil(x, y, radius);
        m_gazeView->setBlinking(closed);
        // Reference crops for the stored calibrations, a few seconds apart.
        if (m_references.size() < 3 && m_eyeFrames % 40 == 1 && frame.hasPicture() && !closed) {
            cv::Mat grey;
            if (frame.image.channels() == 3)
                cv::cvtColor(frame.image, grey, cv::COLOR_BGR2GRAY);
            else
                grey = frame.image;
            // The 250 px crop is centred on the pupil but clamped inside the picture: with 640
            // columns, x = 600 gives x0 = min(389, 475) = 389 and x = 50 gives max(0, -75) = 0.
            const int x0 = std::max(0, std::min(grey.cols - 251, x - 125));
            const int y0 = std::max(0, std::min(grey.rows - 251, y - 125));
            if (grey.cols > 251 && grey.rows > 251)
                m_references.append(grey(cv::Rect(x0, y0, 250, 250)).clone());
        }
    } else if (sprite == m_front && x >= 0) {
        // A front frame's position is plotted as one x, y point of the gaze graph.
        m_graphs[GAZE]->addPoint(x, y);
        m_gazeView->setGaze(x, y);
    }
}

// Nine points on a 3 x 3 grid of the front picture, each with 30 aligned
// samples, as a calibration run leaves them; then a two-piece linear fit.
void PanelsWindow::recordCalibration()
{
    m_calibrationView->modelCombo()->setCurrentIndex(1); // "Bi-Linear"
    m_model->setEyeCentre(QPoint(318, 242));
    int time = 1200;
    int id = 0;
    for (int gy = 0; gy < 3; ++gy) {
        for (int gx = 0; gx < 3; ++gx) {
            CalibrationPoint point;
            point.enabledX = point.enabledY = true;
            point.id = id++;
            // Screen points at x 120, 480, 840 and y 80, 270, 460; the centre (480, 270) maps to
            // eye (0, 0).
            const int screenX = 120 + gx * 360;
            const int screenY = 80 + gy * 190;
            point.origin = QPoint(260 + gx * 520, 140 + gy * 300);
            // Linear in x plus a signed square term: screenX 840 gives 42.86 + 13.89 = 56.74,
            // rounded to 57; screenX 120 gives -57.
            const double eyeX = (screenX - 480) / 8.4 + 0.0009 * (screenX - 480) * std::abs(screenX - 480) / 8.4;
            // screenY 460 gives 190 / 7.1 = 26.8, rounded to 27.
            const double eyeY = (screenY - 270) / 7.1;
            for (int k = 0; k < 30; ++k) {
                // k * 7 % 5 cycles 0, 2, 4, 1, 3, so jitter runs -2, 0, 2, -1, 1; jitter / 2 gives
                // -1, 0, 1, 0, 0, and jitter / 3 is 0 for all of them.
                const int jitter = (k * 7 % 5) - 2;
                point.samples.append({time, int(std::lround(eyeX)) + jitter / 2, int(std::lround(eyeY)) - jitter / 3,
                                      screenX + jitter, screenY - jitter});
                time += 10;
            }
            // Samples are 10 ms apart with a 1400 ms gap, so point 0 starts at 1200 ms and point 1
            // at 2900 ms.
            time += 1400;
            m_model->addPoint(point);
        }
    }
    // Ids run row by row, so point 7 is the bottom middle; it is fitted for X only.
    m_model->setPointEnabled(7, false, CalibrationModel::Y);
    m_model->fit();
    m_calibrationView->refresh();
}

void PanelsWindow::showCalibration()
{
    // As during a calibration: the screen on the left, the others stacked right.
    const int W = m_area->width();
    const int H = m_area->height();
    // The calibration screen takes the area less a 360 px right column, where front and eye are
    // stacked, each half the height less 30 px.
    m_calibration = new CalibrationSprite;
    m_area->addPanel(m_calibration);
    m_calibration->setFixedSize(W - 360, H);
    m_calibration->move(0, 0);
    m_calibration->show();
    const int d = H / 2;
    int k = 0;
    for (Sprite *sprite : {m_front, m_eye}) {
        sprite->setFixedSize(350, d - 30);
        sprite->move(W - 350, k++ * d);
    }
    m_gazeView->calibrateButton()->click();
    QCoreApplication::processEvents();
    InsideCalibrationSprite *screen = m_calibration->screen();
    // Press at two thirds across and one third down the screen, after a move there; no release is
    // sent here.
    const QPoint target(screen->width() * 2 / 3, screen->height() / 3);
    QMouseEvent move(QEvent::MouseMove, target, screen->mapToGlobal(target), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(screen, &move);
    QMouseEvent press(QEvent::MouseButtonPress, target, screen->mapToGlobal(target), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(screen, &press);
}

void PanelsWindow::releaseCalibration()
{
    // Nothing to release when no calibration screen is shown.
    if (!m_calibration)
        return;
    InsideCalibrationSprite *screen = m_calibration->screen();
    // The release goes to the screen's own target point, which can differ from where
    // showCalibration pressed.
    const QPoint target = screen->target();
    QMouseEvent release(QEvent::MouseButtonRelease, target, screen->mapToGlobal(target), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(screen, &release);
    // Removing the panel puts the display's brightness back, if it was raised.
    m_area->removePanel(m_calibration);
    m_calibration->deleteLater();
    m_calibration = nullptr;
    m_gazeView->resetCalibrateButton();
}

void PanelsWindow::showModel()
{
    m_modelGraph = new GrapheModelSprite(m_model.data());
    m_area->addPanel(m_modelGraph);
    m_modelGraph->setFixedSize(560, m_area->height() - 40);
    // Remembered after the fixed size is set, so the remembered size is 560 by the area height
    // less 40.
    m_modelGraph->rememberSize();
    m_modelGraph->move(m_area->width() - 580, 20);
    m_modelGraph->show();
    m_modelGraph->raise();
    m_front->setFixedSize(600, 380);
    m_front->move(20, 20);
    m_eye->setFixedSize(440, 360);
    m_eye->move(20, 420);
}

void PanelsWindow::showGraphs()
{
    // Drops the model graph from showModel, if one is shown.
    if (m_modelGraph) {
        m_area->removePanel(m_modelGraph);
        m_modelGraph->deleteLater();
        m_modelGraph = nullptr;
    }
    m_gazeView->setGraphChecked(PUPIL, true, false);
    m_gazeView->setGraphChecked(BLINKING, true, false);
    m_gazeView->setGraphChecked(GAZE, true, false);
    const int W = m_area->width();
    const int H = m_area->height();
    m_front->resizeContentTo(QSize(760, 428));
    m_front->move(0, 0);
    // The eye takes the width left after the front panel, less 10 px, at a 4:3 aspect.
    m_eye->resizeContentTo(QSize(W - m_front->width() - 10, (W - m_front->width() - 10) * 3 / 4));
    m_eye->move(W - m_eye->width(), 0);
    // The graphs share the bottom in three columns of W / 3, under the front panel's height plus
    // 10 px.
    const int graphWidth = W / 3;
    const int graphHeight = H - m_front->height() - 10;
    for (TypeGraph type : {PUPIL, BLINKING, GAZE}) {
        GrapheSprite *graph = m_graphs[type];
        graph->setFixedSize(graphWidth - 6, graphHeight);
        graph->rememberSize();
        graph->show();
        graph->raise();
    }
    // Blinking is placed by its own placementIn rule; pupil and gaze take the second and third
    // columns.
    m_graphs[BLINKING]->move(m_graphs[BLINKING]->placementIn(m_area->size()));
    m_graphs[PUPIL]->move(graphWidth, H - graphHeight);
    m_graphs[GAZE]->move(2 * graphWidth, H - graphHeight);
}

BddWidget *PanelsWindow::showDatabase()
{
    // A store of its own, in a temporary working folder, as the program keeps it.
    m_storeFolder = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(m_storeFolder->path());
    m_library = std::make_unique<CalibrationLibrary>();
    m_library->open();
    const qint64 firstId = 1765612800000;
    for (int i = 0; i < 3; ++i) {
        CalibrationRecord record;
        // Ids 86,400,000 plus 3,731,000 apart.
        record.id = QString::number(firstId + i * 86400000LL + i * 3731000LL);
        record.name = QStringLiteral("Nameless");
        // A record has a reference picture only if onFrame collected a crop for it.
        if (i < m_references.size())
            record.setFrame(CalibrationRecord::framePathFor(record.id), m_references[i], false);
        record.refX = 318;
        record.refY = 242;
        for (const CalibrationPoint &point : m_model->points())
            for (int k = 0; k < point.samples.size(); k += 3 + i) {
                const CalibrationSample &s = point.samples[k];
                // The rig's front picture is 960 x 540; the browser's picture 640 x 640.
                record.samples.insert(record.samples.end(),
                                      {s.time, s.xEye, s.yEye, s.xScreen * 2 / 3, s.yScreen * 2 / 3 + 40 * i});
            }
        // Each sample is five ints, so the counts come to 90, 72 and 54 across the nine points.
        record.sampleCount = int(record.samples.size() / 5);
        record.samplesPath = CalibrationRecord::samplesPathFor(record.id);
        // The record is stored as text under its id.
        m_library->store()->add(record.id, record.toText(true, true));
    }
    m_browser = new BddWidget(m_library.get());
    m_browser->show();
    // Opened as a top-level window, its top-left placed 380 px left of and 320 px above the
    // window's centre.
    m_browser->move(geometry().center() - QPoint(380, 320));
    return m_browser;
}

void PanelsWindow::closeDatabase()
{
    // The browser is deleted first, while the library it was given still exists; the temporary
    // folder is kept.
    delete m_browser;
    m_browser = nullptr;
    m_library.reset();
}
