// The network API with real clients on 127.0.0.1 in the test process: every
// request of the remote socket answered, pupil and gaze data published for
// the frames fed to the gaze session with their keys and the numbers of the
// session's own result, blinks from the valid decision, the clock set and
// read back, a recording started and stopped remotely ending with whole files
// and its event markers beside it, a calibration started and finished
// remotely, subscribers counted, and a port in use leaving the program as it
// was.
#include "gaze/calibrationlibrary.h"
#include "gaze/calibrationrecord.h"
#include "gaze/gazesession.h"
#include "gaze/queuedtypes.h"
#include "liveapi/annotationlog.h"
#include "liveapi/liveapi.h"
#include "media/information.h"
#include "media/moviefile.h"
#include "media/opensources.h"
#include "media/recordingoptions.h"
#include "media/recordings.h"
#include "synthetic/syntheticrig.h"

#include "../media/testsource.h"
#include "liveclient.h"
#include "../gaze/guidedwearer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace liveclient;

namespace {

// Frame times are built from this origin: stampAt(14.0) is kStart plus 14,000,000 microseconds.
constexpr qint64 kStart = 1700000000000000; // microseconds, the rig's first frame
// Sets both the spacing of fed frames (1/30 s) and the frame index passed to the renderers, so
// 14.0 s is index 420.
constexpr double kFps = 30;
// Seconds of calibration screen given to each dwell in Rig::point.
constexpr double kDwell = 1.5;

// Rounds to the nearest microsecond. For example, 14.0 + 1/30 s adds 14,033,333 microseconds to
// kStart.
Yx::time_stamp stampAt(double seconds)
{
    return Yx::time_stamp(kStart + std::llround(seconds * 1e6));
}

// The synthetic rig's frames at one moment, fed to the session as a camera would.
struct Rig
{
    // A single rig, built from default parameters, is shared by every test because init does not
    // rebuild it.
    SyntheticRig rig{SyntheticRig::Params{}};

    // With `front` false only the eye frame is fed. An `openness` of 0 or more overrides the rig's
    // own value for this one moment; -1 keeps it. When the front frame is fed it goes first, and
    // both frames carry the same time stamp.
    void feed(GazeSession &session, double seconds, bool front = true, double openness = -1)
    {
        SyntheticRig::State state = rig.stateAt(seconds);
        if (openness >= 0)
            state.openness = openness;
        // The rounding keeps the index on whole frames despite floating error: 14.0 + 1/30 s gives
        // 421.
        const std::uint32_t index = std::uint32_t(std::lround(seconds * kFps));
        if (front)
            session.processFrontFrame(rig.renderFront(state, index), stampAt(seconds));
        session.processEyeFrame(rig.renderEye(state, index), stampAt(seconds));
    }
    // Feeds the half-open span [from, to) in steps of 1/30 s. The steps accumulate as doubles, so
    // 0 to 0.35 feeds 11 moments: 10/30 is below 0.35 and 11/30 is above it.
    void feedSpan(GazeSession &session, double from, double to, bool front = true)
    {
        for (double t = from; t < to; t += 1.0 / kFps)
            feed(session, t, front);
    }
    // One press on the calibration screen for dwell k, as the window makes it.
    void point(GazeSession &session, int k)
    {
        const double start = k * kDwell;
        feedSpan(session, start, start + 0.35, false);
        QVERIFY(session.openPoint(QPoint(100 * k, 50), true));
        feedSpan(session, start + 0.35, start + 1.3);
        QVERIFY(session.closePoint());
    }
};

// A calibration in use: eye offsets to front pixels over x 200..1000, y 100..600.
void useHandMadeCalibration(CalibrationLibrary &library, GazeSession &session)
{
    // The record is filled by hand and stored in the library before the session is asked to use it
    // by id. That order matters because useStoredCalibration looks the record up in the store.
    CalibrationRecord record;
    record.id = QStringLiteral("1700000000000");
    record.name = QStringLiteral("hand");
    record.refX = 320;
    record.refY = 240;
    // The samples path is derived from the id, so the id must be set first.
    record.samplesPath = CalibrationRecord::samplesPathFor(record.id);
    // Each sample is five numbers: index, eye offset x, eye offset y, front x, front y. The
    // offsets form a 3 x 3 grid of {-40, 0, 40} by {-30, 0, 30}, and the front points form a grid
    // of {200, 600, 1000} by {100, 350, 600}. For example, k = 5 maps offset (40, 0) to front
    // pixel (1000, 350).
    for (int k = 0; k < 9; ++k)
        record.samples.insert(record.samples.end(),
                              {k, (k % 3) * 40 - 40, (k / 3) * 30 - 30, 200 + (k % 3) * 400, 100 + (k / 3) * 250});
    // Must agree with the nine samples pushed above.
    record.sampleCount = 9;
    // A QVERIFY that fails here returns only from this helper. The failure is still recorded
    // against the running test.
    QVERIFY(library.store()->add(record.id, record.toText(false, true)));
    QVERIFY(session.useStoredCalibration(record.id));
}

// An Information of the MEMORY kind with a fixed description. It stands in the camera's place when
// sources are added for recording.
class SourceInformation : public virtual Information
{
public:
    SourceInformation() : Information(Information::MEMORY) {}
    QString description() const override { return QStringLiteral("test camera"); }
};

double number(const QVariant &value)
{
    return value.toDouble();
}

// Expects exactly two elements, each within an absolute 1e-9 of the expected value. The failure
// message prints both numbers.
void comparePair(const QVariant &actual, double x, double y)
{
    const QVariantList list = actual.toList();
    QCOMPARE(list.size(), 2);
    QVERIFY2(std::abs(list[0].toDouble() - x) < 1e-9, qPrintable(QStringLiteral("%1 != %2").arg(list[0].toDouble()).arg(x)));
    QVERIFY2(std::abs(list[1].toDouble() - y) < 1e-9, qPrintable(QStringLiteral("%1 != %2").arg(list[1].toDouble()).arg(y)));
}

// Counts newline bytes. The result is 0 while the file cannot be opened, for example before the
// recorder has created it, so a QTRY_VERIFY built on it simply keeps polling.
int linesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

// Sorted so the result can be compared with a fixed, alphabetical list of expected keys.
QStringList keysOf(const QVariantMap &map)
{
    QStringList keys = map.keys();
    keys.sort();
    return keys;
}

} // namespace

