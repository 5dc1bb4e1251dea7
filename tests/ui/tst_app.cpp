// The window shell: sources connected from the explorer and by drops become
// named panels; panels leave cleanly (sources stopped, threads joined) when
// removed or when the window closes; Space, F1, the context menu.
#include "shellfixture.h"

#include "frameserver/frameserver.h"
#include "media/captureformat.h"
#include "media/device.h"
#include "media/framepublisher.h"
#include "media/gpu/gpulayer.h"
#include "media/informationfile.h"
#include "media/managermedia.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "network/videostream.h"
#include "ui/app.h"
#include "ui/devicesexsubmenu.h"
#include "ui/filesexsubmenu.h"
#include "ui/filterlistview.h"
#include "ui/framedisplayerqt.h"
#include "ui/growablewidget.h"
#include "ui/insidegrowable.h"
#include "ui/ipinput.h"
#include "ui/listobject.h"
#include "ui/listobjectwidget.h"
#include "ui/listrenderproperties.h"
#include "ui/menuconfig.h"
#include "ui/menuexplorer.h"
#include "ui/menutaskbar.h"
#include "ui/placenta.h"
#include "ui/sprite.h"
#include "ui/spritescfgsubmenu.h"
#include "ui/streamexsubmenu.h"
#include "ui/task.h"
#include "ui/titlebar.h"
#include "ui/writercfgview.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QUrl>

#include <memory>

#include <opencv2/videoio.hpp>

namespace {

// Clicks the item as a user would (its page must be shown).
void clickItem(QListWidget *list, QListWidgetItem *item)
{
    // Scrolling first brings the item into the viewport, so the centre of visualItemRect is a
    // point on screen and the click lands on the item and selects it.
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

// Returns the first item whose whole text equals `text`, or null when none does; callers check the
// result with QVERIFY before using it.
QListWidgetItem *itemNamed(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// Names come in the order placenta()->panels() gives them, and tests compare whole lists, so that
// order matters: two openings of the same movie read "clip", "clip(2)".
QStringList panelNames(const App &app)
{
    QStringList names;
    for (GrowableWidget *panel : app.placenta()->panels())
        names.append(panel->name());
    return names;
}

// Drops `data` in the middle of the central area.
void dropOn(Placenta *area, QMimeData *data)
{
    // A drag-enter goes before the drop, the order a real drag sends them in. Both go through
    // sendEvent, which delivers synchronously, so the panels are settled when this returns. The
    // caller still owns `data`.
    const QPoint centre = area->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &enter);
    QDropEvent drop(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &drop);
}

} // namespace

// Each test gets a new window from init, with settings cleared. The fixture, with its temporary
// folder, movie and virtual cameras, lives for the whole run and is set up once in initTestCase.
class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filesPageConnectsMovie();
    // Each _data function adds rows whose columns the matching test reads by name with QFETCH. The
    // test then runs once per row, with init and cleanup around each run.
    void dropsOnCentralArea_data();
    void dropsOnCentralArea();
    void explorerItemDroppedConnects();
    void streamConnectsAndDisconnectRemovesPanel();
    void cameraDefaultFormatThenDimension();
    void uniqueNames_data();
    void uniqueNames();
    void spacePlaysThenPausesAll();
    void removingPlayingPanelStopsItsSource();
    void closingWindowEndsEverySource();
    void contextMenuEntries();
    void littleScreen();
    void optimalSizeAndDeformable();
    void recordingEndsWholeWithItsSource_data();
    void recordingEndsWholeWithItsSource();

private:
    App *newWindow();

    // Declared before m_app, so it is destroyed after it: the window goes first, then the fixture
    // drops the services and restores the working folder.
    ShellFixture m_fixture;
    std::unique_ptr<App> m_app;
};

void TestApp::initTestCase()
{
    // Creates the folder, points settings at it, makes it the working folder and writes the movie.
    // A failure here stops the run before any test.
    QVERIFY(m_fixture.setUp());
}

