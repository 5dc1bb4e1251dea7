// The stored calibrations over a real store in a temporary folder: saving a
// calibration (new entry, or the same reference picture taking the new
// samples), scoring, listing, finding, deleting by store key (a damaged entry
// too, and never a file outside the store's folder), key files, and the
// details side file (model, targets, validation figures) beside a record
// whose text older code still reads.
#include "gaze/calibrationlibrary.h"
#include "gaze/calibrationrecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

namespace {

QVector<CalibrationPoint> pointsWith(int samples, int base)
{
    CalibrationPoint point;
    point.enabledX = point.enabledY = true;
    for (int i = 0; i < samples; ++i)
        point.samples.append({i, base + i, -i, 100 * i, 50 * i});
    // The point is returned twice, so a save counts twice its samples: pointsWith(3, 7) yields 6.
    return {point, point};
}

// A captured calibration: its id, and a reference picture of grey `level`.
CalibrationRecord captured(const QString &id, int level)
{
    CalibrationRecord record;
    record.id = id;
    record.name = QStringLiteral("Nameless");
    record.refX = 320;
    record.refY = 240;
    // A uniform grey picture, so two captures with the same level are the very same picture.
    record.setFrame(CalibrationRecord::framePathFor(id), cv::Mat(250, 250, CV_8UC1, cv::Scalar(level)), false);
    return record;
}

} // namespace

class TestCalibrationLibrary : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void saveListFindAndScore();
    void samePictureTakesTheNewSamples();
    void nothingToSave();
    void deleteByStoreKey();
    void detailsBesideTheRecord();
    void keyFiles_data();
    void keyFiles();
    void storeThatCannotOpen();

private:
    QTemporaryDir *m_dir = nullptr;
    QString m_previous;
    CalibrationLibrary *m_library = nullptr;
};

void TestCalibrationLibrary::init()
{
    m_previous = QDir::currentPath();
    // Each test gets a fresh temporary folder as the current folder, so open makes its own "Data"
    // there and no state carries over between tests.
    m_dir = new QTemporaryDir;
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_library = new CalibrationLibrary;
    QVERIFY(m_library->open()); // makes "Data/"
    QVERIFY(QFileInfo(QStringLiteral("Data")).isDir());
}

void TestCalibrationLibrary::cleanup()
{
    // The library is deleted first, then the old folder is restored, and only then is the
    // temporary folder deleted.
    delete m_library;
    m_library = nullptr;
    QDir::setCurrent(m_previous);
    delete m_dir;
    m_dir = nullptr;
}

void TestCalibrationLibrary::saveListFindAndScore()
{
    CalibrationRecord first = captured(QStringLiteral("1700000000001"), 100);
    QVERIFY(m_library->save(first, pointsWith(3, 7)));
    // Two points of three samples each give 6.
    QCOMPARE(first.sampleCount, 6);
    CalibrationRecord second = captured(QStringLiteral("1700000000002"), 160);
    QVERIFY(m_library->save(second, pointsWith(2, 1)));

    // With true, the entries carry their samples and reference pictures, which lines further down
    // read. The entry saved first, with the lower id, is expected first.
    const QVector<CalibrationLibrary::Entry> entries = m_library->list(true);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].key, first.id);
    QCOMPARE(entries[0].record.name, QStringLiteral("Nameless"));
    QCOMPARE(int(entries[0].record.samples.size()), 6 * 5);
    QCOMPARE(int(entries[0].record.frame.at<uchar>(10, 10)), 100);
    QCOMPARE(int(entries[1].record.frame.at<uchar>(10, 10)), 160);

    CalibrationRecord found;
    QVERIFY(m_library->find(second.id, &found));
    // Two points of two samples give 4 samples, 20 ints.
    QCOMPARE(int(found.samples.size()), 4 * 5);
    QVERIFY(found.frame.empty()); // not asked for
    QVERIFY(!m_library->find(QStringLiteral("42"), &found));

    // The score: the mean picture distance to the nearest stored reference.
    QVector<KeyValueStore::Entry> raw;
    QVERIFY(m_library->store()->enumerate(&raw));
    CalibrationRecord best;
    const cv::Mat near(250, 250, CV_8UC1, cv::Scalar(150));
    // A picture of grey 150 is 10 from the level-160 reference and 50 from the level-100 one, so
    // the second record is the nearest. The expected score is 10.0 / 250.
    const double score = m_library->score(raw, near, &best);
    QCOMPARE(best.id, second.id);
    QVERIFY(std::abs(score - 10.0 / 250) < 1e-9);
    // With nothing to compare against, and with a picture of another size, the score is 1.0. A
    // null out-pointer is accepted.
    QCOMPARE(m_library->score({}, near, &best), 1.0); // nothing to compare with
    QCOMPARE(m_library->score(raw, cv::Mat(10, 10, CV_8UC1), nullptr), 1.0); // another size
}