// Every test gets a fresh library, session, sources, recordings and API from init, and cleanup
// destroys them. The ZeroMQ context and the temporary directory last for the whole run.
class TestLiveApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void requests_data();
    void requests();
    void pupilAndGazeForFedFrames();
    void blinksFromTheValidDecision();
    void timeSetThenRead();
    void recordingWithMarkers();
    void calibrationByRemote();
    void subscribersCounted();
    void portInUseLeavesTheProgramAsItWas();

private:
    // Starts the API on any free port. It aborts the whole run when the API cannot start, because
    // a function returning a reference cannot use QVERIFY, which expands to a bare return.
    LiveApi &startApi();

    // Made the current directory for the run, so relative paths such as "Data" land inside it and
    // vanish with it.
    QTemporaryDir m_dir;
    QString m_previous;
    // One I/O thread, shared by every client socket the tests open. The clients are locals that
    // close before this context is destroyed.
    zmq::context_t m_context{1};
    // Declared in build order. cleanup resets them in reverse, so the API goes before the objects
    // it was given pointers to.
    std::unique_ptr<CalibrationLibrary> m_library;
    std::unique_ptr<GazeSession> m_session;
    std::unique_ptr<Yx::OpenSources> m_sources;
    std::unique_ptr<Yx::Recordings> m_recordings;
    std::unique_ptr<LiveApi> m_api;
    Rig m_rig;
};