App *TestApp::newWindow()
{
    // The old window is destroyed before newServices resets `owned`, so no window outlives the
    // services it was handed.
    m_app.reset();
    m_app = std::make_unique<App>(m_fixture.newServices());
    m_app->resize(1500, 900);
    m_app->show();
    // Returns null when the window is never exposed, and init turns that into a failure. Clicks
    // sent earlier would go to a window that is not yet on screen.
    if (!QTest::qWaitForWindowExposed(m_app.get()))
        return nullptr;
    return m_app.get();
}

void TestApp::init()
{
    // Clearing comes before the window is built, so each test starts as a fresh run with no
    // remembered sources. The last-videos checks in dropsOnCentralArea rely on this.
    m_fixture.clearSettings();
    QVERIFY(newWindow());
}

void TestApp::cleanup()
{
    // Panels that leave through deleteLater are flushed here as well, so nothing from one test is
    // still alive when the next one begins.
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestApp::filesPageConnectsMovie()
{
    MenuExplorer *explorer = m_app->menuExplorer();
    FilesExSubmenu *files = explorer->filesPage();
    explorer->tabs()->setCurrentWidget(files);
    // The page opens on Samples under the fixture folder because setUp made that folder the
    // working folder.
    QCOMPARE(QDir(files->folder()), QDir(m_fixture.folder() + QStringLiteral("/Samples")));
    QVERIFY(!explorer->connectButton()->isEnabled()); // nothing selected

    // Entries show the file name without its suffix: Samples/clip.avi is listed as "clip".
    QListWidgetItem *clip = itemNamed(files->filesList(), QStringLiteral("clip"));
    QVERIFY(clip);
    clickItem(files->filesList(), clip);
    QVERIFY(explorer->connectButton()->isEnabled());

    QTest::mouseClick(explorer->connectButton(), Qt::LeftButton);
    QCOMPARE(panelNames(*m_app), QStringList{QStringLiteral("clip")});
    QVERIFY(!explorer->connectButton()->isEnabled()); // connecting clears every selection
    QVERIFY(files->filesList()->selectedItems().isEmpty());
    auto *sprite = m_app->placenta()->findSprite(QStringLiteral("clip"));
    QVERIFY(sprite);
    // Pictures come from the reader asynchronously, so QTRY_VERIFY spins the event loop until one
    // shows, within its default timeout.
    QTRY_VERIFY(sprite->display()->hasPicture());
    // The configuration menu and the task bar know the panel.
    QCOMPARE(m_app->menuConfig()->spritesPage()->publisherBox()->findText(QStringLiteral("clip")), 1);
    // One task per panel. In the publisher box the panel's entry sits at index 1, behind an entry
    // that is there with no panels; removingPlayingPanelStopsItsSource sees the count fall back to
    // 1.
    QCOMPARE(m_app->menuTaskbar()->tasks().size(), 1);
    // It is remembered, with its date, for the next runs.
    QListWidgetItem *remembered = itemNamed(files->lastVideosList(), QStringLiteral("clip"));
    QVERIFY(remembered);
    // The static_cast takes it as given that every item of this list is a ListObject.
    QVERIFY(static_cast<ListObject *>(remembered)->isEnabled());

    // A folder is no source.
    QDir(m_fixture.folder()).mkpath(QStringLiteral("Samples/sub"));
    // Setting the same folder again rereads it, so the new "sub" folder appears in the list.
    files->setFolder(files->folder());
    clickItem(files->filesList(), itemNamed(files->filesList(), QStringLiteral("sub")));
    QVERIFY(!explorer->connectButton()->isEnabled());
}

// In each row, the first column says how the dropped path is built. Only the undecodable movie
// gives a message: a file of another type and a missing movie are refused without one.
void TestApp::dropsOnCentralArea_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("panels");
    QTest::addColumn<bool>("message");
    QTest::newRow("movie") << QStringLiteral("movie") << QStringList{QStringLiteral("clip")} << false;
    QTest::newRow("other type") << QStringLiteral("text") << QStringList() << false;
    QTest::newRow("missing movie") << QStringLiteral("missing") << QStringList() << false;
    QTest::newRow("undecodable movie") << QStringLiteral("broken") << QStringList() << true;
}

