// Protects the docked menus: collapsing and expanding through the toggle (the
// size asked of the window, the name shown or hidden), dragging the inner edge
// of each side with its minimum, and the size taken from a list content.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/button.h"
#include "ui/shrinkablewidget.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A window holding the menu, granting whatever it asks (as the main window
// does within its limits).
struct Host
{
    // The host window is 1000x800. Left and right menus get a fixed height of 600 and bars a fixed
    // width of 800, so only one dimension changes when the menu resizes. The handler below grants
    // every wannaResize request at once through applySize.
    explicit Host(int side)
    {
        window.resize(1000, 800);
        menu = new ShrinkableWidget(QStringLiteral("Medias explorer"), side, &window);
        menu->setCentralWidget(new QLabel(QStringLiteral("content")));
        // sideMenu picks which dimension is fixed. The edgeDrag rows carry 600 or 800 in the fixed
        // dimension, but only the free one is compared.
        const bool sideMenu = side == ShrinkableWidget::LEFT || side == ShrinkableWidget::RIGHT;
        if (sideMenu)
            menu->setFixedHeight(600);
        else
            menu->setFixedWidth(800);
        // A right menu starts at x=600, so with its default width of 350 its outer edge is at 950,
        // where the handler keeps it. A bottom bar starts at y=500 and is moved to 750 minus its
        // height at its first request.
        menu->move(side == ShrinkableWidget::RIGHT ? 600 : 0, side == ShrinkableWidget::BOTTOM ? 500 : 0);
        // The handler runs in the menu's context, so the connection ends when the menu is
        // destroyed. It captures this, so the Host must stay where it is while the menu lives.
        QObject::connect(menu, &ShrinkableWidget::wannaResize, menu, [this, sideMenu](QSize size) {
            // The size is applied before the menu is re-anchored, because the move uses the new
            // width or height. For example, a right menu collapsing to 20 wide ends at x = 950 -
            // 20 = 930.
            menu->applySize(size);
            // A right or bottom menu keeps its outer edge where it is.
            if (menu->side() == ShrinkableWidget::RIGHT)
                menu->move(950 - menu->width(), 0);
            if (menu->side() == ShrinkableWidget::BOTTOM)
                menu->move(0, 750 - menu->height());
            Q_UNUSED(sideMenu);
        });
        window.show();
    }
    // The window is the menu's parent and deletes it with the Host.
    QWidget window;
    ShrinkableWidget *menu;
};

} // namespace

class TestShrinkableWidget : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void collapseAndExpand();
    void edgeDrag_data();
    void edgeDrag();
    void collapsedEdgeDoesNothing();
    void listContentSize();
    void secondCentralWidgetRefused();
};

// No Host is used, so these are the sizes the widget gives itself before anyone answers its
// requests.
void TestShrinkableWidget::construction()
{
    ShrinkableWidget left(QStringLiteral("System"), ShrinkableWidget::LEFT);
    QCOMPARE(left.width(), 350);
    QCOMPARE(left.expandedSize(), QSize(350, 150));
    QCOMPARE(left.minimumMenuSize(), QSize(50, 50));
    // The button shows the action the next click performs. An expanded menu offers SET_HIDDEN with
    // "Hide", and that same state is what btnPressed carries when it is clicked.
    QCOMPARE(left.toggle()->button()->currentState(), int(Toggle::SET_HIDDEN));
    QCOMPARE(left.toggle()->button()->toolTip(), QStringLiteral("Hide"));
    QCOMPARE(left.toggle()->button()->size(), QSize(15, 15));
    ShrinkableWidget bar(QStringLiteral("Windows bar"), ShrinkableWidget::BOTTOM);
    // A bottom bar's default height of 150 equals the height of the expanded size checked above.
    QCOMPARE(bar.height(), 150);
}