// Runs once, before init has made any session.
void TestLiveApi::initTestCase()
{
    registerQueuedTypes();
    m_previous = QDir::currentPath();
    // The directory change must happen before the first init, so the library opens inside the
    // temporary directory.
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestLiveApi::init()
{
    // Removing "Data" under the temporary directory gives each test an empty library to open.
    QDir(QStringLiteral("Data")).removeRecursively();
    m_library = std::make_unique<CalibrationLibrary>();
    QVERIFY(m_library->open());
    m_session = std::make_unique<GazeSession>(m_library.get());
    m_sources = std::make_unique<Yx::OpenSources>();
    m_recordings = std::make_unique<Yx::Recordings>();
    // The API is built last, from pointers to the session, sources and recordings made just above.
    m_api = std::make_unique<LiveApi>(m_session.get(), m_sources.get(), m_recordings.get());
}

void TestLiveApi::cleanup()
{
    // The API goes first because it holds pointers to the other four. The library goes last
    // because the session was given it.
    m_api.reset();
    m_recordings.reset();
    m_sources.reset();
    m_session.reset();
    m_library.reset();
}

LiveApi &TestLiveApi::startApi()
{
    LiveApi::Config config;
    // Port 0 lets the API pick free ports. The tests then read them back through remotePort,
    // subPort and pubPort.
    config.port = 0; // any free port
    if (!m_api->apply(config))
        qFatal("the network API did not start: %s", qPrintable(m_api->status()));
    return *m_api;
}

void TestLiveApi::requests_data()
{
    QTest::addColumn<QByteArrayList>("request"); // its parts
    // Apart from the two port placeholders, each answer is a regular expression matched anywhere
    // in the reply.
    QTest::addColumn<QString>("answer");         // a pattern; "<SUB_PORT>" and "<PUB_PORT>" the ports

    // A one-entry map {"a": 1}. It serves as the valid payload, is cut by one byte for the "cut
    // short" row, and has a 'z' appended for the "bytes after" row.
    const QByteArray map = QByteArray::fromStdString(MapWriter(1).add("a", 1).bytes());
    QTest::newRow("SUB_PORT") << QByteArrayList{"SUB_PORT"} << QStringLiteral("<SUB_PORT>");
    QTest::newRow("PUB_PORT") << QByteArrayList{"PUB_PORT"} << QStringLiteral("<PUB_PORT>");
    // Escaped so the version's dots match only literal dots.
    QTest::newRow("version") << QByteArrayList{"v"} << QStringLiteral("^%1$").arg(QRegularExpression::escape(IRISEL_VERSION));
    // Ten digits, a point and six digits: seconds printed with microsecond precision.
    QTest::newRow("time") << QByteArrayList{"t"} << QStringLiteral("^\\d{10}\\.\\d{6}$");
    QTest::newRow("set time") << QByteArrayList{"T 12.5"} << QStringLiteral("^Time set to 12\\.500000 s\\.$");
    QTest::newRow("set time, no number") << QByteArrayList{"T soon"} << QStringLiteral("^Not understood: T takes a number");
    QTest::newRow("set time, NaN") << QByteArrayList{"T nan"} << QStringLiteral("^Not understood: T takes a number");
    QTest::newRow("record, nothing open") << QByteArrayList{"R"} << QStringLiteral("^No source is open");
    QTest::newRow("stop, not recording") << QByteArrayList{"r"} << QStringLiteral("^Not recording\\.$");
    QTest::newRow("calibrate") << QByteArrayList{"C"}
                               << QStringLiteral("^Calibration started: 16 targets of 1\\.5 s, then 8 validation targets\\.$");
    QTest::newRow("stop calibrating, none") << QByteArrayList{"c"} << QStringLiteral("^No calibration is running\\.$");
    QTest::newRow("notification") << QByteArrayList{"notify.trial.begin", map} << QStringLiteral("^Notification received\\.$");
    QTest::newRow("notification, no map") << QByteArrayList{"notify.trial.begin"}
                                          << QStringLiteral("^Not understood: a notification needs its MessagePack map");
    QTest::newRow("notification, malformed") << QByteArrayList{"notify.x", "\xc1\x01"}
                                             << QStringLiteral("^Not understood: notify\\.x was not published: the payload is not MessagePack\\.$");
    // Dropping the last byte leaves a map header that promises more than follows.
    QTest::newRow("notification, cut short") << QByteArrayList{"notify.x", map.left(map.size() - 1)}
                                             << QStringLiteral("was not published: the payload is cut short");
    QTest::newRow("notification, a number") << QByteArrayList{"notify.x", "\x05"}
                                            << QStringLiteral("was not published: the payload is not a MessagePack map");
    QTest::newRow("notification, bytes after") << QByteArrayList{"notify.x", map + "z"}
                                               << QStringLiteral("was not published: the payload has bytes after its map");
    QTest::newRow("unknown") << QByteArrayList{"hello"} << QStringLiteral("^Not understood: \"hello\"\\. Requests: SUB_PORT");
    QTest::newRow("almost a request") << QByteArrayList{"SUB_PORTS"} << QStringLiteral("^Not understood: \"SUB_PORTS\"");
    QTest::newRow("empty") << QByteArrayList{""} << QStringLiteral("^Not understood");
    // The explicit length 4 keeps the NUL inside the array. The expected reply shows each of the
    // three leading bytes as '?', followed by the 't'.
    QTest::newRow("binary") << QByteArrayList{QByteArray("\xff\x00\x01t", 4)} << QStringLiteral("^Not understood: \"\\?\\?\\?t\"");
    QTest::newRow("too long") << QByteArrayList{QByteArray(300, 'x')} << QStringLiteral("^Not understood: the request is too long");
    QTest::newRow("two parts") << QByteArrayList{"t", "t"} << QStringLiteral("^Not understood: a request is one part");
    // Twenty copies of "t", built in a lambda so the row fits in one expression.
    QTest::newRow("many parts") << [] { QByteArrayList parts; for (int i = 0; i < 20; ++i) parts << "t"; return parts; }() << QStringLiteral("^Not understood: a request is one part");
}

void TestLiveApi::requests()
{
    // The parts become a ZeroMQ multipart message, with sndmore set on every part but the last.
    QFETCH(QByteArrayList, request);
    QFETCH(QString, answer);
    LiveApi &api = startApi();
    Remote remote(m_context, api.remotePort());
    std::vector<std::string> parts;
    for (const QByteArray &part : request)
        parts.push_back(part.toStdString());
    // Waits up to the default 20 s. An empty result means no reply arrived, and the REQ socket is
    // then unusable.
    const std::optional<QString> got = remote.ask(parts);
    QVERIFY2(got, "no answer");
    if (answer == QLatin1String("<SUB_PORT>")) {
        QCOMPARE(*got, QString::number(api.subPort()));
    } else if (answer == QLatin1String("<PUB_PORT>")) {
        QCOMPARE(*got, QString::number(api.pubPort()));
    } else {
        QVERIFY2(QRegularExpression(answer).match(*got).hasMatch(), qPrintable(*got));
    }
    // The socket answers the next request as well.
    QCOMPARE(remote.ask("v").value_or(QString()), QStringLiteral(IRISEL_VERSION));
    // The three ports are checked to be distinct.
    QVERIFY(api.subPort() != api.pubPort() && api.subPort() != api.remotePort());
}

void TestLiveApi::pupilAndGazeForFedFrames()
{
    // The order is fixed: API, then calibration, then a synced subscriber, and only then frames. A
    // subscriber that connects late misses anything published before its subscription takes hold.
    LiveApi &api = startApi();
    useHandMadeCalibration(*m_library, *m_session);
    Remote remote(m_context, api.remotePort());
    Subscriber subscriber(m_context, api.subPort(), {"pupil.", "gaze."});
    QVERIFY(subscriber.sync(remote));
    // Counted straight after feeding with no event loop run, so each of the 12 fed frames must
    // have produced its pupilResult by the time feed returns.
    QSignalSpy results(m_session.get(), &GazeSession::pupilResult);

    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i)
        m_rig.feed(*m_session, 14.0 + i / kFps);
    QCOMPARE(results.count(), kFrames);

    int gazes = 0;
    for (int i = 0; i < kFrames; ++i) {
        const auto result = qvariant_cast<GazeSession::EyeResult>(results.at(i).at(0));
        // next(topic) discards messages on other topics. The loop therefore relies on each frame's
        // pupil message arriving before its gaze message; a gaze that came first would be skipped
        // and lost.
        const std::optional<Message> pupilMessage = subscriber.next(QStringLiteral("pupil.0.2d"));
        QVERIFY(pupilMessage);
        QCOMPARE(pupilMessage->topic, QStringLiteral("pupil.0.2d"));
        const QVariantMap pupil = pupilMessage->map;
        QCOMPARE(keysOf(pupil), QStringList({"closed", "confidence", "diameter", "ellipse", "id", "method", "norm_pos",
                                             "timestamp", "topic", "valid"}));
        QCOMPARE(pupil["topic"].toString(), QStringLiteral("pupil.0.2d"));
        QCOMPARE(pupil["id"].toInt(), 0);
        QVERIFY(!pupil["method"].toString().isEmpty());
        // The published timestamp is the frame's microsecond stamp divided by 1e6.
        QCOMPARE(number(pupil["timestamp"]), double(result.time.value()) / 1e6);
        // Normalised with the origin at the bottom left of the 640 x 480 eye picture.
        QCOMPARE(result.eyeSize, QSize(640, 480));
        // y is flipped. For example, an eye centre of (320, 120) becomes (0.5, 0.75).
        comparePair(pupil["norm_pos"], result.eye.centreX / 640.0, 1.0 - result.eye.centreY / 480.0);
        QCOMPARE(pupil["valid"].toBool(), result.eye.valid);
        QCOMPARE(pupil["closed"].toBool(), result.eye.closed);
        // The published confidence is 0 unless the eye is both valid and open.
        const double confidence = result.eye.valid && !result.eye.closed ? result.eye.confidence : 0.0;
        QCOMPARE(number(pupil["confidence"]), confidence);
        QCOMPARE(number(pupil["diameter"]), 2.0 * result.eye.radius);
        const QVariantMap ellipse = pupil["ellipse"].toMap();
        QCOMPARE(keysOf(ellipse), QStringList({"angle", "axes", "center"}));
        comparePair(ellipse["axes"], result.searched.ellipse.size.width, result.searched.ellipse.size.height);
        QCOMPARE(number(ellipse["angle"]), double(result.searched.ellipse.angle));
        // The ellipse's centre in eye-picture pixels rounds to the search's pupil centre.
        const QVariantList centre = ellipse["center"].toList();
        // Rounded to the nearest integer with nearbyint before being compared with the search's
        // integer centre.
        QCOMPARE(int(std::nearbyint(centre.value(0).toDouble())), result.searched.centreX);
        QCOMPARE(int(std::nearbyint(centre.value(1).toDouble())), result.searched.centreY);

        QVERIFY(result.hasGaze);
        ++gazes;
        const std::optional<Message> gazeMessage = subscriber.next(QStringLiteral("gaze.2d.0."));
        QVERIFY(gazeMessage);
        QCOMPARE(gazeMessage->topic, QStringLiteral("gaze.2d.0."));
        const QVariantMap gaze = gazeMessage->map;
        QCOMPARE(keysOf(gaze), QStringList({"base_data", "confidence", "front_px", "in_calibrated_area", "norm_pos",
                                            "timestamp", "topic"}));
        QCOMPARE(gaze["topic"].toString(), QStringLiteral("gaze.2d.0."));
        QCOMPARE(number(gaze["timestamp"]), number(pupil["timestamp"]));
        QCOMPARE(result.frontSize, QSize(1280, 720));
        // The same flip applies on the 1280 x 720 front picture: gaze at (640, 180) gives (0.5,
        // 0.75).
        comparePair(gaze["norm_pos"], result.gaze.x() / 1280.0, 1.0 - result.gaze.y() / 720.0);
        QCOMPARE(gaze["front_px"].toList().size(), 2);
        QCOMPARE(gaze["front_px"].toList().value(0).toInt(), result.gaze.x());
        QCOMPARE(gaze["front_px"].toList().value(1).toInt(), result.gaze.y());
        QCOMPARE(number(gaze["confidence"]), confidence);
        // These bounds are the corners of the hand-made calibration's front grid, 200..1000 by
        // 100..600.
        const bool inside = result.gaze.x() >= 200 && result.gaze.x() <= 1000 && result.gaze.y() >= 100
            && result.gaze.y() <= 600;
        QCOMPARE(gaze["in_calibrated_area"].toBool(), inside);
        // base_data holds exactly one entry, equal to the pupil map received just before.
        QCOMPARE(gaze["base_data"].toList(), QVariantList{pupil});
    }
    QCOMPARE(gazes, kFrames);
    QCOMPARE(api.stats().eyesDropped, 0);
}

