// Protects the floating panel as a user drives it with the mouse: moving by
// the title bar, resizing by edges and corners with the area's borders and the
// minimum size as limits, the edge cursors, the title-bar buttons (minimise,
// maximise then restore, close), the context-menu request, fitting a content
// size, and a panel never left outside an area that shrank.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/button.h"
#include "ui/growablewidget.h"
#include "ui/insidegrowable.h"
#include "ui/titlebar.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Every test starts from an area of this fixed size. The border limits in the move and resize rows
// come from it: for the 480 x 410 panel the bottom-right stop is (1000 - 480, 700 - 410) = (520,
// 290).
const QSize kArea(1000, 700);
// The size a freshly built panel takes, as construction checks. The move, edge-cursor and minimise
// tests take it as the size before any drag.
const QSize kPanel(480, 410);

// Drags with the left button from `from` to `to`, both in area coordinates,
// through two intermediate moves as a hand would.
void drag(QWidget *area, QPoint from, QPoint to)
{
    // The press goes to the area, not to the panel. With QTEST_QPA_MOUSE_HANDLING defined, the
    // event passes through the window system and reaches whichever child lies under the point, so
    // the panel sees it at its own mapped position.
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
    // QPoint division rounds, so a (50, 40) delta passes through the offsets (17, 13) and (33, 27)
    // before reaching `to`.
    QTest::mouseMove(area, from + (to - from) / 3);
    QTest::mouseMove(area, from + (to - from) * 2 / 3);
    QTest::mouseMove(area, to);
    // Releasing at `to` ends the gesture. Move and resize rows then check that isMoving or
    // isResizing is false again.
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace

// QtTest runs init before each slot and cleanup after it, so every row and test gets a new area
// with a new panel at (100, 100).
class TestGrowableWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void construction();
    void move_data();
    void move();
    void resize_data();
    void resize();
    void edgeCursors_data();
    void edgeCursors();
    void maximizeThenRestore();
    void minimizeAndRestore();
    void doubleClickOnTitleMaximizes();
    void closeAndContextMenu();
    void resizeContentTo();
    void keepInsideAfterAreaShrank();
    void restoreAfterAreaShrank();
    void secondCentralWidgetRefused();
    void buttonStatesAndIcons();

private:
    // Owns the panel through the parent chain; the panel is never deleted on its own.
    QWidget *m_area = nullptr;
    GrowableWidget *m_panel = nullptr;
};

void TestGrowableWidget::init()
{
    // A top-level widget with no parent. Its fixed size sets the borders that moves, resizes,
    // maximising and keepInside work against.
    m_area = new QWidget;
    m_area->setFixedSize(kArea);
    // Created as a child of the area, so the area's deletion in cleanup frees it too.
    m_panel = new GrowableWidget(QStringLiteral("cam"), m_area);
    m_panel->setCentralWidget(new QLabel(QStringLiteral("content")));
    m_panel->move(100, 100);
    m_area->show();
    // Waits until the window is mapped, so that the mouse events and cursor checks that follow
    // reach real on-screen widgets.
    QVERIFY(QTest::qWaitForWindowExposed(m_area));
}

void TestGrowableWidget::cleanup()
{
    // Deleting the area destroys the panel as its child. That is why m_panel is only cleared here
    // and not deleted.
    delete m_area;
    m_area = nullptr;
    m_panel = nullptr;
}

void TestGrowableWidget::construction()
{
    QCOMPARE(m_panel->size(), kPanel);
    QCOMPARE(m_panel->normalSize(), kPanel);
    // The 160 x 140 minimum is the limit the "shrinks to" rows in resize_data expect.
    QCOMPARE(m_panel->minimumPanelSize(), QSize(160, 140));
    QCOMPARE(m_panel->name(), QStringLiteral("cam"));
    QCOMPARE(m_panel->titleBar()->name(), QStringLiteral("cam"));
    QCOMPARE(m_panel->titleBar()->height(), m_panel->titleBar()->sizeHint().height());
    QVERIFY(!m_panel->maximized());
    QVERIFY(!m_panel->minimized());
    QCOMPARE(m_panel->titleBar()->maximizeButton()->currentState(), int(TitleBar::MAXIMIZE));
    // Tracking on the panel and on its central widget lets moves with no button pressed arrive,
    // and edgeCursors relies on those hover moves.
    QVERIFY(m_panel->hasMouseTracking());
    QVERIFY(m_panel->content()->centralWidget()->hasMouseTracking());
}