void TestShrinkableWidget::collapseAndExpand()
{
    Host host(ShrinkableWidget::RIGHT);
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    ShrinkableWidget *menu = host.menu;
    // The spies are created after the window is exposed, so only the toggle's own requests and
    // presses are counted.
    QSignalSpy asked(menu, &ShrinkableWidget::wannaResize);
    QSignalSpy toggled(menu->toggle(), &Toggle::btnPressed);

    // Collapsing asks for 20x20. The host grants it and moves the right menu to x=930, so the
    // click still lands on the button as it was before moving.
    QTest::mouseClick(menu->toggle()->button(), Qt::LeftButton);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.last().at(0).toInt(), int(Toggle::SET_HIDDEN));
    QVERIFY(menu->isCollapsed());
    QCOMPARE(asked.last().at(0).toSize(), QSize(20, 20));
    QCOMPARE(menu->width(), 20);
    QVERIFY(!menu->centralWidget()->isVisible());
    QVERIFY(!menu->toggle()->label()->isVisible()); // a side menu hides its name
    QCOMPARE(menu->toggle()->button()->toolTip(), QStringLiteral("Show"));

    QTest::mouseClick(menu->toggle()->button(), Qt::LeftButton);
    QCOMPARE(toggled.last().at(0).toInt(), int(Toggle::SET_VISIBLE));
    QVERIFY(!menu->isCollapsed());
    // Expanding asks for the width the menu had before collapsing (350 here), not for its
    // collapsed width of 20.
    QCOMPARE(asked.last().at(0).toSize().width(), 350); // the width it had before collapsing
    QCOMPARE(menu->width(), 350);
    QVERIFY(menu->centralWidget()->isVisible());
    QVERIFY(menu->toggle()->label()->isVisible());
    QCOMPARE(menu->toggle()->button()->toolTip(), QStringLiteral("Hide"));

    // The bottom bar keeps its name while collapsed.
    Host bar(ShrinkableWidget::BOTTOM);
    // Calling collapse and expand directly goes through the same request and the host's handler as
    // a click does.
    bar.menu->collapse();
    QCOMPARE(bar.menu->height(), 20);
    QVERIFY(bar.menu->toggle()->label()->isVisible());
    bar.menu->expand();
    QCOMPARE(bar.menu->height(), 150);
}

// Every row starts from the default size (350 wide or 150 high) and moves the inner edge by delta.
// The expected size is the start plus or minus the move, clamped at the 50 minimum.
void TestShrinkableWidget::edgeDrag_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QSize>("lastRequest");
    // 350 + 60 = 410.
    QTest::newRow("left menu wider") << int(ShrinkableWidget::LEFT) << QPoint(60, 0) << QSize(410, 600);
    // 350 - 330 = 20, which is raised to the 50 minimum.
    QTest::newRow("left menu down to 50") << int(ShrinkableWidget::LEFT) << QPoint(-330, 0) << QSize(50, 600);
    // A drag far past the menu's outer edge would give a negative width, and it also stops at 50.
    QTest::newRow("left menu past zero") << int(ShrinkableWidget::LEFT) << QPoint(-900, 0) << QSize(50, 600);
    // The inner edge of a right menu is its left side, so moving it left by 40 widens it to 350 +
    // 40 = 390.
    QTest::newRow("right menu wider") << int(ShrinkableWidget::RIGHT) << QPoint(-40, 0) << QSize(390, 600);
    // 350 - 320 = 30 for a right menu, clamped to 50.
    QTest::newRow("right menu down to 50") << int(ShrinkableWidget::RIGHT) << QPoint(320, 0) << QSize(50, 600);
    // The inner edge of a bottom bar is its top, so moving it up by 30 gives 150 + 30 = 180. The
    // 125 px move in the next row gives 25, clamped to 50.
    QTest::newRow("bottom bar taller") << int(ShrinkableWidget::BOTTOM) << QPoint(0, -30) << QSize(800, 180);
    QTest::newRow("bottom bar down to 50") << int(ShrinkableWidget::BOTTOM) << QPoint(0, 125) << QSize(800, 50);
    // The inner edge of a top menu is its bottom, so moving it down by 25 gives 150 + 25 = 175.
    QTest::newRow("top menu taller") << int(ShrinkableWidget::TOP) << QPoint(0, 25) << QSize(800, 175);
}