void TestApp::dropsOnCentralArea()
{
    QFETCH(QString, file);
    QFETCH(QStringList, panels);
    QFETCH(bool, message);
    // By default the real movie is dropped. "text" writes notes.txt so that the file exists and
    // only its type can refuse it. "missing" names gone.avi, which is never created.
    QString path = m_fixture.moviePath();
    if (file == QLatin1String("text")) {
        path = m_fixture.folder() + QStringLiteral("/notes.txt");
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("notes");
    } else if (file == QLatin1String("missing")) {
        path = m_fixture.folder() + QStringLiteral("/gone.avi");
    } else if (file == QLatin1String("broken")) {
        path = m_fixture.brokenMoviePath();
    }
    // Deleted right after dropOn, because sendEvent has delivered both events by then.
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    dropOn(m_app->placenta(), data);
    delete data;
    QCOMPARE(panelNames(*m_app), panels);
    // One publisher per panel: a refused drop leaves no publisher behind.
    QCOMPARE(m_app->publishers().size(), panels.size());
    QCOMPARE(m_app->lastMessage() != nullptr, message);
    // An opened movie is remembered; nothing else is.
    QCOMPARE(itemNamed(m_app->menuExplorer()->filesPage()->lastVideosList(), QStringLiteral("clip")) != nullptr,
             !panels.isEmpty());
    // Checked only in the row that expects a message, since lastMessage is null otherwise.
    if (message)
        QVERIFY(m_app->lastMessage()->text().contains(QStringLiteral("broken.avi")));
}

// Two steps. A drop carrying the model's mime data only emits onDropItem with the item's text and
// row. Connecting needs the list the drag came from, so the test emits the signal itself with the
// list as third argument.
void TestApp::explorerItemDroppedConnects()
{
    MenuExplorer *explorer = m_app->menuExplorer();
    ListObjectWidget *list = explorer->filesPage()->filesList();
    QListWidgetItem *clip = itemNamed(list, QStringLiteral("clip"));
    QVERIFY(clip);
    // What an item view puts in a drag of that item reaches the area as text and row.
    std::unique_ptr<QMimeData> data(list->model()->mimeData({list->model()->index(list->row(clip), 0)}));
    QVERIFY(data);
    QSignalSpy dropped(m_app->placenta(), &Placenta::onDropItem);
    dropOn(m_app->placenta(), data.get());
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.first().at(0).toString(), QStringLiteral("clip"));
    QCOMPARE(dropped.first().at(1).toInt(), list->row(clip));
    QVERIFY(m_app->placenta()->panels().isEmpty()); // an event made here has no drag source
    // A real drag names the list it came from: the explorer connects that item.
    emit m_app->placenta()->onDropItem(clip->text(), list->row(clip), list);
    QCOMPARE(panelNames(*m_app), QStringList{QStringLiteral("clip")});
}

