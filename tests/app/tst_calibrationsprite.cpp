// The calibration screen: the recording gesture with real mouse events, the
// ring, image mode, the hidden cursor, and the display brightness put back
// on every way out (panel destroyed, calibration abandoned, signals).
#include "app/calibrationsprite.h"
#include "app/displaybrightness.h"
#include "app/insidecalibrationsprite.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// A fake kernel backlight folder: one device with a brightness and its maximum.
void makeBacklight(const QString &root, const QString &device, int brightness, int maximum)
{
    QDir().mkpath(root + "/" + device);
    QFile b(root + "/" + device + "/brightness");
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write(QByteArray::number(brightness) + "\n");
    QFile m(root + "/" + device + "/max_brightness");
    QVERIFY(m.open(QIODevice::WriteOnly));
    m.write(QByteArray::number(maximum) + "\n");
}

int brightnessOf(const QString &root, const QString &device)
{
    QFile file(root + "/" + device + "/brightness");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toInt();
}

// Debug lines seen while a test runs.
QStringList g_log;
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log << message;
}

} // namespace

class TestCalibrationSprite : public QObject
{
    Q_OBJECT
private slots:
    void pressAndReleaseRecordOnePoint();
    void targetFollowsTheMouseOnlyWhileTracking();
    void ringSpan_data();
    void ringSpan();
    void imageModeShowsThePicture();
    void cursorIsAlwaysBlank();
    void brightnessRaisedAndRestoredWithThePanel();
    void brightnessRestoredWhenAbandoned();
    void noWritableBacklightIsSaidOnce();
    void signalEndsTheProcessWithBrightnessRestored_data();
    void signalEndsTheProcessWithBrightnessRestored();
};

void TestCalibrationSprite::pressAndReleaseRecordOnePoint()
{
    CalibrationSprite sprite;
    sprite.resize(640, 520);
    sprite.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sprite));
    InsideCalibrationSprite *screen = sprite.screen();
    QSignalSpy opened(&sprite, &CalibrationSprite::openCalibration);
    QSignalSpy closed(&sprite, &CalibrationSprite::closeCalibration);

    // A press without a move keeps the target where the last move left it.
    QTest::mouseMove(screen, QPoint(200, 150));
    QCOMPARE(screen->target(), QPoint(200, 150));
    QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(closed.count(), 0);
    QVERIFY(screen->isPressed());
    QVERIFY(!screen->isTracking());
    QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QCOMPARE(closed.count(), 1);
    QVERIFY(!screen->isPressed());
    QCOMPARE(screen->elapsed(), 0);
    QVERIFY(screen->isTracking());
    QCOMPARE(screen->target(), QPoint(200, 150));
}

void TestCalibrationSprite::targetFollowsTheMouseOnlyWhileTracking()
{
    InsideCalibrationSprite screen;
    screen.resize(400, 300);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTest::mouseMove(&screen, QPoint(50, 60));
    QCOMPARE(screen.target(), QPoint(50, 60));
    screen.setTracking(false);
    QTest::mouseMove(&screen, QPoint(300, 200));
    QCOMPARE(screen.target(), QPoint(50, 60));
    // While pressed the target stays still (the wearer looks at it).
    screen.setTracking(true);
    QTest::mousePress(&screen, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(&screen, QPoint(150, 150));
    QCOMPARE(screen.target(), QPoint(50, 60));
    QTest::mouseRelease(&screen, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
}

void TestCalibrationSprite::ringSpan_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("span");
    QTest::newRow("not pressed") << qint64(0) << 0;
    QTest::newRow("half a second, half the ring") << qint64(500) << 2880;
    QTest::newRow("one second, full ring") << qint64(1000) << 5760;
    QTest::newRow("longer stays full") << qint64(4000) << 5760;
}

void TestCalibrationSprite::ringSpan()
{
    QFETCH(qint64, elapsed);
    QFETCH(int, span);
    QCOMPARE(InsideCalibrationSprite::ringSpan(elapsed), span);
}

void TestCalibrationSprite::imageModeShowsThePicture()
{
    InsideCalibrationSprite screen;
    screen.resize(400, 400);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));

    // Target mode: red disc on black inside the blue frame.
    QTest::mouseMove(&screen, QPoint(210, 190));
    QCOMPARE(screen.target(), QPoint(210, 190));
    QImage shot = screen.grab().toImage();
    QCOMPARE(QColor(shot.pixel(210, 210)), QColor(255, 0, 0));
    QCOMPARE(QColor(shot.pixel(100, 100)), QColor(0, 0, 0));
    QCOMPARE(QColor(shot.pixel(5, 200)), QColor(0, 0, 255));

    // Image mode: a BGR picture twice as wide as high, centred, blue stays blue.
    cv::Mat picture(50, 100, CV_8UC3, cv::Scalar(255, 0, 0));
    screen.setImage(picture, false);
    screen.setTargetMode(false);
    QVERIFY(!screen.isArmed());
    shot = screen.grab().toImage();
    QCOMPARE(QColor(shot.pixel(200, 200)), QColor(0, 0, 255));
    QCOMPARE(QColor(shot.pixel(200, 50)), QColor(0, 0, 0));

    // A picture of another type is not shown.
    screen.setImage(cv::Mat(10, 10, CV_8UC1, cv::Scalar(200)), true);
    QVERIFY(screen.image().empty());
}

