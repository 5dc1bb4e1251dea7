// Protects the media manager's camera side: enumeration, the hot-plug
// refresh (a kept camera keeps its object, a vanished one is unplugged, a
// refresh that changes nothing says nothing), the colour probe by device
// property and by picture, and the /dev watcher behind the hot-plug.
#include "media/capture/devicewatcher.h"
#include "media/componentcom.h"
#include "media/device.h"
#include "media/managermedia.h"
#include "media/moviefile.h"
#include "media/output.h"
#include "network/videostream.h"
#include "virtualcameras.h"
#include "../network/scriptedserver.h"

#include <QtTest>

#include <opencv2/core.hpp>

#include <atomic>
#include <thread>

using namespace Yx;

namespace {

// A source that is not a camera: emits one picture from its own thread.
class PictureSource : public FramePublisher
{
public:
    // Emit plays and sends one picture; Silent plays but never sends one; Refuse makes play()
    // return Capture::Failure without playing.
    enum Mode { Emit, Silent, Refuse };
    PictureSource(cv::Mat picture, Mode mode) : m_picture(picture), m_mode(mode) {}
    // Joining here keeps the emitting thread, whose lambda captures this, from outliving the
    // object when a test ends without calling stop.
    ~PictureSource() override { join(); }

    qint32 play() override
    {
        if (m_mode == Refuse)
            return Capture::Failure;
        // The state becomes PLAYING before the thread starts, so state() already reads PLAYING
        // once play() returns.
        m_state = PLAYING;
        if (m_mode == Emit)
            m_thread = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                Frame f;
                f.image = m_picture;
                f.timestamp = time_stamp::now();
                emit onFrame(f);
            });
        return 0;
    }
    qint32 pause() override { return 0; }
    // stop() joins the emitting thread first, so no frame can still arrive once it has returned.
    qint32 stop() override
    {
        join();
        m_state = STOPPED;
        ++stops;
        return 0;
    }
    qint32 state() override { return m_state; }
    double frameRate() override { return 0; }
    QSharedPointer<ManagerFilter> filterManager() override { return {}; }

    // Counted by stop(), so sourceColour can check whether colourOf stopped the source it started.
    int stops = 0;

private:
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    cv::Mat m_picture;
    Mode m_mode;
    std::atomic<int> m_state{INITIAL};
    std::thread m_thread;
};

// Enumeration reports Capture::Failure and returns no monikers, and open() returns null, so a
// manager on this backend starts with no devices.
class FailingBackend : public Capture::Backend
{
public:
    QString name() const override { return "failing"; }
    QVector<Capture::Moniker> enumerate(qint32 *result) override
    {
        *result = Capture::Failure;
        return {};
    }
    std::shared_ptr<Capture::Camera> open(const Capture::Moniker &) override { return nullptr; }
};

// Virtual cameras whose first few opens fail, as a node not ready yet.
class SlowNodes : public Capture::Backend
{
public:
    explicit SlowNodes(std::shared_ptr<Capture::VirtualBackend> cameras) : m_cameras(std::move(cameras)) {}
    QString name() const override { return m_cameras->name(); }
    QVector<Capture::Moniker> enumerate(qint32 *result) override { return m_cameras->enumerate(result); }
    // While failing is above zero, each open uses up one failure and returns null; after that,
    // opens go through to the virtual cameras. With failing = 1 the first open fails and the
    // second succeeds.
    std::shared_ptr<Capture::Camera> open(const Capture::Moniker &moniker) override
    {
        if (failing > 0) {
            --failing;
            return nullptr;
        }
        return m_cameras->open(moniker);
    }
    int failing = 0;

private:
    std::shared_ptr<Capture::VirtualBackend> m_cameras;
};

} // namespace

class TestManagerMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMediaTypes(); }
    // Each test gets a fresh virtual backend, so cameras plugged by one test are never seen by the
    // next.
    void init() { m_backend = makeVirtualBackend(); }
    void enumeration();
    void hotPlugUnplugsOnlyTheVanishedCamera();
    void refreshWithoutChangeSaysNothing();
    void plugAddsAndKeeps();
    void enumerationFailure();
    void cameraNotReadyIsRetried();
    void deviceColour_data();
    void deviceColour();
    void pictureColour_data();
    void pictureColour();
    void sourceColour_data();
    void sourceColour();
    void outputColour();
    void watcherSeesVideoNodes();
    void networkSideRegistersStreams();
    void scanFolderPairsSideFiles();

private:
    std::shared_ptr<Capture::VirtualBackend> m_backend;
};

