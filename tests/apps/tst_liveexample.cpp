// Protects the README's Python client: run as written (on the port this
// test's irisel chose) against irisel on the offscreen platform, with its
// virtual cameras playing the synthetic rig and a stored calibration taken
// into use from the command line, it prints ten gaze points and its trial
// marker reaches the other subscribers.
#include "gaze/calibrationlibrary.h"
#include "gaze/calibrationrecord.h"
#include "synthetic/syntheticrig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <msgpack.hpp>
#include <zmq.hpp>

namespace {

// The README's example: the python block after its marker.
QString readmeExample()
{
    // README_FILE is a path supplied at build time.
    QFile readme(QStringLiteral(README_FILE));
    if (!readme.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(readme.readAll());
    const int marker = text.indexOf(QStringLiteral("<!-- live-api-example"));
    // The first python fence after the marker.
    const int start = text.indexOf(QStringLiteral("```python\n"), marker);
    const int end = text.indexOf(QStringLiteral("\n```"), start);
    // Any part missing gives an empty string, which the test's check for the default address then
    // rejects.
    if (marker < 0 || start < 0 || end < 0)
        return QString();
    // start + 10 skips the ten characters of the opening fence line. The length keeps the code
    // with its final newline and stops before the closing fence.
    return text.mid(start + 10, end - start - 10 + 1);
}

// The rig's calibration, stored in `folder`/Data: the pupil positions the
// rig gives for the nine targets.
QString storeRigCalibration(const QString &folder)
{
    // The library is opened inside folder, and the old working directory is restored before
    // returning.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    QString id;
    {
        // The scope closes the library before the working directory changes back.
        CalibrationLibrary library;
        if (library.open()) {
            SyntheticRig rig(SyntheticRig::Params{});
            CalibrationRecord record;
            record.id = QStringLiteral("1700000000000");
            record.name = QStringLiteral("rig");
            // Samples store the pupil relative to (320, 240): a pupil at (350.7, 230) is stored as
            // (30, -9), since qint32 drops fractions toward zero.
            record.refX = 320;
            record.refY = 240;
            record.samplesPath = CalibrationRecord::samplesPathFor(record.id);
            for (int k = 0; k < 9; ++k) {
                // Target k on a 1280×720 screen; each sample is {k, pupil dx, pupil dy, target x,
                // target y}.
                const cv::Point2d target = SyntheticRig::calibrationPosition(k, cv::Size(1280, 720));
                const cv::Point2d pupil = rig.pupilFor(target);
                record.samples.insert(record.samples.end(), {k, qint32(pupil.x - 320), qint32(pupil.y - 240),
                                                             qint32(target.x), qint32(target.y)});
            }
            record.sampleCount = 9;
            // The id is returned only when the store accepts the record. Otherwise it stays empty,
            // which initTestCase rejects.
            if (library.store()->add(record.id, record.toText(false, true)))
                id = record.id;
        }
    }
    QDir::setCurrent(previous);
    return id;
}

} // namespace

class TestLiveExample : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readmeClientPrintsGaze();

private:
    QTemporaryDir m_dir;
    QProcess m_irisel;
    int m_port = 0;
};

void TestLiveExample::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Short footage of the rig for the virtual cameras.
    QProcess synth;
    // Renders 20 s of rig footage into rig, which irisel plays through --samples.
    synth.start(QStringLiteral(SYNTH_PROGRAM),
                {QStringLiteral("--output"), m_dir.filePath(QStringLiteral("rig")), QStringLiteral("--seconds"),
                 QStringLiteral("20")});
    QVERIFY(synth.waitForFinished(240000));
    QCOMPARE(synth.exitCode(), 0);
    const QString id = storeRigCalibration(m_dir.path());
    QVERIFY(!id.isEmpty());
    // The key file holds only the stored id and is passed to --calibration.
    QFile key(m_dir.filePath(QStringLiteral("calibration.key")));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(id.toUtf8());
    key.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets irisel run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config"))); // not the user's settings
    // An inherited value is dropped, so the caller's environment cannot change this run.
    environment.remove(QStringLiteral("IRISEL_VIRTUAL_CAMERAS"));
    m_irisel.setProcessEnvironment(environment);
    m_irisel.setWorkingDirectory(m_dir.path());
    // With port 0, irisel picks its own port, which is read from its log below.
    m_irisel.start(QStringLiteral(IRISEL_PROGRAM),
                   {QStringLiteral("--samples"), m_dir.filePath(QStringLiteral("rig")), QStringLiteral("--api-port"),
                    QStringLiteral("0"), QStringLiteral("--calibration"), key.fileName(), QStringLiteral("--normal")});
    QVERIFY(m_irisel.waitForStarted());
    // The log says where the API listens.
    const QRegularExpression listening(QStringLiteral("Network API listening on tcp://127\\.0\\.0\\.1:(\\d+)"));
    // The log builds up across reads, because the line may come split. Polling runs in steps of
    // 200 ms for up to 120 s and stops early if irisel exits.
    QByteArray log;
    QDeadlineTimer deadline(120000);
    while (m_port == 0 && !deadline.hasExpired() && m_irisel.state() == QProcess::Running) {
        m_irisel.waitForReadyRead(200);
        log += m_irisel.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(log));
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    // On failure the whole log collected so far is shown.
    QVERIFY2(m_port > 0, log.constData());
}

