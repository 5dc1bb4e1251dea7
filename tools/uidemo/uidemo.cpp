// Window-shell demonstration for tools/screenshot (not product code): panels
// playing an eye and a front recording with their side files, overlay shapes
// that follow the recorded pupil and target (with trails), an eye zone, an
// expanded and a collapsed docked menu and a task bar. With --shots it films
// itself from the screen into PNG files and quits.
#include "panelsdemo.h"

#include "app/bddwidget.h"
#include "app/gazecfgview.h"
#include "media/frame.h"
#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "ui/button.h"
#include "ui/drawning.h"
#include "ui/framedisplayerqt.h"
#include "ui/growablewidget.h"
#include "ui/placenta.h"
#include "ui/shrinkablewidget.h"
#include "ui/sprite.h"
#include "ui/task.h"
#include "ui/titlebar.h"
#include "ui/uiresources.h"
#include "ui/zone.h"

#include "editorstage.h"
#include "ui/moviesource.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QColor kAccent(31, 184, 137);
const QColor kGaze(229, 83, 75);
const QColor kZone(241, 164, 22);

// Opens the movie through openMovieSource(), then overrides the publisher's name; the role is set
// only when the source filled in information, so a publisher without it keeps no role.
Publisher openMovie(const QString &path, const QString &name, Information::Information_role role)
{
    Publisher publisher;
    openMovieSource(path, &publisher, nullptr);
    publisher.name = name;
    if (publisher.information)
        publisher.information->role = role;
    return publisher;
}

// The item is created on the heap and passed to addItem() by each caller.
QListWidgetItem *listItem(const QString &icon, const QString &text)
{
    return new QListWidgetItem(QIcon(UiResources::path(UiResources::icon(icon))), text);
}