void TestGrowableWidget::move_data()
{
    QTest::addColumn<QPoint>("delta");
    // The panel's position after the drag. Every row starts from (100, 100), so an unclamped
    // result is simply start plus delta.
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("within the area") << QPoint(50, 40) << QPoint(150, 140);
    QTest::newRow("past the top-left corner stops there") << QPoint(-500, -500) << QPoint(0, 0);
    // Clamped on both axes to (520, 290), so the whole panel stays in the area.
    QTest::newRow("past the bottom-right corner stops there")
        << QPoint(2000, 2000) << QPoint(kArea.width() - kPanel.width(), kArea.height() - kPanel.height());
    // Only x clamps, at 520; y moves freely from 100 to 130.
    QTest::newRow("along the right border") << QPoint(2000, 30) << QPoint(kArea.width() - kPanel.width(), 130);
}

void TestGrowableWidget::move()
{
    QFETCH(QPoint, delta);
    QFETCH(QPoint, expected);
    // Proves that a move never reports a resize.
    QSignalSpy resized(m_panel, &GrowableWidget::hasBeenResized);
    // Grabbed by the title, away from the edges.
    const QPoint grab = m_panel->pos() + QPoint(120, 14);
    drag(m_area, grab, grab + delta);
    QCOMPARE(m_panel->pos(), expected);
    QCOMPARE(m_panel->size(), kPanel);
    QCOMPARE(resized.count(), 0);
    QVERIFY(!m_panel->isMoving());
}

void TestGrowableWidget::resize_data()
{
    QTest::addColumn<QPoint>("start");  // panel position before the drag
    QTest::addColumn<QSize>("size");    // panel size before the drag
    QTest::addColumn<QPoint>("handle"); // where it is grabbed, panel coordinates
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");
    // All rows start at (100, 100). Handles at 3 or 477 (or 407 on y) lie 3 px inside an edge of
    // the 480 x 410 panel.
    const QPoint at(100, 100);
    // Grabbing the right edge and moving 100 px keeps the position and widens 480 to 580.
    QTest::newRow("right edge wider") << at << kPanel << QPoint(477, 200) << QPoint(100, 0)
                                      << QRect(100, 100, 580, 410);
    QTest::newRow("bottom edge taller") << at << kPanel << QPoint(200, 407) << QPoint(0, 60)
                                        << QRect(100, 100, 480, 470);
    // The left edge moves the position by -50 and grows the width by 50, so the right side stays
    // at x 580.
    QTest::newRow("left edge wider") << at << kPanel << QPoint(3, 200) << QPoint(-50, 0) << QRect(50, 100, 530, 410);
    QTest::newRow("top edge taller") << at << kPanel << QPoint(200, 3) << QPoint(0, -40) << QRect(100, 60, 480, 450);
    QTest::newRow("bottom-right corner") << at << kPanel << QPoint(477, 407) << QPoint(30, 20)
                                         << QRect(100, 100, 510, 430);
    QTest::newRow("top-left corner") << at << kPanel << QPoint(3, 3) << QPoint(-20, -30) << QRect(80, 70, 500, 440);
    // 480 - 600 would be negative, so the width stops at the minimum of 160 and the left side
    // stays put.
    QTest::newRow("right edge shrinks to 160")
        << at << kPanel << QPoint(477, 200) << QPoint(-600, 0) << QRect(100, 100, 160, 410);
    QTest::newRow("bottom edge shrinks to 140")
        << at << kPanel << QPoint(200, 407) << QPoint(0, -600) << QRect(100, 100, 480, 140);
    // The width stops at 160 and x becomes 100 + 480 - 160 = 420, so the right side stays at 580.
    QTest::newRow("left edge shrinks to 160, right side stays")
        << at << kPanel << QPoint(3, 200) << QPoint(600, 0) << QRect(420, 100, 160, 410);
    // Already at the minimum width, a left-edge drag to the right changes neither the position nor
    // the size, so no resize signal is checked for this row.
    QTest::newRow("left edge at the minimum width stays put")
        << at << QSize(160, 140) << QPoint(3, 70) << QPoint(30, 0) << QRect(100, 100, 160, 140);
    // The width stops where the panel meets the right border: 1000 - 100 = 900.
    QTest::newRow("growing stops at the right border")
        << at << kPanel << QPoint(477, 200) << QPoint(2000, 0) << QRect(100, 100, 900, 410);
    // x stops at 0, so the width grows only by the 100 px to its left: 480 + 100 = 580.
    QTest::newRow("growing stops at the left border")
        << at << kPanel << QPoint(3, 200) << QPoint(-2000, 0) << QRect(0, 100, 580, 410);
    // Both axes stop at the borders: 900 wide and 700 - 100 = 600 tall.
    QTest::newRow("corner stops at both borders")
        << at << kPanel << QPoint(477, 407) << QPoint(2000, 2000) << QRect(100, 100, 900, 600);
}

