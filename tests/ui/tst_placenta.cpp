// Protects the central area: where new panels go (inside, shrunk to fit a
// small area), stacking ranks and swaps, its minimum size, panels pushed back
// inside when it shrinks, lookups by name, and drops of files and of item-view
// data, including data that is foreign or damaged.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/growablewidget.h"
#include "ui/insidegrowable.h"
#include "ui/placenta.h"
#include "ui/titlebar.h"

#include <QDataStream>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

GrowableWidget *panel(const QString &name, QSize size = QSize(200, 150))
{
    auto *p = new GrowableWidget(name);
    p->setFixedSize(size);
    p->rememberSize();
    return p;
}

void drop(QWidget *target, QMimeData *data)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
}

} // namespace

class TestPlacenta : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void placesInside();
    void placesBesideTheOthers();
    void smallAreaShrinksPanel();
    void minimumSize();
    void shrinkingPushesPanelsInside();
    void swapReversesStacking();
    void lookupsAndRemoval();
    void dropFiles();
    void dropItems();
    void dropOtherOrDamagedData();
    void dragHighlight();

private:
    Placenta *m_area = nullptr;
};

void TestPlacenta::init()
{
    m_area = new Placenta;
    m_area->resize(800, 600);
    m_area->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_area));
}

void TestPlacenta::cleanup()
{
    delete m_area;
    m_area = nullptr;
}

void TestPlacenta::placesInside()
{
    QCOMPARE(m_area->minimumSize(), QSize(100, 100));
    for (int i = 0; i < 30; ++i) {
        GrowableWidget *p = panel(QStringLiteral("p%1").arg(i));
        m_area->addPanel(p);
        QCOMPARE(p->parentWidget(), static_cast<QWidget *>(m_area));
        QCOMPARE(p->rank(), double(i + 1));
        QVERIFY(QRect(QPoint(0, 0), m_area->size()).contains(p->geometry()));
    }
    QCOMPARE(m_area->panels().size(), 30);
    // The same panel twice is held once.
    m_area->addPanel(m_area->panels().first());
    QCOMPARE(m_area->panels().size(), 30);
}

void TestPlacenta::placesBesideTheOthers()
{
    // A second 250 x 180 panel always has room beside the first in the
    // 800 x 600 area, wherever the first landed: it never covers it.
    for (int round = 0; round < 20; ++round) {
        m_area->clear();
        GrowableWidget *first = panel(QStringLiteral("first"), QSize(250, 180));
        GrowableWidget *second = panel(QStringLiteral("second"), QSize(250, 180));
        m_area->addPanel(first);
        m_area->addPanel(second);
        QVERIFY2(!second->geometry().intersects(first->geometry()), qPrintable(QString::number(round)));
        QVERIFY(QRect(QPoint(0, 0), m_area->size()).contains(second->geometry()));
    }
    // The left half taken: the next panel goes to the right half.
    m_area->clear();
    GrowableWidget *half = panel(QStringLiteral("half"), QSize(400, 600));
    m_area->addPanel(half);
    half->move(0, 0);
    GrowableWidget *next = panel(QStringLiteral("next"), QSize(380, 280));
    m_area->addPanel(next);
    QVERIFY2(next->x() >= 400, qPrintable(QString::number(next->x())));
    // No room left: it covers as little as it can, and stays inside.
    GrowableWidget *full = panel(QStringLiteral("full"), QSize(800, 600));
    m_area->addPanel(full);
    QCOMPARE(full->pos(), QPoint(0, 0));
    GrowableWidget *last = panel(QStringLiteral("last"), QSize(300, 300));
    m_area->addPanel(last);
    QVERIFY(QRect(QPoint(0, 0), m_area->size()).contains(last->geometry()));
}

void TestPlacenta::smallAreaShrinksPanel()
{
    m_area->resize(300, 200);
    QCOMPARE(m_area->size(), QSize(300, 200));
    auto *p = new GrowableWidget(QStringLiteral("big")); // 480 x 410
    m_area->addPanel(p);
    QVERIFY(p->width() <= 300 && p->height() <= 200);
    // Shrunk with its proportions, it may be narrower than the area: the
    // random place then keeps it wholly inside, not necessarily at (0, 0).
    QVERIFY(QRect(QPoint(0, 0), m_area->size()).contains(p->geometry()));
    QCOMPARE(p->y(), 0); // as tall as the area
}

