// The database browser over a real store in a temporary folder: every entry
// listed (damaged ones too), "Use" relaying the key and closing, "Delete"
// removing the row, the entry and its side files, damaged entries included;
// the accuracy stored with a validated calibration.
#include "app/bddwidget.h"
#include "gaze/calibrationlibrary.h"
#include "gaze/calibrationrecord.h"
#include "store/keyvaluestore.h"

#include <QDir>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

// Lets QVariant hold a std::string, so the key carried by wannaUse can be read back from the spy
// with value<std::string>().
Q_DECLARE_METATYPE(std::string)

namespace {

// A record with both side files, samples at the given screen positions.
CalibrationRecord savedRecord(const QString &id, const QVector<QPoint> &screens)
{
    CalibrationRecord record;
    record.id = id;
    record.name = "Nameless";
    record.refX = 120;
    record.refY = 90;
    // The frame is a 250 by 250 single-channel image filled with grey 180, which listsEveryEntry
    // reads back as the reference picture of the first entry.
    record.setFrame(CalibrationRecord::framePathFor(id), cv::Mat(250, 250, CV_8UC1, cv::Scalar(180)), false);
    // Each screen position adds five ints to the flat samples vector, the fixed 0, 1, 2 followed
    // by x and y, so two positions give ten values.
    for (const QPoint &s : screens)
        record.samples.insert(record.samples.end(), {0, 1, 2, s.x(), s.y()});
    // Kept equal to the number of positions, which is the samples vector length divided by five.
    record.sampleCount = screens.size();
    record.samplesPath = CalibrationRecord::samplesPathFor(id);
    return record;
}

// Looks only at widgets placed directly in the row layout and matches on the visible button text;
// returns nullptr when no button in the row has that text.
QPushButton *buttonIn(QLayout *row, const QString &text)
{
    for (int i = 0; i < row->count(); ++i)
        if (auto *button = qobject_cast<QPushButton *>(row->itemAt(i)->widget()))
            if (button->text() == text)
                return button;
    return nullptr;
}

// Returns the first widget of type T in the row whose objectName matches, or nullptr; with T =
// QWidget it matches any widget in the row, which the column alignment check relies on.
template <typename T = QLabel> T *widgetIn(QLayout *row, const QString &objectName)
{
    for (int i = 0; i < row->count(); ++i)
        if (auto *widget = qobject_cast<T *>(row->itemAt(i)->widget()))
            if (widget->objectName() == objectName)
                return widget;
    return nullptr;
}

QLabel *labelIn(QLayout *row, const QString &objectName)
{
    return widgetIn<QLabel>(row, objectName);
}

} // namespace

// Each test runs between init and cleanup, so every test starts from a fresh temporary folder
// holding a store with the same three entries.
class TestBddWidget : public QObject
{
    Q_OBJECT
private slots:
    // Runtime registration by name, needed so QSignalSpy can record the std::string argument of
    // wannaUse.
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    void init();
    void cleanup();
    void listsEveryEntry();
    void useRelaysTheKeyAndCloses();
    void deleteRemovesRowEntryAndFiles();
    void renameKeepsTheNewName();
    void samplesPicture_data();
    void samplesPicture();

private:
    // Created in init and deleted in cleanup, after the working directory has been moved back out
    // of it.
    QTemporaryDir *m_dir = nullptr;
    QString m_previous;
    CalibrationLibrary *m_library = nullptr;
};

void TestBddWidget::init()
{
    // Saved so cleanup can return to the folder the test run started in.
    m_previous = QDir::currentPath();
    m_dir = new QTemporaryDir;
    // Working inside the temporary folder keeps anything the library writes under relative paths,
    // such as side files, out of the real working directory.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_library = new CalibrationLibrary;
    QVERIFY(m_library->open());
    KeyValueStore *store = m_library->store();
    // Ids are millisecond timestamps; listsEveryEntry shows the first as a date built with
    // fromMSecsSinceEpoch.
    const CalibrationRecord a = savedRecord("1700000000001", {{100, 100}, {300, 200}});
    const CalibrationRecord b = savedRecord("1700000000002", {{50, 500}});
    // Stored with both side files, whose existence deleteRemovesRowEntryAndFiles checks before
    // deleting.
    QVERIFY(store->add(a.id, a.toText(true, true)));
    // b's side files were never written: a black image, an empty picture.
    QVERIFY(store->add(b.id, b.toText(false, false)));
    // A value that does not read as a record, giving the damaged row the tests expect.
    QVERIFY(store->add("1700000000003", "not#a#record#"));
    CalibrationDetails details;
    details.modelType = CalibrationModel::AUTOMATIC;
    details.hasAccuracy = true;
    // Only the first entry gets details, so the second shows "Not validated"; 8 shown and 8
    // measured targets.
    details.accuracy.shown = details.accuracy.measured = 8;
    details.accuracy.frontWidth = 1280;
    details.accuracy.medianPx = 5.2;
    details.accuracy.maxPx = 11.8;
    // 0.41 and 0.92 are the percentages listsEveryEntry looks for in the first row's accuracy
    // text.
    details.accuracy.medianPct = 0.41;
    details.accuracy.maxPct = 0.92;
    details.accuracy.precisionPx = 0.8;
    details.accuracy.withinOnePercent = 1;
    QVERIFY(m_library->saveDetails(a.id, details));
}