void TestApp::streamConnectsAndDisconnectRemovesPanel()
{
    FrameServer::Options options;
    options.cameras = 2;
    options.width = 160;
    options.height = 120;
    std::unique_ptr<FrameServer> server;
    // Tries first ports 23000, 23007, … up to 23399, 58 candidates, until one server starts. Each
    // server takes firstPort and the next port (two cameras), so a step of 7 keeps candidates
    // apart. A busy port only moves the search on.
    for (quint16 port = 23000; port < 23400 && !server; port += 7) {
        options.firstPort = port;
        auto candidate = std::make_unique<FrameServer>(options);
        if (candidate->start())
            server = std::move(candidate);
    }
    // Null only if every candidate failed to start.
    QVERIFY(server);

    MenuExplorer *explorer = m_app->menuExplorer();
    StreamExSubmenu *streams = explorer->streamsPage();
    explorer->tabs()->setCurrentWidget(streams);
    // Expanded first so the address field is shown and can take typed keys.
    streams->parametersSection()->expand();
    QLineEdit *field = streams->ipInput()->lineEdit();
    field->clear();
    QTest::keyClicks(field, QStringLiteral("127.0.0.1:%1").arg(options.firstPort));
    QTest::mouseClick(streams->searchButton(), Qt::LeftButton);
    // The search runs beside the window: the click returns before any answer.
    QVERIFY(streams->isSearching());
    QCOMPARE(streams->streamsList()->count(), 0);
    // The 15 s timeout covers the background search, which must find both cameras: the typed port
    // and the one after it.
    QTRY_COMPARE_WITH_TIMEOUT(streams->streamsList()->count(), 2, 15000); // the port and the next one
    QVERIFY(!streams->isSearching());

    clickItem(streams->streamsList(), streams->streamsList()->item(0));
    QVERIFY(explorer->connectButton()->isEnabled());
    QTest::mouseClick(explorer->connectButton(), Qt::LeftButton);
    QCOMPARE(m_app->publishers().size(), 1);
    // The panel's name is read back from the publisher, since the test does not choose it.
    const QString name = m_app->publishers().first().name;
    auto *sprite = m_app->placenta()->findSprite(name);
    QVERIFY(sprite);
    QTRY_VERIFY(sprite->display()->hasPicture());
    // A stream feeds one panel: it cannot be connected twice.
    clickItem(streams->streamsList(), streams->streamsList()->item(0));
    QVERIFY(!explorer->connectButton()->isEnabled());

    // "Disconnect" from the item's context menu: QUIT goes out, the panel and the entry go.
    auto *item = static_cast<ListObject *>(streams->streamsList()->item(0));
    // The test owns the returned menu; the unique_ptr deletes it when the function ends.
    std::unique_ptr<QMenu> menu(streams->streamsList()->contextMenuFor(item));
    QVERIFY(menu);
    QAction *disconnect = nullptr;
    // Looks the action up by its text; if several matched, the last one would be kept.
    for (QAction *action : menu->actions()) {
        if (action->text() == QLatin1String("Disconnect"))
            disconnect = action;
    }
    QVERIFY(disconnect);
    // A QPointer turns null when the sprite is deleted, so the test can wait for that without
    // touching freed memory.
    QPointer<Sprite> guarded(sprite);
    disconnect->trigger();
    QTRY_VERIFY(guarded.isNull());
    QVERIFY(m_app->publishers().isEmpty());
    QVERIFY(m_app->placenta()->panels().isEmpty());
    // The list goes from 2 entries to 1: only the disconnected stream leaves, and the media
    // manager's list agrees.
    QTRY_COMPARE(streams->streamsList()->count(), 1);
    QCOMPARE(explorer->managerMedia()->streams().size(), 1);
}

