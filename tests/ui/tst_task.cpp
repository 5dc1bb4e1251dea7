// Protects the task-bar button: a click toggles its panel between minimised
// and restored, swipes restore or minimise it, a small drag does neither, a
// drag asks to move the button, and a right press asks for the context menu.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/growablewidget.h"
#include "ui/task.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class TestTask : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void clickToggles();
    void gestures_data();
    void gestures();
    void dragAsksToMove();
    void contextMenu();

private:
    QWidget *m_window = nullptr;
    GrowableWidget *m_panel = nullptr;
    Task *m_task = nullptr;
};

// Each test gets a new window holding the panel "cam" at (10,10) and its task button at (300,500),
// 120x30.
void TestTask::init()
{
    m_window = new QWidget;
    m_window->resize(800, 600);
    m_panel = new GrowableWidget(QStringLiteral("cam"), m_window);
    m_panel->move(10, 10);
    m_task = new Task(m_panel, m_window);
    m_task->setGeometry(300, 500, 120, 30);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestTask::cleanup()
{
    // The panel and the task button are children of the window and are deleted with it.
    delete m_window;
    m_window = nullptr;
}

void TestTask::clickToggles()
{
    QCOMPARE(m_task->name(), QStringLiteral("cam"));
    QTest::mouseClick(m_task, Qt::LeftButton, Qt::NoModifier, QPoint(40, 15));
    QVERIFY(m_panel->minimized());
    QVERIFY(m_task->property("panelMinimized").toBool());
    QTest::mouseClick(m_task, Qt::LeftButton, Qt::NoModifier, QPoint(40, 15));
    QVERIFY(!m_panel->minimized());
    // Restoring brings the panel back to 480x410.
    QCOMPARE(m_panel->size(), QSize(480, 410));
    QVERIFY(!m_task->property("panelMinimized").toBool());
}

void TestTask::gestures_data()
{
    QTest::addColumn<bool>("startMinimized");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("endMinimized");
    // A swipe restores a panel only when it starts minimised, and minimises it only when it starts
    // shown. Otherwise the state is unchanged.
    QTest::newRow("swipe up 30 restores") << true << QPoint(0, -30) << false;
    QTest::newRow("swipe up on a shown panel") << false << QPoint(0, -30) << false;
    QTest::newRow("swipe down 20 minimises") << false << QPoint(0, 20) << true;
    QTest::newRow("swipe down on a minimised panel") << true << QPoint(0, 20) << true;
    // A plain click would minimise the shown panel, so staying shown proves that a move of (3,4)
    // cancels the click without counting as a swipe.
    QTest::newRow("a few pixels: no click, no swipe") << false << QPoint(3, 4) << false;
    // Moving 10 px up is not enough to restore the panel, while 30 px up (in the first row) is.
    QTest::newRow("a few pixels up: no swipe") << true << QPoint(-2, -10) << true;
    // A sideways move of 60 px is neither a swipe nor a click.
    QTest::newRow("sideways") << false << QPoint(60, 0) << false;
}

void TestTask::gestures()
{
    QFETCH(bool, startMinimized);
    QFETCH(QPoint, delta);
    QFETCH(bool, endMinimized);
    if (startMinimized)
        m_panel->minimize();
    const QPoint press = m_task->mapTo(m_window, QPoint(40, 15));
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, press);
    QVERIFY(m_task->isPressed());
    QTest::mouseMove(m_window, press + delta);
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, press + delta);
    QVERIFY(!m_task->isPressed());
    QCOMPARE(m_panel->minimized(), endMinimized);
}

void TestTask::dragAsksToMove()
{
    QSignalSpy moves(m_task, &DraggableWidget::wannaMove);
    const QPoint press = m_task->mapTo(m_window, QPoint(40, 15));
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(m_window, press + QPoint(25, -5));
    QCOMPARE(moves.count(), 1);
    // The request is the button's top-left plus the move: (300,500) + (25,-5) = (325,495).
    QCOMPARE(moves.last().at(0).toPoint(), QPoint(325, 495));
    QCOMPARE(m_task->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, press + QPoint(25, -5));
    // The release asks for the position the button has now.
    QCOMPARE(moves.count(), 2);
    QCOMPARE(moves.last().at(0).toPoint(), m_task->pos());
    QCOMPARE(m_task->cursor().shape(), Qt::PointingHandCursor);
}

void TestTask::contextMenu()
{
    QSignalSpy menu(m_task, &Task::wannaOpenContextMenu);
    QTest::mousePress(m_task, Qt::RightButton, Qt::NoModifier, QPoint(10, 12));
    QTest::mouseRelease(m_task, Qt::RightButton, Qt::NoModifier, QPoint(10, 12));
    QCOMPARE(menu.count(), 1);
    // The menu is asked for at the global position of the press point, and a right press must not
    // toggle the panel.
    QCOMPARE(menu.last().at(0).toPoint(), m_task->mapToGlobal(QPoint(10, 12)));
    QVERIFY(!m_panel->minimized());
}

QTEST_MAIN(TestTask)
#include "tst_task.moc"