void TestShrinkableWidget::edgeDrag()
{
    QFETCH(int, side);
    QFETCH(QPoint, delta);
    QFETCH(QSize, lastRequest);
    Host host(side);
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    ShrinkableWidget *menu = host.menu;
    QSignalSpy asked(menu, &ShrinkableWidget::wannaResize);

    QPoint edge;
    switch (side) {
    // The press is 4 px inside the inner edge of a left or top menu, whose edge is at its width or
    // height. For a right or bottom menu it is 3 px in from local 0, where that inner edge lies.
    case ShrinkableWidget::LEFT: edge = QPoint(menu->width() - 4, 300); break;
    case ShrinkableWidget::RIGHT: edge = QPoint(3, 300); break;
    case ShrinkableWidget::BOTTOM: edge = QPoint(400, 3); break;
    default: edge = QPoint(400, menu->height() - 4); break;
    }
    // Events go to the window at the mapped point, so they reach the menu by hit-testing, as real
    // pointer input would.
    const QPoint press = menu->mapTo(&host.window, edge);
    QTest::mouseMove(&host.window, press);
    QVERIFY(menu->isEdgeHovered());
    const bool sideMenu = side == ShrinkableWidget::LEFT || side == ShrinkableWidget::RIGHT;
    QCOMPARE(menu->cursor().shape(), sideMenu ? Qt::SplitHCursor : Qt::SplitVCursor);
    QTest::mousePress(&host.window, Qt::LeftButton, Qt::NoModifier, press);
    QVERIFY(menu->isDragging());
    // The host re-anchors right and bottom menus between the two moves. The expected sizes
    // therefore hold only if the drag is measured from the press point in the window, not from the
    // menu's own moving coordinates.
    QTest::mouseMove(&host.window, press + delta / 2);
    QTest::mouseMove(&host.window, press + delta);
    QTest::mouseRelease(&host.window, Qt::LeftButton, Qt::NoModifier, press + delta);
    QVERIFY(!menu->isDragging());
    // At least two requests must come out of the drag, but only the last one is compared, so the
    // sizes in between are not constrained.
    QVERIFY(asked.count() >= 2);
    const QSize last = asked.last().at(0).toSize();
    if (sideMenu)
        QCOMPARE(last.width(), lastRequest.width());
    else
        QCOMPARE(last.height(), lastRequest.height());

    // Away from the edge the cursor is the arrow again.
    const QPoint inside = menu->mapTo(&host.window, menu->rect().center());
    // The centre of the menu is far from both edges, so the hover state and the resize cursor must
    // both clear there.
    QTest::mouseMove(&host.window, inside);
    QVERIFY(!menu->isEdgeHovered());
    QCOMPARE(menu->cursor().shape(), Qt::ArrowCursor);
}

void TestShrinkableWidget::collapsedEdgeDoesNothing()
{
    Host host(ShrinkableWidget::LEFT);
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    host.menu->collapse();
    // The spy is created after the collapse, so its own 20x20 request is not counted and a count
    // of 0 concerns only the drag.
    QSignalSpy asked(host.menu, &ShrinkableWidget::wannaResize);
    // The press is 2 px inside the right side of the 20 px collapsed menu, close enough that an
    // expanded menu would treat it as on its edge.
    const QPoint edge = host.menu->mapTo(&host.window, QPoint(host.menu->width() - 2, 300));
    QTest::mousePress(&host.window, Qt::LeftButton, Qt::NoModifier, edge);
    QTest::mouseMove(&host.window, edge + QPoint(200, 0));
    QTest::mouseRelease(&host.window, Qt::LeftButton, Qt::NoModifier, edge + QPoint(200, 0));
    QVERIFY(!host.menu->isDragging());
    QCOMPARE(asked.count(), 0);
    // A hidden handle does not drag either.
    host.menu->expand();
    // The menu is expanded again, so only the hidden handle can be what stops the drag at the same
    // kind of point.
    host.menu->setHandleHidden(true);
    const QPoint expandedEdge = host.menu->mapTo(&host.window, QPoint(host.menu->width() - 2, 300));
    QTest::mousePress(&host.window, Qt::LeftButton, Qt::NoModifier, expandedEdge);
    QVERIFY(!host.menu->isDragging());
    QTest::mouseRelease(&host.window, Qt::LeftButton, Qt::NoModifier, expandedEdge);
}

// There is no Host here, so the menu must size itself from the list content as well as ask for
// that size.
void TestShrinkableWidget::listContentSize()
{
    ShrinkableWidget menu(QStringLiteral("System"), ShrinkableWidget::LEFT);
    auto *list = new QListWidget;
    list->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    // The list's size hints are read before the list is handed to the menu.
    const int width = list->sizeHint().width();
    const int rows = list->sizeHintForRow(0) * 3;
    QSignalSpy asked(&menu, &ShrinkableWidget::wannaResize);
    menu.setCentralWidget(list);
    // Width is the list width plus the toggle's width plus 5. Height is the toggle's height plus
    // three rows plus 50.
    const QSize expected(width + menu.toggle()->sizeHint().width() + 5, menu.toggle()->sizeHint().height() + rows + 50);
    QCOMPARE(menu.expandedSize(), expected);
    QCOMPARE(menu.width(), expected.width());
    // Setting the central widget gives exactly one size request.
    QCOMPARE(asked.count(), 1);
}

void TestShrinkableWidget::secondCentralWidgetRefused()
{
    ShrinkableWidget menu(QStringLiteral("System"), ShrinkableWidget::LEFT);
    auto *first = new QLabel(QStringLiteral("first"));
    menu.setCentralWidget(first);
    QTest::ignoreMessage(QtDebugMsg, "CentralWidget already set");
    // The refused label is parented to the menu, so it is freed with the menu even though it never
    // becomes the central widget.
    menu.setCentralWidget(new QLabel(QStringLiteral("second"), &menu));
    QCOMPARE(menu.centralWidget(), first);
}

QTEST_MAIN(TestShrinkableWidget)
#include "tst_shrinkablewidget.moc"