void TestApp::cameraDefaultFormatThenDimension()
{
    // A grey rig camera (the eye camera) with three formats.
    Yx::Capture::VirtualCameraSpec spec = cameraSpec(QStringLiteral("USB2.0 Camera"), false, 640, 480);
    // All three formats share one period, which the dimensions list shows as "[30fps]".
    const qint64 period = 333333;
    spec.formats = {{Yx::Capture::SubtypeMjpg, 1280, 720, period, true},
                    {Yx::Capture::SubtypeYuy2, 640, 480, period, true},
                    {Yx::Capture::SubtypeYuy2, 320, 240, period, true}};
    // plug returns the device path; unplug at the end takes it, because the backend, and any
    // camera left in it, lasts for the whole run.
    const QString path = m_fixture.backend->plug(spec);
    MenuExplorer *explorer = m_app->menuExplorer();
    // Refreshed so the camera plugged just now is listed.
    explorer->managerMedia()->refreshDevices();
    DevicesExSubmenu *devices = explorer->devicesPage();
    explorer->tabs()->setCurrentWidget(devices);
    // The camera is not listed under its spec name "USB2.0 Camera" but as "EyeCamera".
    QListWidgetItem *camera = itemNamed(devices->camerasList(), QStringLiteral("EyeCamera"));
    QVERIFY(camera);
    clickItem(devices->camerasList(), camera);
    // Three formats but two entries: both YUY2 sizes share one format name.
    QCOMPARE(devices->formatsList()->count(), 2); // "MJPG", "YUY2"
    QTest::mouseClick(explorer->connectButton(), Qt::LeftButton);
    QCOMPARE(panelNames(*m_app), QStringList{QStringLiteral("EyeCamera")});

    auto *sprite = m_app->placenta()->findSprite(QStringLiteral("EyeCamera"));
    // qSharedPointerObjectCast yields null when the publisher is not a Device, which the next
    // check catches.
    auto device = qSharedPointerObjectCast<Yx::Device>(sprite->publisher().publisher);
    QVERIFY(device);
    QVERIFY(device->format());
    QCOMPARE(device->format()->name, QStringLiteral("YUY2")); // the eye camera's default
    QCOMPARE(QSize(device->format()->width, device->format()->height), QSize(640, 480));
    // The format changes at once, the shown picture only when a new one arrives, hence the QTRY.
    QTRY_COMPARE(sprite->display()->pictureSize(), QSize(640, 480));

    // A smaller size from "Dimensions", while it runs.
    camera = itemNamed(devices->camerasList(), QStringLiteral("EyeCamera"));
    clickItem(devices->camerasList(), camera);
    QListWidgetItem *yuy2 = itemNamed(devices->formatsList(), QStringLiteral("YUY2"));
    QVERIFY(yuy2);
    clickItem(devices->formatsList(), yuy2);
    // YUY2 offers 640 x 480 and 320 x 240; MJPG's 1280 x 720 is not among them.
    QCOMPARE(devices->dimensionsList()->count(), 2);
    QListWidgetItem *small = itemNamed(devices->dimensionsList(), QStringLiteral("320 x 240 [30fps]"));
    QVERIFY(small);
    clickItem(devices->dimensionsList(), small);
    QCOMPARE(QSize(device->format()->width, device->format()->height), QSize(320, 240));
    QTRY_COMPARE(sprite->display()->pictureSize(), QSize(320, 240));
    // The native size reported for the panel follows the camera's new size.
    QCOMPARE(SpritesCfgSubmenu::nativeSizeOf(sprite->publisher()), QSize(320, 240));
    // A recording started now is made at the size the camera has now.
    WriterCfgView *recorder = m_app->menuConfig()->recorderPage();
    recorder->setFolder(m_fixture.folder() + QStringLiteral("/recSize"));
    QVERIFY(recorder->startRecording(QStringLiteral("EyeCamera")));
    const QString base = recorder->recordingPaths(QStringLiteral("EyeCamera")).first();
    // Counts newline characters in <base>.csv and returns 0 while the file cannot be opened, so
    // the wait below keeps polling until lines appear.
    auto lines = [&base] {
        QFile csv(base + QStringLiteral(".csv"));
        return csv.open(QIODevice::ReadOnly) ? csv.readAll().count('\n') : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lines() >= 4, 30000); // a few pictures are in
    recorder->stopRecording(QStringLiteral("EyeCamera"));
    // The finished AVI is opened with OpenCV to check the size it was recorded at.
    cv::VideoCapture recorded(QFile::encodeName(base + QStringLiteral(".avi")).toStdString());
    QVERIFY(recorded.isOpened());
    QCOMPARE(int(recorded.get(cv::CAP_PROP_FRAME_WIDTH)), 320);
    QCOMPARE(int(recorded.get(cv::CAP_PROP_FRAME_HEIGHT)), 240);

    // Its configuration: the camera's editors; the GPU choices say why they are off.
    m_app->menuConfig()->showConfigFor(QStringLiteral("EyeCamera"));
    QWidget *transformations = m_app->menuConfig()->spritesPage()->transformations();
    auto *render = transformations->findChild<ListRenderProperties *>();
    auto *filters = transformations->findChild<FilterListView *>();
    QVERIFY(render && filters);
    QVERIFY(!filters->showsMirror());
    // The GPU boxes are checked only when no GPU is usable; with one, their state is not asserted.
    if (!Yx::gpuUsable()) {
        for (QCheckBox *gpu : {render->gpuDecodedBox(), filters->gpuBox()}) {
            QVERIFY(!gpu->isEnabled());
            QVERIFY(!gpu->toolTip().isEmpty());
        }
    }
    render->mirrorXBox()->click(); // kept for the next runs
    // The click is stored in the settings right away, under the device path; the first check keeps
    // the second from dereferencing null.
    QVERIFY(m_fixture.settings->findPublisherConfig(device->devicePath()));
    QVERIFY(m_fixture.settings->findPublisherConfig(device->devicePath())->mirroredX);
    m_fixture.backend->unplug(path);
}