// Every icon and its variants on the window's ground, for review.
class IconSheet : public QWidget
{
public:
    // Lists every PNG in the folder that holds Close.png, sorted by name, each shown at full size,
    // scaled to 16x16, and under its complete base name ("a.b.png" shows "a.b"). Cells fill a grid
    // eight wide: index 9 lands at row 1, column 1.
    IconSheet()
    {
        setObjectName(QStringLiteral("IconSheet"));
        setAttribute(Qt::WA_StyledBackground, true);
        setStyleSheet(QStringLiteral("#IconSheet{background:#23282f;} QLabel{color:#9aa3ae; font-size:8pt;}"));
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(18);
        grid->setVerticalSpacing(10);
        const QDir dir(QFileInfo(UiResources::find(UiResources::icon(QStringLiteral("Close.png")))).absolutePath());
        const QStringList files = dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
        int index = 0;
        for (const QString &file : files) {
            auto *cell = new QWidget(this);
            auto *column = new QVBoxLayout(cell);
            column->setContentsMargins(0, 0, 0, 0);
            auto *icon = new QLabel(cell);
            icon->setPixmap(QPixmap(dir.filePath(file)));
            icon->setAlignment(Qt::AlignCenter);
            auto *small = new QLabel(cell);
            small->setPixmap(QPixmap(dir.filePath(file)).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            small->setAlignment(Qt::AlignCenter);
            auto *name = new QLabel(QFileInfo(file).completeBaseName(), cell);
            name->setAlignment(Qt::AlignCenter);
            column->addWidget(icon);
            column->addWidget(small);
            column->addWidget(name);
            grid->addWidget(cell, index / 8, index % 8);
            ++index;
        }
    }
};

class DemoWindow : public QWidget
{
public:
    // Docks three shrinkable menus around a Placenta: configuration on the left, explorer on the
    // right, task bar under the area. The two lists only display fixed entries and open nothing.
    // Three sprites play the movies, and follow() moves their overlay shapes on every frame the
    // area reports.
    DemoWindow(const QString &eyeMovie, const QString &frontMovie)
    {
        setObjectName(QStringLiteral("DemoWindow"));
        setAttribute(Qt::WA_StyledBackground, true);
        setStyleSheet(QStringLiteral("#DemoWindow{background:#15181d;}"));

        m_config = new ShrinkableWidget(QStringLiteral("System"), ShrinkableWidget::LEFT);
        m_explorer = new ShrinkableWidget(QStringLiteral("Medias explorer"), ShrinkableWidget::RIGHT);
        m_taskbar = new ShrinkableWidget(QStringLiteral("Windows bar"), ShrinkableWidget::BOTTOM);
        m_area = new Placenta;

        auto *sources = new QListWidget;
        sources->addItem(listItem(QStringLiteral("Camera.png"), QStringLiteral("EyeCamera")));
        sources->addItem(listItem(QStringLiteral("Camera.png"), QStringLiteral("FrontCamera")));
        sources->addItem(listItem(QStringLiteral("Video.png"), QFileInfo(eyeMovie).fileName()));
        sources->addItem(listItem(QStringLiteral("Video.png"), QFileInfo(frontMovie).fileName()));
        sources->addItem(listItem(QStringLiteral("Stream.png"), QStringLiteral("rig stream 3000")));
        auto *disabled = listItem(QStringLiteral("CameraDisabled.png"), QStringLiteral("USB2.0 Camera"));
        disabled->setForeground(QColor(120, 80, 80));
        sources->addItem(disabled);
        m_explorer->setCentralWidget(sources);
        m_explorer->setExpandedSize(QSize(260, 150));

        auto *settings = new QListWidget;
        settings->addItem(listItem(QStringLiteral("Configuration.png"), QStringLiteral("Appli")));
        settings->addItem(listItem(QStringLiteral("Video.png"), QStringLiteral("Sprites")));
        settings->addItem(listItem(QStringLiteral("Menu.png"), QStringLiteral("Tools")));
        settings->addItem(listItem(QStringLiteral("launchRecord.png"), QStringLiteral("Recorder")));
        m_config->setCentralWidget(settings);
        m_config->setExpandedSize(QSize(230, 150));

        // The task row ends in a stretch, and addSprite() inserts each task just before it, so
        // tasks line up from the left in creation order.
        auto *tasks = new QWidget;
        m_tasks = new QHBoxLayout(tasks);
        m_tasks->setContentsMargins(8, 2, 8, 6);
        m_tasks->setSpacing(10);
        m_tasks->addStretch(1);
        m_taskbar->setCentralWidget(tasks);
        m_taskbar->setExpandedSize(QSize(350, 72));

        // Each menu applies the size it asks for in wannaResize, so expanding and collapsing take
        // effect without any other handler.
        for (ShrinkableWidget *menu : {m_config, m_explorer, m_taskbar}) {
            QObject::connect(menu, &ShrinkableWidget::wannaResize, menu, [menu](QSize size) { menu->applySize(size); });
        }

        auto *centre = new QVBoxLayout;
        centre->setContentsMargins(0, 0, 0, 0);
        centre->setSpacing(0);
        centre->addWidget(m_area, 1);
        centre->addWidget(m_taskbar, 0, Qt::AlignBottom);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(m_config, 0, Qt::AlignLeft);
        row->addLayout(centre, 1);
        row->addWidget(m_explorer, 0, Qt::AlignRight);

        m_eye = addSprite(openMovie(eyeMovie, QStringLiteral("eye"), Information::EYE));
        m_front = addSprite(openMovie(frontMovie, QStringLiteral("front"), Information::FRONT));
        // A third panel plays the eye movie again; follow() subtracts this region's origin
        // (160,120) to place the region's marker.
        Publisher roi = openMovie(eyeMovie, QStringLiteral("eye_pupil_roi"), Information::NONE);
        roi.region = QRect(160, 120, 320, 240);
        m_roi = addSprite(roi);

        // The eye: the eye zone, the pupil's trail (a shape that draws only its
        // trail, 16 pixels wide at its newest end), outline and centre cross.
        m_zone = QSharedPointer<Zone>::create(QPoint(150, 90), QSize(340, 290), kZone, true, true);
        m_pupilTrail =
            QSharedPointer<Drawning>::create(0, 0, 0, 15, 15, QBrush(QColor(31, 184, 137, 230)), QPen(Qt::NoPen));
        m_pupilTrail->setTrail(true, 900);
        m_pupil = QSharedPointer<Drawning>::create(Drawning::ELLIPSE, 0, 0, 1, 1, QBrush(QColor(31, 184, 137, 40)),
                                                   QPen(kAccent, 2));
        m_pupilCross = QSharedPointer<Drawning>::create(Drawning::CROSS, 0, 0, 1, 1, QBrush(), QPen(kAccent, 2));
        m_eye->addShape(m_zone);
        m_eye->addShape(m_pupilTrail);
        m_eye->addShape(m_pupil);
        m_eye->addShape(m_pupilCross);
        // The front: the gaze marker with its trail.
        m_gazeTrail =
            QSharedPointer<Drawning>::create(0, 0, 0, 19, 19, QBrush(QColor(229, 83, 75, 230)), QPen(Qt::NoPen));
        m_gazeTrail->setTrail(true, 1200);
        m_gaze = QSharedPointer<Drawning>::create(Drawning::CIRCLE, 0, 0, 47, 47, QBrush(kGaze), QPen(kGaze, 2));
        m_front->addShape(m_gazeTrail);
        m_front->addShape(m_gaze);
        m_roiMark =
            QSharedPointer<Drawning>::create(Drawning::RECTANGLE, 0, 0, 1, 1, QBrush(Qt::NoBrush), QPen(kAccent, 2));
        m_roi->addShape(m_roiMark);

        // Every frame of every sprite passes through follow(), which also counts frames for the
        // playback check in main.
        QObject::connect(
            m_area, &Placenta::onSpriteFrame, m_area,
            [this](Sprite *sprite, const Yx::Frame &frame, Information::Information_role) { follow(sprite, frame); });
    }

