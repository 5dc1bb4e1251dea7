// Protects a fresh installation: the start-up step creates "Data/" so the
// store opens and a calibration with its side files can be saved.
#include "gaze/calibrationrecord.h"
#include "gaze/datafolder.h"
#include "store/keyvaluestore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

class TestDataFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freshInstallationSavesACalibration();
    void existingFolderIsKept();
    void blockedByAFile();

private:
    // Created in init and deleted in cleanup, so each test gets a fresh directory without a "Data"
    // folder.
    QTemporaryDir *m_dir = nullptr;
    QString m_previous;
};

void TestDataFolder::init()
{
    m_previous = QDir::currentPath();
    m_dir = new QTemporaryDir;
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestDataFolder::cleanup()
{
    // The working directory is restored before the directory is deleted.
    QDir::setCurrent(m_previous);
    delete m_dir;
    m_dir = nullptr;
}

void TestDataFolder::freshInstallationSavesACalibration()
{
    QVERIFY(!QDir("Data").exists());
    // The store and the side files below depend on the folder this call creates.
    QVERIFY(prepareDataFolder());
    KeyValueStore store;
    QVERIFY(store.init("Dozi"));

    CalibrationRecord record;
    record.id = "1700000000000";
    record.name = "Nameless";
    record.setFrame(CalibrationRecord::framePathFor(record.id), cv::Mat(250, 250, CV_8UC1, cv::Scalar(9)), false);
    record.samples = {1, 2, 3, 4, 5};
    record.sampleCount = 1;
    record.samplesPath = CalibrationRecord::samplesPathFor(record.id);
    // Writing both side files into "Data/" and storing the returned text under the id.
    QVERIFY(store.add(record.id, record.toText(true, true)));

    QString text;
    QVERIFY(store.get(record.id, &text));
    const CalibrationRecord back(text, true, true);
    QCOMPARE(back.samples, record.samples);
    // The bottom-right pixel shows that the whole 250x250 image was read back.
    QCOMPARE(back.frame.at<uchar>(249, 249), uchar(9));
}

void TestDataFolder::existingFolderIsKept()
{
    QVERIFY(QDir().mkdir("Data"));
    QFile keep("Data/keep");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QVERIFY(prepareDataFolder());
    QVERIFY(QFile::exists("Data/keep"));
}

void TestDataFolder::blockedByAFile()
{
    // A plain file named "Data" prevents the folder from being created.
    QFile blocker("Data");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The test fails unless this debug line is emitted, and the line is kept out of the output.
    QTest::ignoreMessage(QtDebugMsg, "Could not create the folder Data/");
    QVERIFY(!prepareDataFolder());
    KeyValueStore store;
    // Without the folder, the store does not open either.
    QVERIFY(!store.init("Dozi"));
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