void TestLiveApi::blinksFromTheValidDecision()
{
    LiveApi &api = startApi();
    Remote remote(m_context, api.remotePort());
    Subscriber subscriber(m_context, api.subPort(), {"blinks"});
    QVERIFY(subscriber.sync(remote));
    QSignalSpy results(m_session.get(), &GazeSession::pupilResult);
    // Open, closed for a fifth of a second, open again.
    for (int i = 0; i < 24; ++i) {
        // Frames 8 to 13 are forced shut: 6 frames at 30 fps is 0.2 s. No front frames are fed.
        const bool closed = i >= 8 && i < 14;
        m_rig.feed(*m_session, 14.0 + i / kFps, false, closed ? 0.0 : -1);
    }
    // Every change of the session's valid decision, in order.
    QVector<QPair<bool, double>> changes; // onset?, time stamp
    // An onset is recorded where valid turns false and an offset where it turns true, stamped with
    // the later frame's time in seconds. If frame 8 is the first invalid one, the onset is at
    // stampAt(14 + 8/30).
    for (int i = 1; i < results.count(); ++i) {
        const auto before = qvariant_cast<GazeSession::EyeResult>(results.at(i - 1).at(0));
        const auto now = qvariant_cast<GazeSession::EyeResult>(results.at(i).at(0));
        if (before.eye.valid != now.eye.valid)
            changes.append({!now.eye.valid, double(now.time.value()) / 1e6});
    }
    // There must be at least one onset and one offset, first and last respectively.
    QVERIFY2(changes.size() >= 2, "the closed eye was read as valid");
    QVERIFY(changes.first().first);
    QVERIFY(!changes.last().first);
    for (const auto &change : changes) {
        const std::optional<Message> blink = subscriber.next(QStringLiteral("blinks"));
        QVERIFY(blink);
        QCOMPARE(keysOf(blink->map), QStringList({"confidence", "timestamp", "topic", "type"}));
        QCOMPARE(blink->map["type"].toString(), change.first ? QStringLiteral("onset") : QStringLiteral("offset"));
        QCOMPARE(number(blink->map["timestamp"]), change.second);
        const double confidence = number(blink->map["confidence"]);
        QVERIFY(confidence >= 0 && confidence <= 1);
    }
    // Any blink left over after the expected ones would show up within these 200 ms.
    QVERIFY(!subscriber.next(QStringLiteral("blinks"), 200)); // nothing more
}