void TestCalibrationSprite::cursorIsAlwaysBlank()
{
    CalibrationSprite sprite;
    QCOMPARE(sprite.screen()->cursor().shape(), Qt::BlankCursor);
    QVERIFY(sprite.screen()->hasMouseTracking());
    sprite.setPanelCursor(Qt::SizeFDiagCursor);
    QCOMPARE(sprite.screen()->cursor().shape(), Qt::BlankCursor);
}

void TestCalibrationSprite::brightnessRaisedAndRestoredWithThePanel()
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/backlight";
    makeBacklight(root, "panel0", 120, 937);
    makeBacklight(root, "panel1", 3, 10);
    {
        CalibrationSprite sprite;
        QVERIFY(sprite.raiseBrightness(root));
        QVERIFY(sprite.isBrightnessRaised());
        QCOMPARE(brightnessOf(root, "panel0"), 937);
        QCOMPARE(brightnessOf(root, "panel1"), 10);
        // The window closing destroys the panel.
    }
    QCOMPARE(brightnessOf(root, "panel0"), 120);
    QCOMPARE(brightnessOf(root, "panel1"), 3);
}

void TestCalibrationSprite::brightnessRestoredWhenAbandoned()
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/backlight";
    makeBacklight(root, "panel0", 40, 255);
    CalibrationSprite sprite;
    QVERIFY(sprite.raiseBrightness(root));
    QCOMPARE(brightnessOf(root, "panel0"), 255);
    sprite.restoreBrightness();
    QVERIFY(!sprite.isBrightnessRaised());
    QCOMPARE(brightnessOf(root, "panel0"), 40);
    // A second restore writes nothing over a value changed since.
    makeBacklight(root, "panel0", 77, 255);
    sprite.restoreBrightness();
    QCOMPARE(brightnessOf(root, "panel0"), 77);
}

void TestCalibrationSprite::noWritableBacklightIsSaidOnce()
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/backlight";
    // A brightness that reads but cannot be written, even by root: a
    // read-only kernel attribute in its place.
    const QString readOnly = "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size";
    if (!QFile::exists(readOnly))
        QSKIP("no read-only kernel attribute to stand for the brightness");
    QFile::remove(root + "/panel1/brightness");
    makeBacklight(root, "panel1", 1, 255);
    QVERIFY(QFile::remove(root + "/panel1/brightness"));
    QVERIFY(QFile::link(readOnly, root + "/panel1/brightness"));
    // A device without a brightness file at all.
    QVERIFY(QDir().mkpath(root + "/panel0"));

    g_log.clear();
    QtMessageHandler previous = qInstallMessageHandler(collect);
    DisplayBrightness first(root);
    DisplayBrightness missing(dir.path() + "/none");
    const bool raisedFirst = first.raise();
    const bool raisedMissing = missing.raise();
    qInstallMessageHandler(previous);
    QVERIFY(!raisedFirst);
    QVERIFY(!raisedMissing);
    QVERIFY(!first.isRaised());
    QCOMPARE(g_log.filter("Display brightness is left as it is").size(), 1);
}

void TestCalibrationSprite::signalEndsTheProcessWithBrightnessRestored_data()
{
    QTest::addColumn<int>("signal"); // 0: the program calls exit() instead
    QTest::addColumn<QString>("mode");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "--hold-brightness";
    QTest::newRow("SIGINT") << int(SIGINT) << "--hold-brightness";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "--hold-brightness";
    QTest::newRow("exit without destroying the window") << 0 << "--exit-with-brightness";
    // The program's own handler (a graceful quit) still runs, after the restore.
    QTest::newRow("SIGINT with the program's handler") << int(SIGINT) << "--own-handler";
}

void TestCalibrationSprite::signalEndsTheProcessWithBrightnessRestored()
{
    QFETCH(int, signal);
    QFETCH(QString, mode);
    QTemporaryDir dir;
    const QString root = dir.path() + "/backlight";
    makeBacklight(root, "panel0", 12, 255);

    // This program again, as a child that raises the brightness and waits.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode, root});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(30000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("raised"));
    QCOMPARE(brightnessOf(root, "panel0"), 255);

    if (mode == "--own-handler") {
        QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 7);
    } else if (signal) {
        QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    } else {
        child.write("\n");
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
    QCOMPARE(brightnessOf(root, "panel0"), 12);
}

// The child of the signal test: raises, says so, and waits to be ended by
// a signal, or by exit() at a line on its input, the object never destroyed.
void ownHandler(int)
{
    ::_exit(7);
}

int holdBrightness(const QString &root, bool exitAtInput)
{
    auto *brightness = new DisplayBrightness(root);
    if (!brightness->raise())
        return 3;
    std::printf("raised\n");
    std::fflush(stdout);
    if (exitAtInput) {
        std::getchar();
        std::exit(0);
    }
    for (;;)
        ::pause();
}

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--hold-brightness")
        return holdBrightness(QString::fromLocal8Bit(argv[2]), false);
    if (argc == 3 && QByteArray(argv[1]) == "--exit-with-brightness")
        return holdBrightness(QString::fromLocal8Bit(argv[2]), true);
    if (argc == 3 && QByteArray(argv[1]) == "--own-handler") {
        std::signal(SIGINT, ownHandler);
        return holdBrightness(QString::fromLocal8Bit(argv[2]), false);
    }
    QApplication app(argc, argv);
    TestCalibrationSprite test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calibrationsprite.moc"