void TestManagerMedia::enumeration()
{
    {
        // The empty manager lives in its own block, so it is destroyed before any camera is
        // plugged.
        ManagerMedia empty(only(m_backend));
        QVERIFY(empty.devices().isEmpty());
    }
    m_backend->plug(cameraSpec("USB2.0 Camera", false));
    m_backend->plug(cameraSpec("FHD Camera", true));
    ManagerMedia manager(only(m_backend), false);
    // Devices appear in the order in which their cameras were plugged.
    QCOMPARE(manager.devices().size(), 2);
    QCOMPARE(manager.devices()[0]->friendlyName(), QString("USB2.0 Camera"));
    QCOMPARE(manager.devices()[1]->friendlyName(), QString("FHD Camera"));
    QVERIFY(!manager.devices()[0]->output()); // buildOutputs off
    // With the same cameras and outputs built, the first device now has an output.
    ManagerMedia withOutputs(only(m_backend), true);
    QVERIFY(withOutputs.devices()[0]->output());
}

void TestManagerMedia::hotPlugUnplugsOnlyTheVanishedCamera()
{
    // The first camera's path is kept, so that camera alone can be unplugged later.
    const QString eyePath = m_backend->plug(cameraSpec("USB2.0 Camera", false));
    m_backend->plug(cameraSpec("FHD Camera", true));
    ManagerMedia manager(only(m_backend));
    const auto eye = manager.devices()[0];
    const auto front = manager.devices()[1];
    // The second camera is started, so the test can show that the unplug leaves a running camera
    // running.
    QCOMPARE(front->play(), 0);
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);
    QSignalSpy eyeUnplugged(eye.data(), &Device::onUnpluged);
    QSignalSpy frontUnplugged(front.data(), &Device::onUnpluged);

    // Through the watcher, as the system would announce it.
    QVERIFY(m_backend->unplug(eyePath));
    QVERIFY(listChanged.wait(2000));
    // Waiting two settle periods after the first signal shows that no second refresh or signal
    // follows for the same unplug.
    QTest::qWait(DeviceWatcher::settleMs * 2);
    QCOMPARE(listChanged.count(), 1);
    QCOMPARE(eyeUnplugged.count(), 1);
    QCOMPARE(frontUnplugged.count(), 0);
    QCOMPARE(manager.devices().size(), 1);
    // This is the same shared object as before the unplug, not a new object for the same camera.
    QCOMPARE(manager.devices()[0], front);
    QCOMPARE(front->state(), 3); // the kept camera runs on
    front->stop();
}

void TestManagerMedia::refreshWithoutChangeSaysNothing()
{
    m_backend->plug(cameraSpec("USB2.0 Camera", false));
    m_backend->plug(cameraSpec("FHD Camera", true));
    ManagerMedia manager(only(m_backend), false);
    const auto before = manager.devices();
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);
    // Two refreshes over unchanged cameras: neither may emit, and the list must hold the very same
    // device objects, compared as pointers.
    manager.refreshDevices();
    manager.refreshDevices();
    QCOMPARE(listChanged.count(), 0);
    QCOMPARE(manager.devices(), before);
}

void TestManagerMedia::plugAddsAndKeeps()
{
    m_backend->plug(cameraSpec("USB2.0 Camera", false));
    ManagerMedia manager(only(m_backend), false);
    // The first device is kept, to check that adding a camera does not replace it.
    const auto eye = manager.devices()[0];
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);
    m_backend->plug(cameraSpec("FHD Camera", true));
    manager.refreshDevices(); // before the watcher's own refresh: that one then finds nothing new
    QCOMPARE(listChanged.count(), 1);
    QCOMPARE(manager.devices().size(), 2);
    QCOMPARE(manager.devices()[0], eye);
    QCOMPARE(manager.devices()[1]->friendlyName(), QString("FHD Camera"));
    // Two settle periods give the watcher's own refresh time to run; it finds the list already
    // current, so the count stays at 1.
    QTest::qWait(DeviceWatcher::settleMs * 2);
    QCOMPARE(listChanged.count(), 1);
}

void TestManagerMedia::enumerationFailure()
{
    // The constructor logs this message when enumeration fails; declaring it keeps the test from
    // failing on an unexpected message.
    QTest::ignoreMessage(QtDebugMsg, "ManagerMedia couldn't be initialized");
    ManagerMedia manager(only(std::make_shared<FailingBackend>()));
    QVERIFY(manager.devices().isEmpty());
    // A refresh that cannot enumerate sees an empty list: nothing to drop.
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);
    manager.refreshDevices();
    QCOMPARE(listChanged.count(), 0);
}