void TestCalibrationLibrary::samePictureTakesTheNewSamples()
{
    CalibrationRecord first = captured(QStringLiteral("1700000000001"), 90);
    QVERIFY(m_library->save(first, pointsWith(3, 0)));
    // A new capture of the very same picture: the stored entry keeps its id
    // and reference file and takes the new samples, named after the new capture.
    const QString newId = QStringLiteral("1700000000009");
    CalibrationRecord again = captured(newId, 90);
    // The same grey level makes this the same picture as the first capture, so no second entry is
    // made.
    QVERIFY(m_library->save(again, pointsWith(5, 3)));
    // save rewrites the caller's id to the stored entry's id.
    QCOMPARE(again.id, first.id);
    const QVector<CalibrationLibrary::Entry> entries = m_library->list(true);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].key, first.id);
    QCOMPARE(entries[0].record.framePath, CalibrationRecord::framePathFor(first.id));
    QCOMPARE(entries[0].record.samplesPath, CalibrationRecord::samplesPathFor(newId));
    // Two points of five samples give 10.
    QCOMPARE(entries[0].record.sampleCount, 10);
    // The old samples file is gone, and no reference file was written under the new id.
    QVERIFY(!QFile::exists(CalibrationRecord::samplesPathFor(first.id)));
    QVERIFY(!QFile::exists(CalibrationRecord::framePathFor(newId)));
}

void TestCalibrationLibrary::nothingToSave()
{
    CalibrationRecord noId = captured(QString(), 10);
    // An empty id, an empty point list and a name containing '#' are each refused. '#' separates
    // the fields of a record's text, as the split further down shows.
    QVERIFY(!m_library->save(noId, pointsWith(2, 0)));
    CalibrationRecord noSamples = captured(QStringLiteral("1700000000001"), 10);
    QVERIFY(!m_library->save(noSamples, {}));
    CalibrationRecord hashName = captured(QStringLiteral("1700000000002"), 10);
    hashName.name = QStringLiteral("a#b");
    QVERIFY(!m_library->save(hashName, pointsWith(2, 0)));
    QVERIFY(m_library->list(false).isEmpty());
}

