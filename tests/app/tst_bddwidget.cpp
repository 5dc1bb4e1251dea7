// The database browser over a real store in a temporary folder: one window
// at a time, every entry listed (damaged ones too), "Use" relaying the id
// and closing, "Delete" removing the row, the entry and its side files.
#include "app/bddemitter.h"
#include "app/bddwidget.h"
#include "gaze/calibrationrecord.h"
#include "store/keyvaluestore.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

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
    record.setFrame(CalibrationRecord::framePathFor(id), cv::Mat(250, 250, CV_8UC1, cv::Scalar(180)), false);
    for (const QPoint &s : screens)
        record.samples.insert(record.samples.end(), {0, 1, 2, s.x(), s.y()});
    record.sampleCount = screens.size();
    record.samplesPath = CalibrationRecord::samplesPathFor(id);
    return record;
}

QPushButton *buttonIn(QLayout *row, const QString &text)
{
    for (int i = 0; i < row->count(); ++i)
        if (auto *button = qobject_cast<QPushButton *>(row->itemAt(i)->widget()))
            if (button->text() == text)
                return button;
    return nullptr;
}

QLabel *labelIn(QLayout *row, const QString &objectName)
{
    for (int i = 0; i < row->count(); ++i)
        if (auto *label = qobject_cast<QLabel *>(row->itemAt(i)->widget()))
            if (label->objectName() == objectName)
                return label;
    return nullptr;
}

} // namespace

class TestBddWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    void init();
    void cleanup();
    void listsEveryEntryInOneWindow();
    void useRelaysTheIdAndCloses();
    void deleteRemovesRowEntryAndFiles();
    void samplesPicture();

private:
    QTemporaryDir *m_dir = nullptr;
    QString m_previous;
    KeyValueStore *m_store = nullptr;
};

void TestBddWidget::init()
{
    m_previous = QDir::currentPath();
    m_dir = new QTemporaryDir;
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(QDir().mkpath("Data"));
    m_store = new KeyValueStore;
    QVERIFY(m_store->init("Dozi"));
    const CalibrationRecord a = savedRecord("1700000000001", {{100, 100}, {300, 200}});
    const CalibrationRecord b = savedRecord("1700000000002", {{50, 500}});
    QVERIFY(m_store->add(a.id, a.toText(true, true)));
    // b's side files were never written: a black image, an empty picture.
    QVERIFY(m_store->add(b.id, b.toText(false, false)));
    QVERIFY(m_store->add("1700000000003", "not#a#record#"));
}

void TestBddWidget::cleanup()
{
    closeBrowser();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_store;
    m_store = nullptr;
    QDir::setCurrent(m_previous);
    delete m_dir;
    m_dir = nullptr;
}

void TestBddWidget::listsEveryEntryInOneWindow()
{
    openBrowser(m_store);
    QPointer<BddWidget> browser = openedBrowser().data();
    QVERIFY(browser);
    QVERIFY(browser->isVisible());
    QVERIFY(browser->minimumWidth() >= 560 && browser->minimumHeight() >= 420);
    openBrowser(m_store);
    QCOMPARE(openedBrowser().data(), browser.data());
    QCOMPARE(browser->rowCount(), 3);

    QLayout *a = browser->rowOf("1700000000001");
    QVERIFY(a);
    QCOMPARE(labelIn(a, "BddName")->text(), QString("Nameless"));
    const QImage reference = labelIn(a, "BddImage")->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(reference.size(), QSize(250, 250));
    QCOMPARE(qGray(reference.pixel(10, 10)), 180);

    QLayout *b = browser->rowOf("1700000000002");
    QVERIFY(b);
    const QImage black = labelIn(b, "BddImage")->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(black.size(), QSize(250, 250));
    QCOMPARE(qGray(black.pixel(100, 100)), 0);

    // The damaged entry: listed with empty texts and pictures.
    QLayout *damaged = browser->rowOf("");
    QVERIFY(damaged);
    QCOMPARE(labelIn(damaged, "BddName")->text(), QString());
    QVERIFY(labelIn(damaged, "BddImage")->pixmap(Qt::ReturnByValue).isNull());
}

void TestBddWidget::useRelaysTheIdAndCloses()
{
    QSignalSpy used(BddEmitter::instance(), &BddEmitter::onWannaUse);
    openBrowser(m_store);
    QPointer<BddWidget> browser = openedBrowser().data();
    QTest::mouseClick(buttonIn(browser->rowOf("1700000000001"), "Use"), Qt::LeftButton);
    QCOMPARE(used.count(), 1);
    QCOMPARE(used.at(0).at(0).value<std::string>(), std::string("1700000000001"));
    QVERIFY(openedBrowser().isNull());
    QTRY_VERIFY(browser.isNull());
    // The next "View database" builds a new window.
    openBrowser(m_store);
    QVERIFY(openedBrowser());
}

void TestBddWidget::deleteRemovesRowEntryAndFiles()
{
    openBrowser(m_store);
    BddWidget *browser = openedBrowser().data();
    const QString id = "1700000000001";
    QVERIFY(QFile::exists(CalibrationRecord::framePathFor(id)));
    QVERIFY(QFile::exists(CalibrationRecord::samplesPathFor(id)));
    QPointer<QPushButton> remove = buttonIn(browser->rowOf(id), "Delete");
    QTest::mouseClick(remove, Qt::LeftButton);

    QCOMPARE(browser->rowCount(), 2);
    QVERIFY(!browser->rowOf(id));
    QTRY_VERIFY(remove.isNull());
    QVERIFY(!QFile::exists(CalibrationRecord::framePathFor(id)));
    QVERIFY(!QFile::exists(CalibrationRecord::samplesPathFor(id)));
    QString value;
    QVERIFY(!m_store->get(id, &value));

    // An entry without files: only the store entry goes, the row too.
    QTest::mouseClick(buttonIn(browser->rowOf("1700000000002"), "Delete"), Qt::LeftButton);
    QCOMPARE(browser->rowCount(), 1);
    QVector<KeyValueStore::Entry> left;
    QVERIFY(m_store->enumerate(&left));
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].first, QString("1700000000003"));
}

void TestBddWidget::samplesPicture()
{
    const CalibrationRecord record = savedRecord("1", {{100, 100}});
    const QImage picture = BddWidget::samplesPicture(record).toImage();
    QCOMPARE(picture.size(), QSize(640, 640));
    // The square spans (85, 145) to (114, 174).
    QCOMPARE(QColor(picture.pixel(85, 145)), QColor(Qt::red));
    QCOMPARE(QColor(picture.pixel(114, 174)), QColor(Qt::red));
    QVERIFY(QColor(picture.pixel(115, 175)) != QColor(Qt::red));
    QVERIFY(QColor(picture.pixel(100, 100)) != QColor(Qt::red));
    CalibrationRecord ragged = record;
    ragged.samples.push_back(7);
    QVERIFY(BddWidget::samplesPicture(ragged).toImage().pixel(100, 160) != QColor(Qt::red).rgb());
}

QTEST_MAIN(TestBddWidget)
#include "tst_bddwidget.moc"