void TestLiveApi::timeSetThenRead()
{
    LiveApi &api = startApi();
    Remote remote(m_context, api.remotePort());
    Subscriber subscriber(m_context, api.subPort(), {"pupil."});
    QVERIFY(subscriber.sync(remote));

    // `spent` runs from just before T to just after t, so it bounds how far the read-back clock
    // could have moved past 1000.
    QElapsedTimer elapsed;
    const double before = double(Yx::time_stamp::now().value()) / 1e6;
    elapsed.start();
    QCOMPARE(remote.ask("T 1000").value_or(QString()), QStringLiteral("Time set to 1000.000000 s."));
    const std::optional<QString> read = remote.ask("t");
    const double after = double(Yx::time_stamp::now().value()) / 1e6;
    const double spent = double(elapsed.nsecsElapsed()) / 1e9;
    QVERIFY(read);
    bool ok = false;
    const double t = read->toDouble(&ok);
    QVERIFY(ok);
    // The clock reads the time set plus what passed since, never more.
    QVERIFY2(t >= 1000.0 && t <= 1000.0 + spent + 1e-6, qPrintable(*read));

    // The frames' time stamps are on the same clock.
    m_rig.feed(*m_session, 14.0, false);
    const std::optional<Message> pupil = subscriber.next(QStringLiteral("pupil.0.2d"));
    QVERIFY(pupil);
    // This is the published timestamp minus the frame's own stamp. The clock was set between
    // `before` and `after`, so the offset lies between 1000 - after and 1000 - before, with 1 ms
    // of slack at each end.
    const double offsetSet = number(pupil->map["timestamp"]) - double(stampAt(14.0).value()) / 1e6;
    QVERIFY2(offsetSet >= 1000.0 - after - 1e-3 && offsetSet <= 1000.0 - before + 1e-3, qPrintable(QString::number(offsetSet)));
}