void TestCalibrationLibrary::deleteByStoreKey()
{
    CalibrationRecord kept = captured(QStringLiteral("1700000000001"), 30);
    QVERIFY(m_library->save(kept, pointsWith(2, 0)));
    // A damaged entry: no record can be read from it, its key still deletes it.
    QVERIFY(m_library->store()->add(QStringLiteral("1700000000002"), QStringLiteral("not#a#record#")));
    // A record (written by someone else) naming files outside the store's folder.
    QFile outside(QStringLiteral("precious.txt"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("keep me");
    outside.close();
    CalibrationRecord hostile;
    hostile.id = QStringLiteral("1700000000003");
    hostile.name = QStringLiteral("x");
    // One path is absolute, the other climbs out of "Data" with "..". Both point at a file in the
    // current folder.
    hostile.framePath = QDir::current().absoluteFilePath(QStringLiteral("precious.txt"));
    hostile.samplesPath = QStringLiteral("Data/../precious.txt");
    QVERIFY(m_library->store()->add(hostile.id, hostile.toText()));
    // The damaged entry is still listed by its key.
    QCOMPARE(m_library->list(false).size(), 3);

    QVERIFY(m_library->remove(QStringLiteral("1700000000002")));
    QVERIFY(m_library->remove(hostile.id));
    // Removing that record left the outside file alone, and removing the other entries did not
    // touch kept's files.
    QVERIFY(QFile::exists(QStringLiteral("precious.txt")));
    QVERIFY(QFile::exists(CalibrationRecord::framePathFor(kept.id)));
    QVERIFY(m_library->remove(kept.id));
    QVERIFY(!QFile::exists(CalibrationRecord::framePathFor(kept.id)));
    QVERIFY(!QFile::exists(CalibrationRecord::samplesPathFor(kept.id)));
    QVERIFY(m_library->list(false).isEmpty());
    // A second remove of the same key fails, since nothing is left under it.
    QVERIFY(!m_library->remove(kept.id)); // nothing left under it
}

void TestCalibrationLibrary::detailsBesideTheRecord()
{
    CalibrationRecord record = captured(QStringLiteral("1700000000001"), 70);
    QVERIFY(m_library->save(record, pointsWith(3, 0)));
    CalibrationDetails details;
    details.modelType = CalibrationModel::AUTOMATIC;
    details.chosenForm = 3;
    details.leaveOneOutPx = 2.5;
    for (int i = 0; i < 3; ++i) {
        CalibrationTarget t;
        t.id = i;
        t.eye = QPointF(300.25 + i, 240.5 - i);
        t.front = QPointF(100.0 * i, 50.0);
        t.samples = 30;
        t.enabled = i != 1;
        details.targets << t;
    }
    details.hasAccuracy = true;
    details.accuracy.shown = 8;
    details.accuracy.measured = 7;
    details.accuracy.frontWidth = 1280;
    details.accuracy.medianPx = 5.25;
    details.accuracy.maxPx = 11.5;
    details.accuracy.medianPct = 0.41;
    details.accuracy.maxPct = 0.9;
    details.accuracy.precisionPx = 0.75;
    details.accuracy.withinOnePercent = 1.0;
    details.accuracy.model = QStringLiteral("Automatic (2-D): 2-D third order");
    QVERIFY(m_library->saveDetails(record.id, details));
    // Details are refused both for a key with no record and for a key shaped like a path.
    QVERIFY(!m_library->saveDetails(QStringLiteral("42"), details)); // nothing stored under it
    QVERIFY(!m_library->saveDetails(QStringLiteral("../1700000000001"), details));

    // The record's text is as older code wrote it: ten fields.
    const QVector<CalibrationLibrary::Entry> entries = m_library->list(false);
    QCOMPARE(entries.size(), 1);
    // The details live in a side file, so the record's text keeps its ten '#'-separated fields.
    QCOMPARE(entries[0].value.split(QLatin1Char('#'), Qt::SkipEmptyParts).size(), 10);
    QCOMPARE(entries[0].record.id, record.id);
    QVERIFY(entries[0].hasDetails);
    const CalibrationDetails &read = entries[0].details;
    QCOMPARE(read.modelType, int(CalibrationModel::AUTOMATIC));
    QCOMPARE(read.chosenForm, 3);
    QCOMPARE(read.targets.size(), 3);
    // Target 2's eye is (300.25 + 2, 240.5 - 2).
    QCOMPARE(read.targets[2].eye, QPointF(302.25, 238.5));
    QCOMPARE(read.targets[1].enabled, false);
    QVERIFY(read.hasAccuracy);
    QCOMPARE(read.accuracy.summary(), details.accuracy.summary());
    QCOMPARE(read.accuracy.model, details.accuracy.model);

    // A damaged details file reads as none; the record stays usable.
    for (const QByteArray &damaged : {QByteArray("{\"modelType\": \"cubic\"}"), QByteArray("\x00\xff garbage"),
                                      QByteArray("{\"modelType\": 99}")}) {
        QFile file(CalibrationDetails::pathFor(record.id));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        CalibrationDetails none;
        QVERIFY(!m_library->readDetails(record.id, &none));
        // Each damaged file makes the entry list no details, while find still locates the record.
        QVERIFY(!m_library->list(false).first().hasDetails);
        QVERIFY(m_library->find(record.id, nullptr));
    }
    // A target out of shape is skipped, the others kept.
    QByteArray bytes = details.toJson();
    // Only target 0's eye x is 300.25, so only that target becomes malformed. The parse still
    // succeeds with the other two targets.
    bytes.replace("300.25", "\"left\"");
    CalibrationDetails partly;
    QVERIFY(CalibrationDetails::fromJson(bytes, &partly));
    QCOMPARE(partly.targets.size(), 2);

    // Deleting the calibration deletes its details too.
    QVERIFY(m_library->saveDetails(record.id, details));
    QVERIFY(QFile::exists(CalibrationDetails::pathFor(record.id)));
    QVERIFY(m_library->remove(record.id));
    // remove deletes the details file together with the record.
    QVERIFY(!QFile::exists(CalibrationDetails::pathFor(record.id)));
}

void TestCalibrationLibrary::keyFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("found");
    // Only content equal to the stored id, with nothing before or after it, finds the key.
    QTest::newRow("the id") << QByteArray("1700000000001") << true;
    QTest::newRow("the id and a newline") << QByteArray("1700000000001\n") << false;
    QTest::newRow("unknown key") << QByteArray("12345") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The explicit length keeps the bytes after the embedded zero byte.
    QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00\x01", 4) << false;
    // The id followed by 4096 more bytes.
    QTest::newRow("large file starting with the id") << QByteArray("1700000000001").append(QByteArray(4096, 'x'))
                                                     << false;
}

void TestCalibrationLibrary::keyFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    CalibrationRecord record = captured(QStringLiteral("1700000000001"), 30);
    QVERIFY(m_library->save(record, pointsWith(2, 0)));
    QFile key(QStringLiteral("key.bin"));
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write(content);
    key.close();
    QString read;
    QCOMPARE(m_library->keyFromFile(key.fileName(), &read), found);
    // On failure `read` must stay empty, not partly filled.
    QCOMPARE(read, found ? record.id : QString());
    QVERIFY(!m_library->keyFromFile(QStringLiteral("missing.bin"), &read));
}

void TestCalibrationLibrary::storeThatCannotOpen()
{
    // "Data" is a file: the folder cannot be made; every operation then fails.
    delete m_library;
    // The "Data" folder that init made is removed, then replaced by a plain file of the same name
    // so that open cannot make the folder.
    QVERIFY(QDir(QStringLiteral("Data")).removeRecursively());
    QFile blocker(QStringLiteral("Data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_library = new CalibrationLibrary;
    QVERIFY(!m_library->open());
    // A failed open leaves an error text, and save, list and remove then all fail or return
    // nothing.
    QVERIFY(!m_library->error().isEmpty());
    CalibrationRecord record = captured(QStringLiteral("1700000000001"), 30);
    QVERIFY(!m_library->save(record, pointsWith(2, 0)));
    QVERIFY(m_library->list(false).isEmpty());
    QVERIFY(!m_library->remove(record.id));
}

QTEST_GUILESS_MAIN(TestCalibrationLibrary)
#include "tst_calibrationlibrary.moc"