// Dots become underscores, and a taken name gets "(n)" with the next free number: cam.1 gives
// cam_1, then cam_1(2), then cam_1(3). The "gap" row shows that with only cam_1(2) open, cam_1
// itself is still free.
void TestApp::uniqueNames_data()
{
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << QStringLiteral("cam.1") << QStringLiteral("cam_1");
    QTest::newRow("second") << QStringList{QStringLiteral("cam.1")} << QStringLiteral("cam.1")
                            << QStringLiteral("cam_1(2)");
    QTest::newRow("third") << QStringList{QStringLiteral("cam.1"), QStringLiteral("cam.1")} << QStringLiteral("cam.1")
                           << QStringLiteral("cam_1(3)");
    QTest::newRow("gap") << QStringList{QStringLiteral("cam_1(2)")} << QStringLiteral("cam.1")
                         << QStringLiteral("cam_1");
}

void TestApp::uniqueNames()
{
    QFETCH(QStringList, opened);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Earlier panels go through createSprite too, so in the "third" row the second cam.1 is
    // already stored as cam_1(2).
    for (const QString &other : opened) {
        Publisher publisher;
        publisher.name = other;
        m_app->createSprite(publisher);
    }
    // uniqueName and createSprite must agree on the same name.
    QCOMPARE(m_app->uniqueName(name), expected);
    Publisher publisher;
    publisher.name = name;
    QCOMPARE(m_app->createSprite(publisher), expected);
    QVERIFY(m_app->placenta()->findPanel(expected));
}

void TestApp::spacePlaysThenPausesAll()
{
    // The same movie twice gives the panels "clip" and "clip(2)".
    m_app->openFile(m_fixture.moviePath(), QStringLiteral("avi"));
    m_app->openFile(m_fixture.moviePath(), QStringLiteral("avi"));
    Publisher empty; // a panel without a source is skipped
    empty.name = QStringLiteral("tool");
    m_app->createSprite(empty);
    QCOMPARE(panelNames(*m_app),
             (QStringList{QStringLiteral("clip"), QStringLiteral("clip(2)"), QStringLiteral("tool")}));
    QList<Yx::FramePublisher *> sources;
    // Pauses each source and keeps the two that have one; the "tool" panel's publisher is null.
    for (const Publisher &publisher : m_app->publishers()) {
        if (publisher.publisher) {
            publisher.publisher->pause();
            sources.append(publisher.publisher.data());
        }
    }
    QCOMPARE(sources.size(), 2);
    QVERIFY(!m_app->playToggle()); // a new window plays first
    // Paused again after the toggle, so the first Space starts from all sources paused.
    for (Yx::FramePublisher *source : sources)
        source->pause();

    // State changes reach the sources asynchronously, so each one is polled; state() returns
    // qint32, hence the cast.
    QTest::keyClick(m_app.get(), Qt::Key_Space);
    for (Yx::FramePublisher *source : sources)
        QTRY_COMPARE(source->state(), qint32(Yx::FramePublisher::PLAYING));
    QTest::keyClick(m_app.get(), Qt::Key_Space);
    for (Yx::FramePublisher *source : sources)
        QTRY_COMPARE(source->state(), qint32(Yx::FramePublisher::PAUSED));
}

void TestApp::removingPlayingPanelStopsItsSource()
{
    m_app->openFile(m_fixture.moviePath(), QStringLiteral("avi"));
    auto *sprite = m_app->placenta()->findSprite(QStringLiteral("clip"));
    QVERIFY(sprite);
    // A QPointer on the reader, to see it deleted once nothing holds it.
    QPointer<Yx::FramePublisher> source(sprite->publisher().publisher.data());
    QTRY_VERIFY(sprite->display()->hasPicture()); // frames are coming
    QPointer<Sprite> guarded(sprite);
    // The title bar's close button is found by its object name, "CloseButton".
    QTest::mouseClick(sprite->titleBar()->findChild<QPushButton *>(QStringLiteral("CloseButton")), Qt::LeftButton);
    // The publisher and the task leave at once; the panel itself leaves later.
    QVERIFY(m_app->publishers().isEmpty());
    QVERIFY(m_app->menuTaskbar()->tasks().isEmpty());
    // Back to 1: the panel's entry leaves, and the entry that is there with no panels stays.
    QCOMPARE(m_app->menuConfig()->spritesPage()->publisherBox()->count(), 1);
    // The panel goes from the event loop; with it the last hold on the
    // reader, whose destructor joins its thread.
    QTRY_VERIFY(guarded.isNull());
    QTRY_VERIFY(source.isNull());
}