void TestLiveExample::cleanupTestCase()
{
    if (m_irisel.state() != QProcess::NotRunning) {
        // Asks irisel to stop and kills it if it is still running after 10 s.
        m_irisel.terminate();
        if (!m_irisel.waitForFinished(10000)) {
            m_irisel.kill();
            m_irisel.waitForFinished();
        }
    }
}

void TestLiveExample::readmeClientPrintsGaze()
{
    QString example = readmeExample();
    // Requiring the README's default address means the example fails here if it changes, instead
    // of connecting somewhere else.
    QVERIFY2(example.contains(QStringLiteral("tcp://127.0.0.1:50020")), qPrintable(example));
    example.replace(QStringLiteral("tcp://127.0.0.1:50020"), QStringLiteral("tcp://127.0.0.1:%1").arg(m_port));

    // A subscriber of our own hears the marker.
    zmq::context_t context(1);
    // The request socket asks for SUB_PORT, and the reply is the port number as text, used to
    // connect the subscriber.
    zmq::socket_t remote(context, zmq::socket_type::req);
    // Linger 0 keeps closing from blocking on unsent messages. The 20 s receive timeout makes recv
    // return false instead of hanging.
    remote.set(zmq::sockopt::linger, 0);
    remote.set(zmq::sockopt::rcvtimeo, 20000);
    remote.connect("tcp://127.0.0.1:" + std::to_string(m_port));
    remote.send(zmq::str_buffer("SUB_PORT"));
    zmq::message_t port;
    QVERIFY(remote.recv(port));
    zmq::socket_t markers(context, zmq::socket_type::sub);
    markers.set(zmq::sockopt::linger, 0);
    // Receives every topic starting with either prefix.
    markers.set(zmq::sockopt::subscribe, "annotation");
    markers.set(zmq::sockopt::subscribe, "notify.sync");
    markers.connect("tcp://127.0.0.1:" + port.to_string());
    // Subscribed once a notification sent through the request socket comes back.
    markers.set(zmq::sockopt::rcvtimeo, 100);
    bool synced = false;
    for (int attempt = 0; attempt < 300 && !synced; ++attempt) {
        remote.send(zmq::str_buffer("notify.sync"), zmq::send_flags::sndmore);
        remote.send(zmq::str_buffer("\x80"));
        zmq::message_t answer;
        QVERIFY(remote.recv(answer));
        zmq::message_t topic;
        // Each message arrives as a topic part followed by a payload part.
        while (markers.recv(topic)) {
            zmq::message_t rest;
            QVERIFY(markers.recv(rest));
            synced = synced || topic.to_string() == "notify.sync";
        }
    }
    QVERIFY(synced);
    // A longer wait for the trial marker, which arrives only while the example runs.
    markers.set(zmq::sockopt::rcvtimeo, 30000);

    QProcess python;
    // Debian's interpreter, where python3-zmq and python3-msgpack are installed.
    const QString interpreter = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    python.start(interpreter, {QStringLiteral("-c"), example});
    QVERIFY(python.waitForStarted());
    // The example gets 120 s and is killed if it is still running, with its output shown.
    if (!python.waitForFinished(120000)) {
        python.kill();
        python.waitForFinished();
        QFAIL(qPrintable(QStringLiteral("the example did not finish: ") + QString::fromUtf8(python.readAllStandardOutput())));
    }
    const QString out = QString::fromUtf8(python.readAllStandardOutput());
    QVERIFY2(python.exitCode() == 0, qPrintable(out + QString::fromUtf8(python.readAllStandardError())));
    const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 10);
    // Each line is gaze.2d.0., two coordinates in brackets, and one more number.
    const QRegularExpression gaze(QStringLiteral("^gaze\\.2d\\.0\\. \\[(-?[0-9.e-]+), (-?[0-9.e-]+)\\] ([0-9.e-]+)$"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = gaze.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Within the front picture, give or take the edges of the rig's gaze.
        QVERIFY2(match.captured(1).toDouble() > -0.5 && match.captured(1).toDouble() < 1.5, qPrintable(line));
        QVERIFY2(match.captured(2).toDouble() > -0.5 && match.captured(2).toDouble() < 1.5, qPrintable(line));
        // The third number must lie between 0 and 1.
        QVERIFY(match.captured(3).toDouble() >= 0 && match.captured(3).toDouble() <= 1);
    }
    zmq::message_t topic, payload;
    // Leftover notify.sync messages are skipped. The first other topic must be the marker.
    do {
        QVERIFY2(markers.recv(topic), "the trial marker did not come back");
        QVERIFY(markers.recv(payload));
    } while (topic.to_string() == "notify.sync");
    QCOMPARE(QString::fromStdString(topic.to_string()), QStringLiteral("annotation.trial"));
    // The payload is unpacked as a msgpack map whose label must be "trial 1".
    const msgpack::object_handle handle = msgpack::unpack(payload.data<char>(), payload.size());
    std::map<std::string, msgpack::object> map;
    handle.get().convert(map);
    QCOMPARE(map.at("label").as<std::string>(), std::string("trial 1"));
    // irisel must still be running after serving the example.
    QVERIFY(m_irisel.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestLiveExample)
#include "tst_liveexample.moc"