    // Lays the panels out once the window has its size: the explorer
    // collapsed, the configuration menu expanded.
    void arrange()
    {
        // The explorer is collapsed and events are processed first, so m_area->width() below
        // already includes the space the collapse freed.
        m_explorer->collapse();
        QCoreApplication::processEvents();
        const int gap = 24;
        m_eye->resizeContentTo(QSize(512, 384));
        m_eye->move(gap, gap);
        const int frontX = m_eye->x() + m_eye->width() + gap;
        // With an area 1300 wide and an eye panel 560 wide, frontX is 24 + 560 + 24 = 608 and the
        // width is min(576, 1300 - 608 - 24) = 576, giving a 576x324 picture at 16:9.
        const int frontWidth = std::min(576, m_area->width() - frontX - gap);
        m_front->resizeContentTo(QSize(frontWidth, frontWidth * 9 / 16));
        m_front->move(frontX, gap);
        m_roi->resizeContentTo(QSize(320, 240));
        m_roi->move(m_front->x(), m_front->y() + m_front->height() + gap);
    }

    int framesSeen() const { return m_frames; }
    Sprite *eye() const { return m_eye; }
    Sprite *front() const { return m_front; }
    Sprite *roi() const { return m_roi; }
    Placenta *area() const { return m_area; }
    ShrinkableWidget *config() const { return m_config; }
    ShrinkableWidget *explorer() const { return m_explorer; }
    Zone *zone() const { return m_zone.data(); }

private:
    Sprite *addSprite(const Publisher &publisher)
    {
        auto *sprite = new Sprite(publisher);
        m_area->addPanel(sprite);
        sprite->show();
        auto *task = new Task(sprite);
        // count() - 1 is the stretch's index, so the new task goes just before it.
        m_tasks->insertWidget(m_tasks->count() - 1, task);
        return sprite;
    }