void TestApp::closingWindowEndsEverySource()
{
    m_app->openFile(m_fixture.moviePath(), QStringLiteral("avi"));
    m_app->openFile(m_fixture.moviePath(), QStringLiteral("avi"));
    QList<QPointer<Yx::FramePublisher>> sources;
    for (const Publisher &publisher : m_app->publishers())
        sources.append(publisher.publisher.data());
    // Waits until the second panel shows pictures, so both readers are running when the window
    // closes.
    QTRY_VERIFY(m_app->placenta()->findSprite(QStringLiteral("clip(2)"))->display()->hasPicture());
    // With nothing recording, close returns true here with no dialog answer set up.
    QVERIFY(m_app->close());
    // Closing takes the panels away at once, without the event loop.
    QVERIFY(m_app->placenta()->panels().isEmpty());
    QVERIFY(m_app->publishers().isEmpty());
    // Checked at once, without QTRY: the readers are already gone when close returns.
    for (const QPointer<Yx::FramePublisher> &source : sources)
        QVERIFY(source.isNull());
}

void TestApp::contextMenuEntries()
{
    Publisher publisher;
    publisher.name = QStringLiteral("panel");
    m_app->createSprite(publisher);
    GrowableWidget *panel = m_app->placenta()->findPanel(QStringLiteral("panel"));
    // Builds one '1' or '0' per action, in menu order, and checks the texts along the way.
    auto enabled = [this, panel] {
        std::unique_ptr<QMenu> menu(m_app->contextMenuFor(panel));
        QStringList texts;
        QString state;
        for (QAction *action : menu->actions()) {
            texts << action->text();
            state += action->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        }
        // QCOMPARE returns from the function it is in, which must return void, so it sits in a
        // lambda that is called at once; a failure is still recorded.
        [&] { QCOMPARE(texts, (QStringList{"Configuration", "Restore", "Maximize", "Minimize"})); }();
        return state;
    };
    // "1011": Configuration on, Restore off, Maximize on, Minimize on.
    QCOMPARE(enabled(), QStringLiteral("1011")); // normal: no "Restore"
    panel->maximize(true);
    // Maximized: Restore on, Maximize off.
    QCOMPARE(enabled(), QStringLiteral("1101"));
    panel->minimize();
    // Minimized: Restore and Maximize on, Minimize off.
    QCOMPARE(enabled(), QStringLiteral("1110"));

    std::unique_ptr<QMenu> menu(m_app->contextMenuFor(panel));
    // Indexes are safe because the texts check above fixes the order of the actions.
    menu->actions().at(0)->trigger(); // "Configuration"
    QCOMPARE(m_app->menuConfig()->tabs()->currentWidget(), m_app->menuConfig()->spritesPage());
    QCOMPARE(m_app->menuConfig()->spritesPage()->selectedName(), QStringLiteral("panel"));
    menu->actions().at(1)->trigger(); // "Restore"
    QVERIFY(!panel->minimized() && !panel->maximized());
}

void TestApp::littleScreen()
{
    // F1 opens the little screen, shown at 960 x 540.
    QTest::keyClick(m_app.get(), Qt::Key_F1);
    QVERIFY(m_app->littleScreen());
    QCOMPARE(m_app->littleScreen()->windowTitle(), QStringLiteral("Little screen"));
    QCOMPARE(m_app->littleScreen()->size(), QSize(960, 540));
    QVERIFY(m_app->littleScreen()->isVisible());
    // The pixmap may still be null if no picture has reached it; its size is checked only once it
    // is set.
    const QPixmap picture = m_app->littleScreen()->pixmap(Qt::ReturnByValue);
    if (!picture.isNull())
        QCOMPARE(picture.size(), QSize(960, 540));
}