void TestLiveApi::recordingWithMarkers()
{
    LiveApi &api = startApi();
    // Two cameras, recorded raw (a side file line per picture) as Motion JPEG.
    const QString samples = m_dir.filePath(QStringLiteral("Samples"));
    Yx::RecordingChoices choices = m_recordings->choices();
    choices.folder = samples;
    choices.raw = true;
    // Matched by its display text. If no choice is called "Mjpg", the fourcc stays as the recorder
    // had it.
    for (const Yx::CodecChoice &codec : Yx::codecChoices())
        if (codec.text == QLatin1String("Mjpg"))
            choices.fourcc = codec.fourcc;
    m_recordings->setChoices(choices);
    auto eye = QSharedPointer<TestSource>::create(10, QSize(64, 48), true);
    auto front = QSharedPointer<TestSource>::create(10, QSize(64, 48), false);
    m_sources->add(Publisher{QStringLiteral("eye"), QSharedPointer<SourceInformation>::create(), eye, QRect()});
    m_sources->add(Publisher{QStringLiteral("front"), QSharedPointer<SourceInformation>::create(), front, QRect()});
    eye->play();
    front->play();

    Remote remote(m_context, api.remotePort());
    Subscriber subscriber(m_context, api.subPort(), {"notify.recording", "annotation"});
    QVERIFY(subscriber.sync(remote));
    // The marker publisher needs its own sync. It keeps publishing notify.sync until the
    // subscriber hears one republished by the API.
    ClientPublisher markers(m_context, api.pubPort());
    QVERIFY(markers.sync(subscriber));

    const QString folder = samples + QStringLiteral("/trial 1");
    // The name after R becomes a folder under the chosen folder, "Samples/trial 1".
    QCOMPARE(remote.ask("R trial 1").value_or(QString()), QStringLiteral("Recording started in %1.").arg(folder));
    QCOMPARE(m_recordings->names(), QStringList({"eye", "front"}));
    QCOMPARE(m_recordings->choices().folder, samples); // the recorder's own choice is left as it was
    const std::optional<Message> started = subscriber.next(QStringLiteral("notify.recording.started"));
    QVERIFY(started);
    QCOMPARE(started->map["folder"].toString(), folder);
    QCOMPARE(started->map["subject"].toString(), QStringLiteral("recording.started"));
    QCOMPARE(remote.ask("R").value_or(QString()), QStringLiteral("Recording already."));
    // Retries until each side file has 8 lines. linesOf returns 0 while a file is still missing.
    QTRY_VERIFY(linesOf(folder + QStringLiteral("/eye.yxf")) >= 8 && linesOf(folder + QStringLiteral("/front.yxf")) >= 8);

    // The count given to MapWriter must equal the number of add calls, here 5, or the bytes will
    // not form one map.
    markers.send("annotation.trial", MapWriter(5)
                                         .add("label", std::string("trial 1 start"))
                                         .add("timestamp", 123.25)
                                         .add("duration", 0.5)
                                         .add("condition", std::string("A, \"left\""))
                                         .add("n", 3)
                                         .bytes());
    const std::optional<Message> echoed = subscriber.next(QStringLiteral("annotation.trial"));
    QVERIFY(echoed);
    QCOMPARE(echoed->map["label"].toString(), QStringLiteral("trial 1 start"));
    QCOMPARE(number(echoed->map["timestamp"]), 123.25);
    QCOMPARE(number(echoed->map["duration"]), 0.5);
    QCOMPARE(echoed->map["condition"].toString(), QStringLiteral("A, \"left\""));
    QCOMPARE(echoed->map["n"].toInt(), 3);
    // A marker with only a topic: labelled by it, stamped on arrival.
    const double beforeBare = double(Yx::time_stamp::now().value()) / 1e6;
    markers.send("annotation.go", MapWriter(0).bytes());
    const std::optional<Message> bare = subscriber.next(QStringLiteral("annotation.go"));
    QVERIFY(bare);
    QCOMPARE(bare->map["label"].toString(), QStringLiteral("go"));
    QVERIFY(number(bare->map["timestamp"]) >= beforeBare);

    QCOMPARE(remote.ask("r").value_or(QString()), QStringLiteral("Recording stopped in %1.").arg(folder));
    QVERIFY(m_recordings->isEmpty());
    const std::optional<Message> stopped = subscriber.next(QStringLiteral("notify.recording.stopped"));
    QVERIFY(stopped);
    QCOMPARE(stopped->map["folder"].toString(), folder);
    // After the recording a marker is still republished, and written nowhere.
    markers.send("annotation.late", MapWriter(0).bytes());
    QVERIFY(subscriber.next(QStringLiteral("annotation.late")));

    for (const QString &name : {QStringLiteral("eye"), QStringLiteral("front")}) {
        const QString base = folder + QLatin1Char('/') + name;
        // Whole files: the movie reads to its end with a side line per picture.
        MovieFile movie(base + QStringLiteral(".avi"), base + QStringLiteral(".yxf"));
        QVERIFY(movie.capture && movie.capture->isOpened());
        QVERIFY(movie.sideFileOpen);
        QVERIFY2(movie.frameCount >= 8, qPrintable(QString::number(movie.frameCount)));
        QCOMPARE(movie.lineCount, movie.frameCount);
        // The markers beside it, one line each, as they came.
        QFile file(AnnotationLog::pathFor(base));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The late marker, sent after the stop, does not appear in the file.
        QCOMPARE(lines.size(), 4); // header, two markers, the empty rest after the last newline
        QCOMPARE(lines[0], QByteArray("timestamp,label,duration,others"));
        // The extra keys are written as JSON inside one CSV field. The JSON escapes the quotes
        // inside "A, \"left\"", and CSV then doubles every quote. Timestamp and duration use six
        // decimals.
        QCOMPARE(lines[1], QByteArray("123.250000,\"trial 1 start\",0.500000,\"{\"\"condition\"\":\"\"A, "
                                      "\\\"\"left\\\"\"\"\",\"\"n\"\":3}\""));
        QVERIFY2(lines[2].contains(",\"go\",0.000000,\"{}\""), lines[2].constData());
        QVERIFY(std::abs(lines[2].left(lines[2].indexOf(',')).toDouble() - number(bare->map["timestamp"])) <= 1e-6);
        QVERIFY(lines[3].isEmpty());
    }
    // All three markers count, including the one sent after the recording stopped.
    QCOMPARE(api.stats().annotations, 3);
}