void TestGrowableWidget::resize()
{
    QFETCH(QPoint, start);
    QFETCH(QSize, size);
    QFETCH(QPoint, handle);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    // Sets the row's starting size before the drag, so the handle offsets are measured against
    // that size.
    m_panel->setFixedSize(size);
    m_panel->move(start);
    // Created after the setup, so it counts only the resizes caused by the drag.
    QSignalSpy resized(m_panel, &GrowableWidget::hasBeenResized);
    drag(m_area, start + handle, start + handle + delta);
    QCOMPARE(m_panel->geometry(), expected);
    QVERIFY(!m_panel->isResizing());
    // Checked only when the size changed. The last signal then carries the final size, and
    // normalSize follows it, so a later restore returns to the dragged size.
    if (expected.size() != size) {
        QVERIFY(resized.count() > 0);
        QCOMPARE(resized.last().at(0).toSize(), expected.size());
        QCOMPARE(m_panel->normalSize(), expected.size());
    }
}

void TestGrowableWidget::edgeCursors_data()
{
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("edges");
    QTest::addColumn<int>("shape");
    // Positions are in panel coordinates for the default 480 x 410 panel: 476 is 4 px inside the
    // right edge and 405 is 5 px above the bottom.
    QTest::newRow("right") << QPoint(476, 200) << int(GrowableWidget::RIGHT) << int(Qt::SizeHorCursor);
    QTest::newRow("left") << QPoint(2, 200) << int(GrowableWidget::LEFT) << int(Qt::SizeHorCursor);
    QTest::newRow("bottom") << QPoint(200, 405) << int(GrowableWidget::BOTTOM) << int(Qt::SizeVerCursor);
    // Corners combine two edge flags. Top-left uses the forward diagonal cursor and bottom-left
    // the backward one.
    QTest::newRow("top-left") << QPoint(3, 3) << int(GrowableWidget::TOP | GrowableWidget::LEFT)
                              << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-left") << QPoint(3, 405) << int(GrowableWidget::BOTTOM | GrowableWidget::LEFT)
                                 << int(Qt::SizeBDiagCursor);
    // A point away from every edge gives no flags and the plain arrow.
    QTest::newRow("inside") << QPoint(200, 200) << 0 << int(Qt::ArrowCursor);
}

void TestGrowableWidget::edgeCursors()
{
    QFETCH(QPoint, position);
    QFETCH(int, edges);
    QFETCH(int, shape);
    // A hover move with no button held, mapped into area coordinates by adding the panel's
    // position.
    QTest::mouseMove(m_area, m_panel->pos() + position);
    QCOMPARE(m_panel->edges(), edges);
    QCOMPARE(int(m_panel->cursor().shape()), shape);
}

void TestGrowableWidget::maximizeThenRestore()
{
    m_panel->setFixedSize(300, 200);
    // Recording 300 x 200 as the normal size makes the restore return here rather than to 480 x
    // 410.
    m_panel->rememberSize();
    m_panel->move(250, 150);
    // As the counts show, showChanged fires once for the maximise and once more for the restore.
    QSignalSpy shown(m_panel, &GrowableWidget::showChanged);
    Button *button = m_panel->titleBar()->maximizeButton();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(m_panel->maximized());
    QCOMPARE(m_panel->geometry(), QRect(QPoint(0, 0), kArea));
    QCOMPARE(button->currentState(), int(TitleBar::RESTORE));
    QCOMPARE(shown.count(), 1);
    // A maximised panel has no edges to resize.
    QTest::mouseMove(m_area, QPoint(2, 300));
    QCOMPARE(m_panel->edges(), 0);

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!m_panel->maximized());
    QCOMPARE(m_panel->geometry(), QRect(250, 150, 300, 200));
    QCOMPARE(button->currentState(), int(TitleBar::MAXIMIZE));
    QCOMPARE(shown.count(), 2);

    // From a menu, the title bar follows.
    m_panel->maximize(true);
    QCOMPARE(button->currentState(), int(TitleBar::RESTORE));
    m_panel->restore(true);
    QCOMPARE(button->currentState(), int(TitleBar::MAXIMIZE));
    // The restore brings back the remembered 300 x 200, not the default size.
    QCOMPARE(m_panel->size(), QSize(300, 200));
}