void TestPlacenta::minimumSize()
{
    GrowableWidget *a = panel(QStringLiteral("a"), QSize(300, 150));
    GrowableWidget *b = panel(QStringLiteral("b"), QSize(200, 250));
    m_area->addPanel(a);
    m_area->addPanel(b);
    QCOMPARE(m_area->minimumSize(), QSize(300, 250));
    // A maximised panel counts with its normal size; a minimised one not at all.
    b->maximize(true);
    QCOMPARE(m_area->minimumSize(), QSize(300, 250));
    a->minimize();
    QCOMPARE(m_area->minimumSize(), QSize(200, 250));
    m_area->removePanel(b);
    m_area->removePanel(a);
    QCOMPARE(m_area->minimumSize(), QSize(100, 100));
    delete a;
    delete b;
}

void TestPlacenta::shrinkingPushesPanelsInside()
{
    GrowableWidget *normal = panel(QStringLiteral("normal"));
    GrowableWidget *full = panel(QStringLiteral("full"));
    m_area->addPanel(normal);
    m_area->addPanel(full);
    normal->move(590, 440);
    full->maximize(true);
    m_area->resize(500, 400);
    QCOMPARE(m_area->size(), QSize(500, 400));
    QCOMPARE(normal->pos(), QPoint(300, 250));
    QCOMPARE(full->geometry(), QRect(0, 0, 500, 400));
    // Growing again: the maximised panel follows, the other stays.
    m_area->resize(900, 700);
    QCOMPARE(full->geometry(), QRect(0, 0, 900, 700));
    QCOMPARE(normal->pos(), QPoint(300, 250));
}

void TestPlacenta::swapReversesStacking()
{
    GrowableWidget *first = panel(QStringLiteral("first"));
    GrowableWidget *middle = panel(QStringLiteral("middle"));
    GrowableWidget *last = panel(QStringLiteral("last"));
    for (GrowableWidget *p : {first, middle, last}) {
        m_area->addPanel(p);
        p->move(0, 0);
        p->show(); // as the window does once a panel is placed
    }
    auto topAt = [&](QPoint p) {
        QWidget *child = m_area->childAt(p);
        while (child && child->parentWidget() != m_area)
            child = child->parentWidget();
        return child;
    };
    QCOMPARE(topAt(QPoint(100, 100)), static_cast<QWidget *>(last));
    m_area->swapPanels(first, last);
    QCOMPARE(first->rank(), 3.0);
    QCOMPARE(last->rank(), 1.0);
    QCOMPARE(m_area->panels(), (QList<GrowableWidget *>{last, middle, first}));
    QCOMPARE(topAt(QPoint(100, 100)), static_cast<QWidget *>(first));
    // A minimised panel stays minimised when restacked.
    middle->minimize();
    m_area->swapPanels(middle, first);
    QVERIFY(!middle->isVisible());
    QCOMPARE(m_area->panels(), (QList<GrowableWidget *>{last, first, middle}));
    QCOMPARE(topAt(QPoint(100, 100)), static_cast<QWidget *>(first));
}

void TestPlacenta::lookupsAndRemoval()
{
    GrowableWidget *a = panel(QStringLiteral("a"));
    GrowableWidget *b = panel(QStringLiteral("b"));
    m_area->addPanel(a);
    m_area->addPanel(b);
    QCOMPARE(m_area->findPanel(QStringLiteral("b")), b);
    QCOMPARE(m_area->findSprite(QStringLiteral("b")), nullptr); // not a sprite
    QCOMPARE(m_area->findPanel(QStringLiteral("none")), nullptr);

    m_area->setTitleIcon(QStringLiteral("a"), QStringLiteral("Recording.png"));
    QCOMPARE(a->titleBar()->iconPath(), QStringLiteral("Resources/Style/Icones/Recording.png"));
    m_area->setTitleIcon(QStringLiteral("a"), QString());
    QVERIFY(a->titleBar()->iconPath().isEmpty());

    m_area->resizeSprite(QStringLiteral("a"), QSize(320, 240));
    QCOMPARE(a->content()->size(), QSize(320, 240));

    QSignalSpy resized(a, &GrowableWidget::hasBeenResized);
    QCOMPARE(m_area->removePanel(a), a);
    QCOMPARE(a->parentWidget(), nullptr);
    // Its connections are cut: the area no longer follows it.
    a->resizeContentTo(QSize(700, 500));
    QCOMPARE(m_area->minimumSize(), b->size());
    QCOMPARE(m_area->removePanel(a), nullptr);
    delete a;

    m_area->clear();
    QVERIFY(m_area->panels().isEmpty());
    QCOMPARE(b->parentWidget(), nullptr);
    delete b;
}