void TestLiveApi::calibrationByRemote()
{
    LiveApi &api = startApi();
    Remote remote(m_context, api.remotePort());
    Subscriber subscriber(m_context, api.subPort(), {"notify.calibration"});
    QVERIFY(subscriber.sync(remote));
    guidedwearer::Wearer wearer(*m_session, SyntheticRig::SIMPLE);
    wearer.feed(0.0);
    GazeSession::GuidedPlan plan; // the user's choices: 9 targets of 1.2 s
    plan.points = 9;
    plan.dwell = 1.2;
    // The lambda captures `plan` by reference, so the later change to plan.points is seen by the
    // next C.
    api.setGuidedPlan([&plan] { return plan; });

    // C: a guided calibration the session drives by itself, then its validation.
    QCOMPARE(remote.ask("C").value_or(QString()),
             QStringLiteral("Calibration started: 9 targets of 1.2 s, then 8 validation targets."));
    QCOMPARE(m_session->guidedPhase(), int(GazeSession::GUIDED_CALIBRATION));
    QVERIFY(subscriber.next(QStringLiteral("notify.calibration.started")));
    QCOMPARE(remote.ask("C").value_or(QString()), QStringLiteral("A calibration is running already."));
    wearer.feedUntil([&] { return m_session->guidedPhase() == GazeSession::GUIDED_VALIDATION; }, 30);
    QCOMPARE(m_session->pointCount(), 9);
    const std::optional<Message> success = subscriber.next(QStringLiteral("notify.calibration.successful"));
    QVERIFY(success);
    QCOMPARE(success->map["id"].toString(), m_session->record().id);
    const double accuracy = number(success->map["accuracy_px"]);
    const double precision = number(success->map["precision_px"]);
    QVERIFY2(accuracy > 0 && accuracy < 40, qPrintable(QString::number(accuracy)));
    QVERIFY2(precision >= 0 && precision < 40, qPrintable(QString::number(precision)));
    // A second C is refused while the validation runs; c must stop it first.
    QCOMPARE(remote.ask("C").value_or(QString()), QStringLiteral("A validation is running: stop it with c first."));
    wearer.feedUntil([&] { return m_session->guidedPhase() == GazeSession::NOT_GUIDED; }, 60);
    const std::optional<Message> validated = subscriber.next(QStringLiteral("notify.calibration.validated"));
    QVERIFY(validated);
    QCOMPARE(validated->map["targets_shown"].toInt(), 8);
    QCOMPARE(validated->map["targets_measured"].toInt(), 8);
    QVERIFY2(number(validated->map["accuracy_percent"]) < 1.0, qPrintable(QString::number(number(validated->map["accuracy_percent"]))));
    QVERIFY(number(validated->map["accuracy_max_px"]) >= number(validated->map["accuracy_px"]));
    // accuracy_px equals the session's own median accuracy.
    QCOMPARE(number(validated->map["accuracy_px"]), m_session->accuracy().medianPx);
    QVERIFY(!validated->map.contains(QStringLiteral("accuracy_deg"))); // no field of view set
    QCOMPARE(remote.ask("c").value_or(QString()), QStringLiteral("No calibration is running."));

    // c during the calibration: ended early, fitted with the points it has.
    const QString firstId = m_session->record().id;
    // Twenty characters is exactly "Calibration started:"; the rest of the reply depends on the
    // plan.
    QCOMPARE(remote.ask("C").value_or(QString()).left(20), QStringLiteral("Calibration started:"));
    // Stopping at 7 of the 9 points makes the following c end the calibration early.
    wearer.feedUntil([&] { return m_session->pointCount() >= 7; }, wearer.m_now + 30);
    QCOMPARE(remote.ask("c").value_or(QString()), QStringLiteral("Calibration finished."));
    QVERIFY(!m_session->isCalibrating());
    QCOMPARE(m_session->guidedPhase(), int(GazeSession::NOT_GUIDED)); // no validation after an early end
    QVERIFY(subscriber.next(QStringLiteral("notify.calibration.successful")));
    // The early end fits a new record, replacing the first.
    QVERIFY(m_session->record().id != firstId);

    // c during a validation: stopped, without figures; the calibration stays.
    QVERIFY(m_session->startValidation());
    // The condition is never true, so this only feeds for 2 more.
    wearer.feedUntil([] { return false; }, wearer.m_now + 2);
    QCOMPARE(remote.ask("c").value_or(QString()),
             QStringLiteral("Validation stopped: the calibration stays in use, without figures."));
    QCOMPARE(m_session->guidedPhase(), int(GazeSession::NOT_GUIDED));
    QVERIFY(m_session->model()->isFitted());

    // Started and stopped at once: nothing to fit, the calibration in use stays.
    QCOMPARE(remote.ask("C").value_or(QString()).left(20), QStringLiteral("Calibration started:"));
    // No points were collected between C and c, so the fit fails. The model fitted earlier stays
    // in use.
    const std::optional<QString> failed = remote.ask("c");
    QVERIFY(failed && failed->startsWith(QStringLiteral("Calibration failed: ")));
    const std::optional<Message> failure = subscriber.next(QStringLiteral("notify.calibration.failed"));
    QVERIFY(failure);
    QVERIFY(!failure->map["reason"].toString().isEmpty());
    QVERIFY(m_session->model()->isFitted());

    // The user's choices out of range: said, nothing started.
    plan.points = 10;
    QCOMPARE(remote.ask("C").value_or(QString()),
             QStringLiteral("The calibration could not start: its settings are out of range (10 targets of 1.2 s)."));
    QVERIFY(!m_session->isCalibrating());
}