void TestGrowableWidget::minimizeAndRestore()
{
    QSignalSpy shown(m_panel, &GrowableWidget::showChanged);
    QTest::mouseClick(m_panel->titleBar()->minimizeButton(), Qt::LeftButton);
    QVERIFY(m_panel->minimized());
    // Minimising shrinks the panel to 0 x 0 but keeps normalSize, which is why the restore gets
    // both the size and the (100, 100) position back.
    QCOMPARE(m_panel->size(), QSize(0, 0));
    QCOMPARE(m_panel->normalSize(), kPanel);
    QCOMPARE(shown.count(), 1);
    m_panel->restore(true);
    QVERIFY(!m_panel->minimized());
    QVERIFY(m_panel->isVisible());
    QCOMPARE(m_panel->geometry(), QRect(QPoint(100, 100), kPanel));
}

void TestGrowableWidget::doubleClickOnTitleMaximizes()
{
    // The point is in title-bar coordinates. The first double click maximises, and the second
    // restores the default size.
    QTest::mouseDClick(m_panel->titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    QVERIFY(m_panel->maximized());
    QTest::mouseDClick(m_panel->titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    QVERIFY(!m_panel->maximized());
    QCOMPARE(m_panel->size(), kPanel);
}

void TestGrowableWidget::closeAndContextMenu()
{
    QSignalSpy removed(m_panel, &GrowableWidget::wannaBeRemoved);
    QSignalSpy menu(m_panel, &GrowableWidget::wannaOpenContextMenu);
    const QPoint inside = m_panel->pos() + QPoint(200, 200);
    // A right press and release inside the panel asks for the menu exactly once, at the global
    // position, and must not move the panel.
    QTest::mousePress(m_area, Qt::RightButton, Qt::NoModifier, inside);
    QTest::mouseRelease(m_area, Qt::RightButton, Qt::NoModifier, inside);
    QCOMPARE(menu.count(), 1);
    QCOMPARE(menu.first().at(0).toPoint(), m_area->mapToGlobal(inside));
    QCOMPARE(m_panel->pos(), QPoint(100, 100));
    // The close button only emits the removal request. The panel stays alive, since the drag below
    // uses it again.
    QTest::mouseClick(m_panel->titleBar()->closeButton(), Qt::LeftButton);
    QCOMPARE(removed.count(), 1);
    // Pressing a title-bar button and dragging does not move the panel.
    Button *close = m_panel->titleBar()->closeButton();
    // The centre of the close button is mapped into area coordinates, so the drag starts on the
    // button itself.
    const QPoint onClose = close->mapTo(m_area, close->rect().center());
    drag(m_area, onClose, onClose + QPoint(-100, 100));
    QCOMPARE(m_panel->pos(), QPoint(100, 100));
}

void TestGrowableWidget::resizeContentTo()
{
    // A 1920 x 1080 content does not fit a 1000 x 700 area: scaled down with its proportions.
    const QSize decorations = m_panel->size() - m_panel->content()->size();
    // 1920 x 1080 plus decorations exceeds 1000 x 700. The panel has to be scaled down within the
    // area, its ratio within 0.01 of the wanted one.
    m_panel->resizeContentTo(QSize(1920, 1080));
    const QSize wanted = QSize(1920, 1080) + decorations;
    QVERIFY(m_panel->width() <= kArea.width() && m_panel->height() <= kArea.height());
    QVERIFY(qAbs(double(m_panel->width()) / m_panel->height() - double(wanted.width()) / wanted.height()) < 0.01);
    QVERIFY(m_panel->x() >= 0 && m_panel->x() + m_panel->width() <= kArea.width());
    QCOMPARE(m_panel->normalSize(), m_panel->size());
    // A content that fits is taken exactly.
    m_panel->resizeContentTo(QSize(320, 240));
    QCOMPARE(m_panel->content()->size(), QSize(320, 240));
}

void TestGrowableWidget::keepInsideAfterAreaShrank()
{
    // At (500, 250) the 480 x 410 panel reaches (980, 660). After the area shrinks to 700 x 500,
    // keepInside must move it to (220, 90).
    m_panel->move(500, 250);
    m_area->setFixedSize(700, 500);
    m_panel->keepInside();
    QCOMPARE(m_panel->pos(), QPoint(700 - 480, 500 - 410));
    // An area smaller than the panel keeps its title bar inside, at the corner.
    m_area->setFixedSize(300, 200);
    m_panel->keepInside();
    QCOMPARE(m_panel->pos(), QPoint(0, 0));
    // A maximised panel takes the area's size.
    m_panel->maximize(true);
    m_area->setFixedSize(640, 480);
    m_panel->keepInside();
    QCOMPARE(m_panel->geometry(), QRect(0, 0, 640, 480));
}

void TestGrowableWidget::restoreAfterAreaShrank()
{
    m_panel->move(500, 280);
    m_panel->maximize(true);
    // The area shrinks while the panel is maximised. The restore must not bring the panel back at
    // (500, 280) full size: it comes back at (0, 0), cut down to 450 x 380.
    m_area->setFixedSize(450, 380);
    m_panel->keepInside();
    m_panel->restore(true);
    // Back inside, title bar reachable, at most the area's size.
    QCOMPARE(m_panel->geometry(), QRect(0, 0, 450, 380));

    // Same after a minimise: the panel comes back where it can be reached.
    m_area->setFixedSize(kArea);
    // Resets the area and the panel before the minimise scenario.
    m_panel->restore(true);
    m_panel->move(600, 280);
    m_panel->minimize();
    m_area->setFixedSize(500, 450);
    m_panel->keepInside();
    m_panel->restore(true);
    // Only containment is checked here, not an exact rectangle.
    QVERIFY(QRect(QPoint(0, 0), m_area->size()).contains(m_panel->geometry()));
}

void TestGrowableWidget::secondCentralWidgetRefused()
{
    QWidget *first = m_panel->content()->centralWidget();
    // QtTest fails the test if this debug message is not printed, and keeps it out of the output.
    QTest::ignoreMessage(QtDebugMsg, "Central widget already set");
    // The second label is given the panel as its parent. The first central widget must remain in
    // place.
    m_panel->setCentralWidget(new QLabel(QStringLiteral("second"), m_panel));
    QCOMPARE(m_panel->content()->centralWidget(), first);
}

void TestGrowableWidget::buttonStatesAndIcons()
{
    // Inside a window, as buttons are (enter and leave come from the mouse moving between widgets).
    QWidget window;
    window.resize(100, 100);
    // The window owns the heap-allocated button as its child, so it is freed when the window
    // leaves scope.
    Button &button = *new Button(&window);
    button.move(30, 30);
    // States are cycled in the order added (1, 2, 7), and a click after the last wraps back to the
    // first.
    button.addState(1, QStringLiteral("Maximize"), QStringLiteral("Resources/Style/Icones/Maximize.png"));
    button.addState(2, QStringLiteral("Restore"), QStringLiteral("Resources/Style/Icones/Restore.png"));
    // The icon file does not exist, so this state is shown by its text instead.
    button.addState(7, QStringLiteral("Missing"), QStringLiteral("Resources/Style/Icones/NoSuchIcon.png"));
    button.resize(40, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(&button, &Button::actionClicked);
    // The first state added is current at the start, with its tooltip and plain icon.
    QCOMPARE(button.toolTip(), QStringLiteral("Maximize"));
    QVERIFY(button.iconFile().endsWith(QStringLiteral("Icones/Maximize.png")));

    // Hovered and pressed variants (the mouse comes from the window around it).
    QTest::mouseMove(&window, QPoint(5, 5));
    // Entering the button from the surrounding window gives the enter event that switches to the
    // "_over" icon.
    QTest::mouseMove(&button, QPoint(20, 20));
    QVERIFY(button.iconFile().endsWith(QStringLiteral("Maximize_over.png")));
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(button.iconFile().endsWith(QStringLiteral("Maximize_pressed.png")));
    // The release emits the state that was current (1) and then advances to 2. The mouse is still
    // over the button, so the new state shows its hover icon.
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.last().at(0).toInt(), 1);
    QCOMPARE(button.currentState(), 2);
    QCOMPARE(button.toolTip(), QStringLiteral("Restore"));
    QVERIFY(button.iconFile().endsWith(QStringLiteral("Restore_over.png")));

    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(clicked.last().at(0).toInt(), 2);
    // Without its icon file the button shows its text.
    QCOMPARE(button.currentState(), 7);
    QCOMPARE(button.text(), QStringLiteral("Missing"));
    // Clicking state 7 emits 7 and wraps to state 1. That state has an icon, so the text is
    // cleared.
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(clicked.last().at(0).toInt(), 7);
    QCOMPARE(button.currentState(), 1); // after the last comes the first
    QVERIFY(button.text().isEmpty());
    // Leaving shows the plain icon again.
    QTest::mouseMove(&window, QPoint(5, 5));
    QVERIFY(button.iconFile().endsWith(QStringLiteral("Icones/Maximize.png")));
}

QTEST_MAIN(TestGrowableWidget)
#include "tst_growablewidget.moc"