void TestApp::optimalSizeAndDeformable()
{
    m_app->openFile(m_fixture.moviePath(), QStringLiteral("avi"));
    auto *sprite = m_app->placenta()->findSprite(QStringLiteral("clip"));
    m_app->menuConfig()->showConfigFor(QStringLiteral("clip"));
    SpritesCfgSubmenu *page = m_app->menuConfig()->spritesPage();
    QVERIFY(page->informationLabel()->text().contains(QStringLiteral("clip")));
    QVERIFY(page->deformableBox());
    QVERIFY(!page->deformableBox()->isChecked()); // as the panel is
    page->deformableBox()->click();
    QVERIFY(sprite->display()->isDeformable());
    // The size travels as argument 1 of wannaResizeSprite.
    QSignalSpy resize(m_app->menuConfig(), &MenuConfig::wannaResizeSprite);
    page->optimalSizeButton()->click();
    QCOMPARE(resize.count(), 1);
    QCOMPARE(resize.first().at(1).toSize(), QSize(64, 48)); // the movie's recorded size
}

void TestApp::recordingEndsWholeWithItsSource_data()
{
    QTest::addColumn<bool>("closeWindow");
    // The recording ends with its panel in one row and with the whole window in the other.
    QTest::newRow("panel closed") << false;
    QTest::newRow("window closed") << true;
}

void TestApp::recordingEndsWholeWithItsSource()
{
    QFETCH(bool, closeWindow);
    m_app->openFile(m_fixture.moviePath(), QStringLiteral("avi"));
    WriterCfgView *recorder = m_app->menuConfig()->recorderPage();
    // Each row records into its own folder, so the files of the two rows never mix.
    const QString folder = m_fixture.folder() + (closeWindow ? QStringLiteral("/recW") : QStringLiteral("/recP"));
    recorder->setFolder(folder);
    recorder->rawBox()->setChecked(true);
    // The spy must see exactly one change once recording starts.
    QSignalSpy recording(m_app->menuConfig(), &MenuConfig::recordingStateChanged);
    QVERIFY(recorder->startRecording(QStringLiteral("clip")));
    QCOMPARE(recording.count(), 1);
    // While recording, the panel's task shows the Recording.png icon.
    QVERIFY(m_app->menuTaskbar()->tasks().first()->iconPath().endsWith(QStringLiteral("Recording.png")));
    // value(0) gives an empty string when there is no path, which the next check fails on. The
    // .avi, .yxf and .csv files share this base.
    const QString basePath = recorder->recordingPaths(QStringLiteral("clip")).value(0);
    QVERIFY(!basePath.isEmpty());
    QTRY_VERIFY(QFileInfo(basePath + QStringLiteral(".yxf")).size() > 0); // lines are being written

    QPointer<Yx::FramePublisher> source(m_app->publishers().first().publisher.data());
    if (closeWindow) {
        // Closing asks first: "No" keeps the window and the recording.
        QVERIFY(!m_app->closeQuestion().isEmpty());
        // The answer is set up before close, because close blocks in the modal dialog's loop; the
        // 10 ms timer runs inside that loop and clicks No.
        answerNextDialog<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
        // "No" makes close return false and keeps the window.
        QVERIFY(!m_app->close());
        QVERIFY(recorder->isRecording(QStringLiteral("clip")));
        answerNextDialog<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        QVERIFY(m_app->close());
    } else {
        m_app->removeSprite(m_app->placenta()->findPanel(QStringLiteral("clip")));
    }
    // Recording has ended in both rows, whether the panel or the window went.
    QVERIFY(!recorder->isRecording(QStringLiteral("clip")));
    QTRY_VERIFY(source.isNull()); // no writer nor panel holds the reader: its thread is joined
    // The recording is whole: every picture has its line, and it plays back.
    MovieFile movie(basePath + QStringLiteral(".avi"), basePath + QStringLiteral(".yxf"));
    QVERIFY(movie.capture && movie.capture->isOpened());
    QVERIFY(movie.sideFileOpen);
    QVERIFY(movie.frameCount > 0);
    QCOMPARE(movie.lineCount, movie.frameCount);
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