void TestPlacenta::dropFiles()
{
    QSignalSpy files(m_area, &Placenta::onDropFile);
    QSignalSpy items(m_area, &Placenta::onDropItem);
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QStringLiteral("/data/take one.avi")),
                   QUrl(QStringLiteral("http://example.invalid/stream.mp4")),
                   QUrl::fromLocalFile(QStringLiteral("/data/eye.MKV"))});
    drop(m_area, data);
    QCOMPARE(files.count(), 2); // in URL order; a URL that is no local file is skipped
    QCOMPARE(files[0].at(0).toString(), QStringLiteral("/data/take one.avi"));
    QCOMPARE(files[0].at(1).toString(), QStringLiteral("avi"));
    QCOMPARE(files[1].at(0).toString(), QStringLiteral("/data/eye.MKV"));
    QCOMPARE(files[1].at(1).toString(), QStringLiteral("MKV"));
    QCOMPARE(items.count(), 0);
    QVERIFY(!m_area->isDropHighlighted());
    delete data;
}

void TestPlacenta::dropItems()
{
    QSignalSpy items(m_area, &Placenta::onDropItem);
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("FrontCamera")));
    model.appendRow(new QStandardItem(QString()));
    model.appendRow(new QStandardItem(QStringLiteral("take.avi")));
    QMimeData *data = model.mimeData({model.index(0, 0), model.index(1, 0), model.index(2, 0)});
    QVERIFY(data->hasFormat(QStringLiteral("application/x-qabstractitemmodeldatalist")));
    drop(m_area, data);
    QCOMPARE(items.count(), 3);
    QCOMPARE(items[0].at(0).toString(), QStringLiteral("FrontCamera"));
    QCOMPARE(items[0].at(1).toInt(), 0);
    QCOMPARE(items[1].at(0).toString(), QString()); // an empty name still comes through
    QCOMPARE(items[1].at(1).toInt(), 1);
    QCOMPARE(items[2].at(1).toInt(), 2);
    delete data;
}

void TestPlacenta::dropOtherOrDamagedData()
{
    QSignalSpy files(m_area, &Placenta::onDropFile);
    QSignalSpy items(m_area, &Placenta::onDropItem);
    auto *text = new QMimeData;
    text->setText(QStringLiteral("just words"));
    drop(m_area, text);
    QCOMPARE(files.count() + items.count(), 0);
    delete text;

    // One whole record followed by a cut one and by garbage: the whole one only.
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        QMap<int, QVariant> roles;
        roles.insert(Qt::DisplayRole, QStringLiteral("whole"));
        stream << 4 << 0 << roles;
        stream << 5 << 0;
    }
    bytes.append("\xff\xff\xff\xff garbage", 12);
    auto *damaged = new QMimeData;
    damaged->setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), bytes);
    drop(m_area, damaged);
    QCOMPARE(items.count(), 1);
    QCOMPARE(items[0].at(0).toString(), QStringLiteral("whole"));
    QCOMPARE(items[0].at(1).toInt(), 4);
    delete damaged;

    auto *empty = new QMimeData;
    empty->setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), QByteArray());
    drop(m_area, empty);
    QCOMPARE(items.count(), 1);
    delete empty;
}

void TestPlacenta::dragHighlight()
{
    QMimeData data;
    data.setText(QStringLiteral("x"));
    const QImage plain = m_area->grab().toImage();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_area, &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(m_area->isDropHighlighted());
    const QImage highlighted = m_area->grab().toImage();
    QVERIFY(highlighted != plain);
    QDragLeaveEvent leave;
    QApplication::sendEvent(m_area, &leave);
    QVERIFY(!m_area->isDropHighlighted());
    QCOMPARE(m_area->grab().toImage(), plain);
}

QTEST_MAIN(TestPlacenta)
#include "tst_placenta.moc"