    // Frames lacking position data read -1 and leave every shape where it was. The eye's pupil
    // spans twice the radius (20 when absent) and its cross one radius; a blink value of 1 hides
    // both while the trail still follows.
    void follow(Sprite *sprite, const Yx::Frame &frame)
    {
        ++m_frames;
        const auto &datas = frame.framedatas;
        const int x = Yx::frameDataValue(datas, Yx::POSITION_X, -1);
        const int y = Yx::frameDataValue(datas, Yx::POSITION_Y, -1);
        if (sprite == m_eye && x >= 0 && y >= 0) {
            const int radius = Yx::frameDataValue(datas, Yx::RADIUS, 20);
            const bool closed = Yx::frameDataValue(datas, Yx::BLINK, 0) == 1;
            m_pupil->setCenter(QPoint(x, y));
            m_pupil->setSize(QSize(2 * radius, 2 * radius));
            m_pupilCross->setCenter(QPoint(x, y));
            m_pupilCross->setSize(QSize(radius, radius));
            m_pupil->setVisible(!closed);
            m_pupilCross->setVisible(!closed);
            m_pupilTrail->setCenter(QPoint(x, y));
        } else if (sprite == m_front && x >= 0 && y >= 0) {
            m_gaze->setCenter(QPoint(x, y));
            m_gazeTrail->setCenter(QPoint(x, y));
        } else if (sprite == m_roi && x >= 0 && y >= 0) {
            const int radius = Yx::frameDataValue(datas, Yx::RADIUS, 20);
            // Shifts eye-picture coordinates into the 320x240 region: a pupil at (300,200) is
            // marked at (140,80), and a radius of 20 gives a 48x48 box.
            m_roiMark->setCenter(QPoint(x - 160, y - 120));
            m_roiMark->setSize(QSize(2 * radius + 8, 2 * radius + 8));
        }
    }

    ShrinkableWidget *m_config;
    ShrinkableWidget *m_explorer;
    ShrinkableWidget *m_taskbar;
    Placenta *m_area;
    QHBoxLayout *m_tasks;
    Sprite *m_eye = nullptr;
    Sprite *m_front = nullptr;
    Sprite *m_roi = nullptr;
    QSharedPointer<Drawning> m_pupil;
    QSharedPointer<Drawning> m_pupilTrail;
    QSharedPointer<Drawning> m_pupilCross;
    QSharedPointer<Zone> m_zone;
    QSharedPointer<Drawning> m_gaze;
    QSharedPointer<Drawning> m_gazeTrail;
    QSharedPointer<Drawning> m_roiMark;
    int m_frames = 0;
};

// Films what the screen shows of `widget` into `folder`/`name`, whole or not at all.
bool shoot(QWidget *widget, const QString &folder, const QString &name, QRect part = QRect())
{
    QScreen *screen = widget->screen();
    // A null part films the whole frame; otherwise part is in the widget's own coordinates and is
    // mapped to the screen, so passing rect() films the widget without its frame.
    QRect area = part.isNull() ? widget->frameGeometry() : QRect(widget->mapToGlobal(part.topLeft()), part.size());
    // Window 0 grabs the screen itself, so whatever lies over the area is filmed too, which is why
    // later steps raise the widget they film.
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString file = QDir(folder).filePath(name);
    const QString temporary = file + QStringLiteral(".part");
    // The PNG is written to a ".part" file and then renamed over the target; any existing file is
    // removed first because QFile::rename() does not overwrite.
    if (shot.isNull() || !shot.save(temporary, "PNG") || (QFile::exists(file) && !QFile::remove(file)) ||
        !QFile::rename(temporary, file)) {
        std::fprintf(stderr, "irisel-uidemo: could not write %s\n", qPrintable(file));
        return false;
    }
    // The path goes to stdout and is flushed at once, so a reading process sees each file as soon
    // as it is complete.
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("irisel-uidemo"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Window-shell demonstration on an eye and a front recording."));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("eye"), QStringLiteral("Eye movie (with its .yxf beside it)."), QStringLiteral("movie")});
    parser.addOption(
        {QStringLiteral("front"), QStringLiteral("Front movie (with its .yxf beside it)."), QStringLiteral("movie")});
    parser.addOption({QStringLiteral("shots"), QStringLiteral("Write screenshots into this folder and quit."),
                      QStringLiteral("folder")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size (default 1600x900)."), QStringLiteral("WxH"),
                      QStringLiteral("1600x900")});
    parser.process(app);
    const QString eye = parser.value(QStringLiteral("eye"));
    const QString front = parser.value(QStringLiteral("front"));
    // Both movies must exist; either one missing ends the run with code 2 before any window is
    // built.
    if (!QFileInfo::exists(eye) || !QFileInfo::exists(front)) {
        std::fprintf(stderr, "irisel-uidemo: --eye and --front must name existing movies\n");
        return 2;
    }
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const QSize windowSize(size.value(0).toInt(), size.value(1).toInt());
    // A size such as "800" without a height parses as 800x0 and is rejected here.
    if (windowSize.width() < 800 || windowSize.height() < 600) {
        std::fprintf(stderr, "irisel-uidemo: --size must be at least 800x600\n");
        return 2;
    }

    // A missing style sheet is only reported; the demo goes on with the default look.
    if (!UiResources::loadStyleSheet(&app))
        std::fprintf(stderr, "irisel-uidemo: style sheet not found; the default look is used\n");
    Yx::registerMediaTypes();

    DemoWindow window(eye, front);
    window.setGeometry(QRect(QPoint(0, 0), windowSize));
    window.show();
    // Called after show() so the panels are arranged using the window's real size.
    window.arrange();
    // Without --shots the demo stays open for interactive use and no step runs.
    if (!parser.isSet(QStringLiteral("shots")))
        return app.exec();

    const QString folder = parser.value(QStringLiteral("shots"));
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "irisel-uidemo: cannot create %s\n", qPrintable(folder));
        return 1;
    }

