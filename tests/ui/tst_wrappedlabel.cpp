// Protects the columns of controls that hold a wrapped line (the calibration
// panel's accuracy, the network API's status): in a page taller than its
// scroll area, the boxes above the line keep their least height and the line
// shows all its text, instead of the column squeezing the boxes' rows.
#include "ui/wrappedlabel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

class TestWrappedLabel : public QObject
{
    Q_OBJECT

private slots:
    void tallPageScrolls();
};

void TestWrappedLabel::tallPageScrolls()
{
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    auto *box = new QGroupBox(QStringLiteral("Values"));
    auto *grid = new QGridLayout(box);
    for (int row = 0; row < 6; ++row) {
        grid->addWidget(new QLabel(QStringLiteral("Name %1:").arg(row)), row, 0);
        grid->addWidget(new QLabel(QStringLiteral("[%1 %1; %1]").arg(row * 111)), row, 1);
    }
    auto *line = new WrappedLabel;
    line->setText(QStringLiteral("Accuracy 0.24% of width (3.1 px, 0.21 deg) median, 0.36% largest, precision "
                                 "0.4 px RMS, 8/8 targets within 1%, Automatic (2-D): 2-D third order"));
    column->addWidget(box);
    column->addWidget(line);
    column->addStretch(1);
    // As in the menu: the page is one of the tabs in the scroll area.
    auto *tabs = new QTabWidget;
    tabs->addTab(page, QStringLiteral("Page"));
    scroll.setWidget(tabs);
    scroll.resize(220, 120); // far less than the page needs
    scroll.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    QTRY_VERIFY(line->height() >= line->heightForWidth(line->width()));

    QVERIFY2(box->height() >= box->minimumSizeHint().height(),
             qPrintable(QStringLiteral("%1 < %2").arg(box->height()).arg(box->minimumSizeHint().height())));
    QVERIFY(line->heightForWidth(line->width()) > line->fontMetrics().height()); // it does wrap
    QVERIFY(scroll.verticalScrollBar()->maximum() > 0);                          // and the page scrolls
}

QTEST_MAIN(TestWrappedLabel)
#include "tst_wrappedlabel.moc"