void TestBddWidget::cleanup()
{
    // Runs pending deferred deletions, such as a browser closed with WA_DeleteOnClose or removed
    // rows, while the library they were built on still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_library;
    m_library = nullptr;
    // Leaves the temporary folder before deleting it, so the current directory is never a removed
    // folder.
    QDir::setCurrent(m_previous);
    delete m_dir;
    m_dir = nullptr;
}

void TestBddWidget::listsEveryEntry()
{
    BddWidget browser(m_library);
    browser.show();
    QVERIFY(browser.minimumWidth() >= 560 && browser.minimumHeight() >= 420);
    // All three store entries are listed, the damaged one included.
    QCOMPARE(browser.rowCount(), 3);

    QLayout *a = browser.rowOf("1700000000001");
    QVERIFY(a);
    QCOMPARE(widgetIn<QLineEdit>(a, "BddName")->text(), QString("Nameless"));
    // Listed by when it was made, not by its raw id.
    QCOMPARE(labelIn(a, "BddId")->text(),
             QDateTime::fromMSecsSinceEpoch(1700000000001).toString("yyyy-MM-dd HH:mm:ss"));
    const QImage reference = labelIn(a, "BddImage")->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(reference.size(), QSize(250, 250));
    // The grey 180 written by savedRecord, read from a pixel near the corner.
    QCOMPARE(qGray(reference.pixel(10, 10)), 180);
    QVERIFY2(labelIn(a, "BddAccuracy")->text().contains("0.41% (max 0.92%)"),
             qPrintable(labelIn(a, "BddAccuracy")->text()));

    QLayout *b = browser.rowOf("1700000000002");
    QVERIFY(b);
    const QImage black = labelIn(b, "BddImage")->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(black.size(), QSize(250, 250));
    // No frame file was written for this entry, so its picture is black at the same 250 by 250
    // size.
    QCOMPARE(qGray(black.pixel(100, 100)), 0);
    QCOMPARE(labelIn(b, "BddAccuracy")->text(), QString("Not validated"));

    // The damaged entry: listed under its store key, with empty texts and pictures.
    QLayout *damaged = browser.rowOf("1700000000003");
    QVERIFY(damaged);
    QCOMPARE(widgetIn<QLineEdit>(damaged, "BddName")->text(), QString());
    // The damaged row's name field is disabled, so it cannot be renamed.
    QVERIFY(!widgetIn<QLineEdit>(damaged, "BddName")->isEnabled());
    QVERIFY(labelIn(damaged, "BddImage")->pixmap(Qt::ReturnByValue).isNull());

    // The rows line up as a table: a validated row's longer accuracy line
    // and the damaged row's missing picture move no column.
    for (const char *column : {"BddName", "BddSamples", "BddImage", "BddAccuracy"}) {
        // QTRY because the layout settles only after the show events are processed; the other two
        // comparisons then run on settled geometry.
        QTRY_COMPARE(widgetIn<QWidget>(a, column)->x(), widgetIn<QWidget>(b, column)->x());
        QCOMPARE(widgetIn<QWidget>(damaged, column)->x(), widgetIn<QWidget>(a, column)->x());
        QCOMPARE(widgetIn<QWidget>(damaged, column)->width(), widgetIn<QWidget>(a, column)->width());
    }
}

void TestBddWidget::useRelaysTheKeyAndCloses()
{
    // QPointer turns null once WA_DeleteOnClose deletes the browser, letting the test see the
    // close without touching a deleted object.
    QPointer<BddWidget> browser = new BddWidget(m_library);
    browser->setAttribute(Qt::WA_DeleteOnClose, true);
    browser->show();
    QSignalSpy used(browser.data(), &BddWidget::wannaUse);
    QSignalSpy closed(browser.data(), &BddWidget::onClose);
    QTest::mouseClick(buttonIn(browser->rowOf("1700000000001"), "Use"), Qt::LeftButton);
    QCOMPARE(used.count(), 1);
    // The first argument of the single wannaUse emission is the row's store key as a std::string.
    QCOMPARE(used.at(0).at(0).value<std::string>(), std::string("1700000000001"));
    QCOMPARE(closed.count(), 1);
    // Deletion is deferred, so the pointer only clears once the event loop runs.
    QTRY_VERIFY(browser.isNull());
}