    // The film: each step acts, then the next one shoots after the panels repainted.
    int failures = 0;
    // Each object a step uses is declared in main before exec(), so each captured reference stays
    // valid while the steps run.
    IconSheet sheet;
    QList<std::function<void()>> steps;
    // With no widget the main window is filmed, and with a null part its whole frame.
    auto shot = [&](const QString &name, QWidget *widget = nullptr, QRect part = QRect()) {
        if (!shoot(widget ? widget : &window, folder, name, part))
            ++failures;
    };
    // Each step films the state the previous one set up, then prepares the next. This first one
    // also fails the run when follow() never saw a frame within the first 2.5 s.
    steps << [&] {
        if (window.framesSeen() == 0) {
            std::fprintf(stderr, "irisel-uidemo: the recordings did not play\n");
            ++failures;
        }
        shot(QStringLiteral("01-window.png"));
        // The mouse over the eye panel: playback bar and the zone's corner handle.
        window.eye()->onContentEnter();
        FrameDisplayerQt *display = window.eye()->display();
        const QRect target = display->targetRect();
        const QPoint corner = window.zone()->rect().topLeft();
        const double scale = display->scale().x();
        // The zone's top-left corner, in picture coordinates, is multiplied by the display's
        // horizontal scale for both axes: at scale 0.5 a corner at (150,90) becomes (75,45).
        window.zone()->mouse(QPoint(int(corner.x() * scale), int(corner.y() * scale)), Zone::MOVE, target.size(),
                             display->pictureSize());
        display->update();
    };
    steps << [&] {
        shot(QStringLiteral("02-panel-hover.png"), window.eye(), window.eye()->rect());
        window.eye()->onContentLeave();
        window.roi()->minimize();
        window.front()->maximize(true);
    };
    steps << [&] {
        shot(QStringLiteral("03-maximized.png"));
        window.front()->restore(true);
        window.config()->collapse();
        window.explorer()->expand();
    };
    steps << [&] {
        shot(QStringLiteral("04-menus-swapped.png"));
        window.config()->expand();
        window.explorer()->collapse();
        window.roi()->restore(true);
        QMimeData data;
        data.setText(QStringLiteral("drop"));
        // A synthetic drag carrying text is sent straight to the area to show its drop highlight;
        // the next step sends the matching leave event to clear it.
        QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.area(), &enter);
    };
    steps << [&] {
        shot(QStringLiteral("05-drop-highlight.png"));
        QDragLeaveEvent leave;
        QApplication::sendEvent(window.area(), &leave);
        sheet.move(0, 0);
        sheet.show();
        sheet.raise();
    };
    // The source editors, one page each, beside the panel they edit.
    QTemporaryDir recordings;
    EditorStage stage(eye, front, recordings.path());
    steps << [&] {
        shot(QStringLiteral("06-icons.png"), &sheet);
        sheet.hide();
        stage.setGeometry(QRect(QPoint(0, 0), windowSize));
        stage.showPage(0);
        stage.show();
        stage.raise();
    };
    for (int page = 0; page < EditorStage::pageCount(); ++page) {
        // page is captured by value because the loop variable does not outlive the loop. Each page
        // is given up to settle(5000) before its shot, then the next page is shown, or the stage
        // is hidden after the last.
        steps << [&, page] {
            stage.settle(5000);
            shot(EditorStage::shotName(page), &stage);
            if (page + 1 < EditorStage::pageCount())
                stage.showPage(page + 1);
            else
                stage.hide();
        };
    }
    // The gaze application's panels, on the same recordings.
    std::unique_ptr<PanelsWindow> panels;
    steps << [&] {
        // The panels window is built only when this step runs, so every later step dereferences a
        // pointer that is set by then.
        panels = std::make_unique<PanelsWindow>(eye, front);
        panels->setGeometry(window.geometry());
        panels->show();
        panels->raise();
    };
    // Adds empty steps, each one 700 ms tick: wait(5) gives the panels 3.5 s before calibration,
    // wait(4) gives the graphs 2.8 s of data.
    auto wait = [&](int count) {
        for (int i = 0; i < count; ++i)
            steps << [] {};
    };
    wait(5);
    steps << [&] { panels->showCalibration(); };
    steps << [&] {
        shot(QStringLiteral("16-calibration.png"), panels.get());
        panels->releaseCalibration();
        panels->showModel();
    };
    steps << [&] {
        shot(QStringLiteral("17-model-views.png"), panels.get());
        panels->showGraphs();
    };
    wait(4);
    steps << [&] {
        if (panels->eyeFrames() == 0) {
            std::fprintf(stderr, "irisel-uidemo: the graphs got no data\n");
            ++failures;
        }
        shot(QStringLiteral("18-graphs.png"), panels.get());
        shot(QStringLiteral("19-gaze-panel.png"), panels.get(),
             QRect(QPoint(0, 0), QSize(panels->sideColumn()->width(), panels->gazeView()->height() + 40)));
        BddWidget *browser = panels->showDatabase();
        browser->raise();
    };
    steps << [&] {
        // A null browser counts as a failure instead of a shot.
        if (BddWidget *browser = panels->browser())
            shot(QStringLiteral("20-database.png"), browser);
        else
            ++failures;
        panels->closeDatabase();
        // Ends the event loop with 1 if any check or shot failed; the timer keeps ticking until
        // then, but with no steps left it does nothing.
        app.exit(failures == 0 ? 0 : 1);
    };

    int next = 0;
    QTimer film;
    film.setInterval(700);
    QObject::connect(&film, &QTimer::timeout, &app, [&] {
        if (next < steps.size())
            steps[next++]();
    });
    // The first shot waits for the trails to fill.
    QTimer::singleShot(2500, &app, [&] {
        steps[next++]();
        film.start();
    });
    return app.exec();
}