void TestManagerMedia::cameraNotReadyIsRetried()
{
    auto nodes = std::make_shared<SlowNodes>(m_backend);
    m_backend->plug(cameraSpec("USB2.0 Camera", false));
    // With one failed open, the camera is found during construction but cannot be opened.
    nodes->failing = 1;
    QTest::ignoreMessage(QtDebugMsg, "Device couldn't be initialized");
    ManagerMedia manager(only(nodes), false);
    const auto failed = manager.devices()[0];
    // A device that could not be opened still takes its place in the list, under the name None.
    QCOMPARE(failed->friendlyName(), QString("None"));
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);
    QSignalSpy replaced(failed.data(), &Device::onUnpluged);
    // This time the refresh opens the camera, so the placeholder is replaced: it reports
    // onUnpluged and the list changes once.
    manager.refreshDevices();
    QCOMPARE(listChanged.count(), 1);
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(manager.devices().size(), 1);
    QCOMPARE(manager.devices()[0]->friendlyName(), QString("USB2.0 Camera"));
    // Once opened, it stays the same object.
    manager.refreshDevices();
    QCOMPARE(listChanged.count(), 1);
}

void TestManagerMedia::deviceColour_data()
{
    // Each row plugs one camera, sets its saturation or leaves it alone, and gives the answer
    // colourOf must return: 1 for colour, 0 for grey, -1 for no answer.
    QTest::addColumn<bool>("colour");
    QTest::addColumn<bool>("hasSaturation");
    QTest::addColumn<int>("saturation"); // -1: leave the camera's own
    QTest::addColumn<int>("answer");
    QTest::newRow("grey camera") << false << true << -1 << 0;
    QTest::newRow("colour camera") << true << true << -1 << 1;
    // These two rows mark the edge: a saturation of 4 still counts as grey, and 5 counts as
    // colour.
    QTest::newRow("saturation exactly 4 is grey") << true << true << 4 << 0;
    QTest::newRow("saturation 5 is colour") << true << true << 5 << 1;
    QTest::newRow("no saturation: no answer") << true << false << -1 << -1;
}

void TestManagerMedia::deviceColour()
{
    QFETCH(bool, colour);
    QFETCH(bool, hasSaturation);
    QFETCH(int, saturation);
    QFETCH(int, answer);
    auto spec = cameraSpec("cam", colour);
    // When hasSaturation is false the camera lacks that property, and the last row expects -1 for
    // it.
    spec.hasSaturation = hasSaturation;
    m_backend->plug(spec);
    ManagerMedia manager(only(m_backend), false);
    auto device = manager.devices()[0];
    if (saturation >= 0)
        QCOMPARE(device->properties()[10]->setValue(saturation), 0);
    QCOMPARE(manager.colourOf(device), answer);
    QCOMPARE(device->state(), 0); // the camera is not started for it
}

void TestManagerMedia::pictureColour_data()
{
    // Each row gives a picture and the sum colourMeasure must return for it; a uniform grey gives
    // 0 whatever its level.
    QTest::addColumn<cv::Mat>("picture");
    QTest::addColumn<qint64>("sum");
    QTest::newRow("grey") << cv::Mat(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(93))) << qint64(0);
    QTest::newRow("blue pixel") << cv::Mat(cv::Mat(1, 1, CV_8UC3, cv::Scalar(100, 0, 0))) << qint64(200);
    QTest::newRow("differences truncate toward zero")
        << cv::Mat(cv::Mat(1, 1, CV_8UC3, cv::Scalar(9, 0, 19))) << qint64(1 + 1 + 0);
    QTest::newRow("negative differences")
        << cv::Mat(cv::Mat(2, 1, CV_8UC3, cv::Scalar(0, 0, 255))) << qint64(2 * (625 + 625));
}

void TestManagerMedia::pictureColour()
{
    QFETCH(cv::Mat, picture);
    QFETCH(qint64, sum);
    // colourMeasure is called as a static on the picture alone, with no manager or camera
    // involved.
    QCOMPARE(ManagerMedia::colourMeasure(picture), sum);
}

void TestManagerMedia::sourceColour_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<int>("answer");
    // Emit rows are judged from the one picture the source sends; Silent sends nothing and Refuse
    // fails play(), and both give -1.
    QTest::newRow("grey picture") << int(PictureSource::Emit) << false << 0;
    QTest::newRow("colour picture") << int(PictureSource::Emit) << true << 1;
    QTest::newRow("no frame in time") << int(PictureSource::Silent) << true << -1;
    QTest::newRow("source refuses to play") << int(PictureSource::Refuse) << true << -1;
}