void TestLiveApi::subscribersCounted()
{
    LiveApi &api = startApi();
    QSignalSpy changes(&api, &LiveApi::subscribersChanged);
    QCOMPARE(api.subscriberCount(), 0);
    auto first = std::make_unique<Subscriber>(m_context, api.subPort(), std::vector<std::string>{"gaze."});
    // An empty prefix subscribes to every topic. Every Subscriber also subscribes to
    // "notify.sync".
    Subscriber second(m_context, api.subPort(), {""});
    // Subscriptions reach the API asynchronously, hence the retrying comparison.
    QTRY_COMPARE(api.subscriberCount(), 2);
    // Destroying the subscriber closes its socket, with linger 0, and the count drops.
    first.reset();
    QTRY_COMPARE(api.subscriberCount(), 1);
    QVERIFY(changes.count() >= 2);
    QCOMPARE(changes.last().at(0).toInt(), 1);
    // A request client is not a subscriber.
    Remote remote(m_context, api.remotePort());
    QVERIFY(remote.ask("v"));
    QCOMPARE(api.subscriberCount(), 1);
}

void TestLiveApi::portInUseLeavesTheProgramAsItWas()
{
    LiveApi &api = startApi();
    // An API with no session, sources or recordings, used to probe a taken port and the answers
    // given without them.
    LiveApi other(nullptr, nullptr, nullptr);
    LiveApi::Config config;
    config.port = api.remotePort();
    QSignalSpy status(&other, &LiveApi::statusChanged);
    QVERIFY(!other.apply(config));
    QVERIFY(!other.isListening());
    QVERIFY2(other.status().contains(QStringLiteral("in use")), qPrintable(other.status()));
    // A failed start emits statusChanged exactly once.
    QCOMPARE(status.count(), 1);
    Remote remote(m_context, api.remotePort());
    QCOMPARE(remote.ask("v").value_or(QString()), QStringLiteral(IRISEL_VERSION));
    // Nothing here records or calibrates: said, not hung on.
    config.port = 0;
    QVERIFY(other.apply(config));
    Remote toOther(m_context, other.remotePort());
    // With null pointers, R and C are answered with a reason at once.
    QCOMPARE(toOther.ask("R").value_or(QString()), QStringLiteral("Not available: nothing here records."));
    QCOMPARE(toOther.ask("C").value_or(QString()), QStringLiteral("Not available: there is no gaze session."));

    // Switched off, and on again on another port.
    const int before = api.remotePort();
    LiveApi::Config off = api.config();
    off.enabled = false;
    QVERIFY(api.apply(off));
    QVERIFY(!api.isListening());
    QVERIFY(api.endpoint().isEmpty());
    // A temporary client with a 300 ms limit. No reply means nothing listens on the old port any
    // more.
    QVERIFY(!Remote(m_context, before).ask("v", 300));
    off.enabled = true;
    QVERIFY(api.apply(off));
    QVERIFY(api.endpoint().startsWith(QStringLiteral("tcp://127.0.0.1:")));
    QCOMPARE(Remote(m_context, api.remotePort()).ask("v").value_or(QString()), QStringLiteral(IRISEL_VERSION));
}

// Uses QCoreApplication without a GUI. waitReadable needs an application to process events on,
// because requests such as R and C are answered there.
QTEST_GUILESS_MAIN(TestLiveApi)
#include "tst_liveapi.moc"