void TestBddWidget::deleteRemovesRowEntryAndFiles()
{
    BddWidget browser(m_library);
    browser.show();
    KeyValueStore *store = m_library->store();
    const QString id = "1700000000001";
    QVERIFY(QFile::exists(CalibrationRecord::framePathFor(id)));
    QVERIFY(QFile::exists(CalibrationRecord::samplesPathFor(id)));
    // Held through QPointer because the button is destroyed together with its row.
    QPointer<QPushButton> remove = buttonIn(browser.rowOf(id), "Delete");
    QTest::mouseClick(remove, Qt::LeftButton);

    QCOMPARE(browser.rowCount(), 2);
    QVERIFY(!browser.rowOf(id));
    // The button's deletion is deferred, so QTRY waits for it.
    QTRY_VERIFY(remove.isNull());
    QVERIFY(!QFile::exists(CalibrationRecord::framePathFor(id)));
    QVERIFY(!QFile::exists(CalibrationRecord::samplesPathFor(id)));
    QString value;
    // get fails once the entry has been removed from the store.
    QVERIFY(!store->get(id, &value));

    // An entry without files: only the store entry goes, the row too.
    QTest::mouseClick(buttonIn(browser.rowOf("1700000000002"), "Delete"), Qt::LeftButton);
    QCOMPARE(browser.rowCount(), 1);
    // The damaged entry goes too: it is deleted by its store key.
    QTest::mouseClick(buttonIn(browser.rowOf("1700000000003"), "Delete"), Qt::LeftButton);
    QCOMPARE(browser.rowCount(), 0);
    QVector<KeyValueStore::Entry> left;
    QVERIFY(store->enumerate(&left));
    // The three deletes emptied the store, the damaged entry included, while enumerate itself
    // still succeeds.
    QVERIFY(left.isEmpty());
}

void TestBddWidget::renameKeepsTheNewName()
{
    BddWidget browser(m_library);
    browser.show();
    auto *name = widgetIn<QLineEdit>(browser.rowOf("1700000000001"), "BddName");
    // Focus and selection make the typed text replace the old name instead of adding to it.
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "Left eye, session 3");
    // Return commits the edit to the library.
    QTest::keyClick(name, Qt::Key_Return);
    CalibrationRecord renamed;
    QVERIFY(m_library->find("1700000000001", &renamed, true));
    QCOMPARE(renamed.name, QString("Left eye, session 3"));
    // Renaming rewrites only the name: the 250 by 250 frame is still read back.
    QCOMPARE(renamed.frame.size(), cv::Size(250, 250)); // its files stay
    // A name the record cannot hold is refused and the old one shown again.
    name->selectAll();
    QTest::keyClicks(name, "a#b");
    QTest::keyClick(name, Qt::Key_Return);
    QVERIFY(m_library->find("1700000000001", &renamed));
    // After the refused name the stored name is still the one set above.
    QCOMPARE(renamed.name, QString("Left eye, session 3"));
}

void TestBddWidget::samplesPicture_data()
{
    // An empty front size stands for an unknown front picture, drawn on a 1280 by 720 canvas.
    QTest::addColumn<QSize>("front");
    QTest::addColumn<QSize>("canvas");
    QTest::newRow("front picture") << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("unknown: 1280 x 720") << QSize() << QSize(1280, 720);
}

void TestBddWidget::samplesPicture()
{
    QFETCH(QSize, front);
    QFETCH(QSize, canvas);
    // Targets at the corners of the front picture all show.
    const QVector<QPoint> corners{{20, 20}, {canvas.width() - 21, 20}, {20, canvas.height() - 21},
                                  {canvas.width() - 21, canvas.height() - 21}};
    const CalibrationRecord record = savedRecord("1", corners);
    const QImage picture = BddWidget::samplesPicture(record, front).toImage();
    QCOMPARE(picture.size(), canvas);
    for (const QPoint &corner : corners)
        QCOMPARE(QColor(picture.pixel(corner)), QColor(Qt::red));
    // No sample lies at the centre, so it shows another colour.
    QVERIFY(QColor(picture.pixel(canvas.width() / 2, canvas.height() / 2)) != QColor(Qt::red));
    CalibrationRecord ragged = record;
    // One extra int makes eleven values, not a multiple of five, and the sample at (20,20) is then
    // no longer drawn red.
    ragged.samples.push_back(7);
    QVERIFY(BddWidget::samplesPicture(ragged, front).toImage().pixel(20, 20) != QColor(Qt::red).rgb());
}

QTEST_MAIN(TestBddWidget)
#include "tst_bddwidget.moc"