void TestManagerMedia::sourceColour()
{
    QFETCH(int, mode);
    QFETCH(bool, colour);
    QFETCH(int, answer);
    ManagerMedia manager(only(m_backend));
    // The picture is the virtual backend's pattern at 64 by 48, grey or colour according to the
    // row.
    auto source = QSharedPointer<PictureSource>::create(Capture::VirtualBackend::pattern(colour, 64, 48, 0),
                                                        PictureSource::Mode(mode));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(manager.colourOf(source), answer);
    // It waits a short while for a frame, never without limit (the margin is
    // wide so a busy machine does not fail it).
    QVERIFY(clock.elapsed() < 10000);
    // colourOf stops every source it started, including one that sent nothing; a source that
    // refused to play is never stopped.
    QCOMPARE(source->stops, mode == PictureSource::Refuse ? 0 : 1);
}

void TestManagerMedia::outputColour()
{
    // A camera's output is a source of its own: judged from its pictures.
    m_backend->plug(cameraSpec("grey", false, 160, 120));
    m_backend->plug(cameraSpec("colour", true, 160, 120));
    ManagerMedia manager(only(m_backend));
    // The grey camera comes first and the colour camera second, so the loop index doubles as the
    // expected answer.
    for (int i = 0; i < 2; ++i) {
        auto device = manager.devices()[i];
        // A format is set first; the output is then judged from its pictures, and its state
        // afterwards must read 1.
        QCOMPARE(device->setFormat(device->formats()[0]), 0);
        QCOMPARE(manager.colourOf(device->output()), i);
        QCOMPARE(device->output()->state(), 1);
    }
}

void TestManagerMedia::watcherSeesVideoNodes()
{
    QTemporaryDir dev;
    // The watcher looks at a temporary folder, so creating and removing files there plays the part
    // of a camera arriving or leaving.
    DeviceWatcher watcher(QStringList{dev.path()});
    QSignalSpy changed(&watcher, &DeviceWatcher::onDeviceChange);
    auto touch = [&](const QString &name) {
        QFile f(dev.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    touch("video0");
    touch("video1"); // the camera's second node: one change in all
    QVERIFY(changed.wait(2000));
    QTest::qWait(DeviceWatcher::settleMs * 2);
    // Two settle periods after the first signal confirm that the two nodes were merged into one
    // change.
    QCOMPARE(changed.count(), 1);
    // A file whose name is not a video node causes no change.
    touch("ttyS9");
    QTest::qWait(DeviceWatcher::settleMs * 2);
    QCOMPARE(changed.count(), 1);
    // Removing one node is a change of its own and gives the second signal.
    QVERIFY(QFile::remove(dev.filePath("video1")));
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.count(), 2);
}

void TestManagerMedia::networkSideRegistersStreams()
{
    // The scripted server serves two cameras, one on each of its ports, and port(0) is the first.
    auto server = testing::startFrameServer(FrameServer::Options());
    QVERIFY(server);
    ManagerMedia manager(only(m_backend), false);
    QVERIFY(manager.networkReady());
    QVERIFY(manager.streams().isEmpty());
    // "Connect" on a server's first port: both of its cameras join the manager's list.
    manager.connectAddress(testing::loopbackAt(server->port(0)));
    QCOMPARE(manager.streams().size(), 2);
    // The second stream carries the server's second port.
    QCOMPARE(manager.streams().at(1)->address().port(), int(server->port(1)));
}

void TestManagerMedia::scanFolderPairsSideFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto touch = [&](const QString &name) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    };
    // The folder holds three movies, a side file with its movie, a side file with no movie, and a
    // file of another kind.
    for (const QString &name : {"a.avi", "a.yxf", "b.mp4", "c.mkv", "notes.txt", "d.yxf"})
        touch(name);
    ManagerMedia manager(only(m_backend), false);
    manager.scanFolder(dir.path());
    const auto movies = manager.movies();
    // Only the three movie files are listed, in name order: a.avi with a.yxf by absolute path,
    // then b.mp4 and c.mkv with no side file; d.yxf and notes.txt are not listed.
    QCOMPARE(movies.size(), 3);
    QCOMPARE(QFileInfo(movies[0]->moviePath).fileName(), QString("a.avi"));
    QCOMPARE(movies[0]->sideFilePath, QDir(dir.path()).absoluteFilePath("a.yxf"));
    QCOMPARE(QFileInfo(movies[1]->moviePath).fileName(), QString("b.mp4"));
    QVERIFY(movies[1]->sideFilePath.isEmpty());
    QVERIFY(movies[2]->sideFilePath.isEmpty());
    // A folder rescanned replaces the list.
    manager.scanFolder(dir.filePath("missing"));
    QVERIFY(manager.movies().isEmpty());
}

QTEST_GUILESS_MAIN(TestManagerMedia)
#include "tst_managermedia.moc"
