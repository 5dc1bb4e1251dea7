// The explorer's lists: labels and disabled entries, renaming and the
// description, remembered sources that are gone, the address field, the
// network prompt, and the task bar's drag exchanging two panels.
#include "shellfixture.h"

#include "media/informationdevice.h"
#include "media/informationfile.h"
#include "media/managermedia.h"
#include "media/moviefile.h"
#include "ui/devicesexsubmenu.h"
#include "ui/filesexsubmenu.h"
#include "ui/growablewidget.h"
#include "ui/ipinput.h"
#include "ui/listobject.h"
#include "ui/listobjectwidget.h"
#include "ui/menuexplorer.h"
#include "ui/menutaskbar.h"
#include "ui/recentsources.h"
#include "ui/streamexsubmenu.h"
#include "ui/task.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

} // namespace

// QtTest runs init before each slot, so each test gets cleared settings and new services from the
// shared fixture. initTestCase builds the fixture only once.
class TestMenuExplorer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void itemLabels_data();
    void itemLabels();
    void disabledIcon();
    void rename_data();
    void rename();
    void infoShowsDescription();
    void staleRememberedSources();
    void ipInputParses_data();
    void ipInputParses();
    void networkPrompt();
    void taskDragExchangesPanels();

private:
    // Shared by every slot. It provides the settings, the movie path, a scratch folder and the
    // services handed to the explorer.
    ShellFixture m_fixture;
};

void TestMenuExplorer::initTestCase()
{
    // Runs once. A failure here stops the whole test case, because every later slot needs the
    // fixture.
    QVERIFY(m_fixture.setUp());
}

void TestMenuExplorer::init()
{
    // Clearing the settings first keeps stored configurations written by one test from changing
    // the labels expected in the next.
    m_fixture.clearSettings();
    m_fixture.newServices();
}

void TestMenuExplorer::itemLabels_data()
{
    QTest::addColumn<QString>("device");
    // The camera's colour answer: 1 for colour, 0 for grey, -1 for no answer.
    QTest::addColumn<int>("colour");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("label");
    QTest::newRow("rig camera in colour") << "FHD Camera" << 1 << ""
                                          << "FrontCamera";
    // The grey answer gives the rig label even though a surname is stored. The stored name only
    // shows when the camera gives no answer, as the next row shows.
    QTest::newRow("rig camera in grey") << "USB2.0 Camera" << 0 << "Mine"
                                        << "EyeCamera";
    QTest::newRow("rig camera, no answer, stored name") << "FHD Camera" << -1 << "Scene"
                                                        << "Scene";
    // No answer and no stored name: the device's own name is kept.
    QTest::newRow("rig camera, no answer") << "FHD Camera" << -1 << ""
                                           << "FHD Camera";
    QTest::newRow("other camera") << "Webcam" << 1 << ""
                                  << "Webcam";
}

void TestMenuExplorer::itemLabels()
{
    QFETCH(QString, device);
    QFETCH(int, colour);
    QFETCH(QString, stored);
    QFETCH(QString, label);
    // Built with two null arguments, with its fields then set by hand.
    auto information = QSharedPointer<InformationDevice>::create(nullptr, nullptr);
    information->name = device;
    information->colour = colour;
    information->identifier = QStringLiteral("/dev/video-test");
    // A configuration is stored only when the row has a surname. Its uniqueCode ties it to the
    // device's identifier.
    if (!stored.isEmpty()) {
        PublisherConfig config;
        config.uniqueCode = information->identifier;
        config.surname = stored;
        m_fixture.settings->storePublisherConfig(config);
    }
    // The item is never added to a list, so unique_ptr frees it.
    std::unique_ptr<ListObject> item(ListObject::forSource(information, m_fixture.settings.get()));
    QCOMPARE(item->text(), label);
    // Every row, whatever its label, gets the camera icon.
    QVERIFY(item->iconPath().endsWith(QStringLiteral("Resources/Style/Icones/Camera.png")));
}

void TestMenuExplorer::disabledIcon()
{
    auto movie = QSharedPointer<MovieFile>::create(m_fixture.moviePath());
    std::unique_ptr<ListObject> item(ListObject::forSource(QSharedPointer<InformationFile>::create(movie)));
    QCOMPARE(item->text(), QStringLiteral("clip"));
    QCOMPARE(item->iconPath(), QStringLiteral("Resources/Style/Icones/Video.png"));
    // Disabling swaps in the "Disabled" icon variant and a reddish grey foreground. Enabling again
    // brings back the normal icon and the light grey text.
    item->setEnabled(false);
    QCOMPARE(item->shownIconPath(), QStringLiteral("Resources/Style/Icones/VideoDisabled.png"));
    QCOMPARE(item->foreground().color(), QColor(120, 80, 80));
    item->setEnabled(true);
    QCOMPARE(item->shownIconPath(), QStringLiteral("Resources/Style/Icones/Video.png"));
    QCOMPARE(item->foreground().color(), QColor(220, 220, 220));
}

void TestMenuExplorer::rename_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");
    QTest::newRow("new name") << "Scene" << true << "Scene";
    // An accepted empty answer keeps the "clip" label and stores an empty surname, the same
    // outcome as cancelling.
    QTest::newRow("empty name") << "" << true << "clip";
    QTest::newRow("cancelled") << "Scene" << false << "clip";
}

void TestMenuExplorer::rename()
{
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, text);
    auto movie = QSharedPointer<MovieFile>::create(m_fixture.moviePath());
    auto information = QSharedPointer<InformationFile>::create(movie);
    PublisherConfig config; // a source with a stored configuration keeps the name
    config.uniqueCode = information->identifier;
    m_fixture.settings->storePublisherConfig(config);
    // The list needs the settings so that renaming can write the surname back.
    ListObjectWidget list;
    list.setSettings(m_fixture.settings.get());
    list.show();
    // QListWidget::addItem takes ownership, so unlike in itemLabels the item is not wrapped.
    auto *item = ListObject::forSource(information, m_fixture.settings.get());
    list.addItem(item);

    // The caller owns the returned menu, and unique_ptr frees it when the test ends.
    std::unique_ptr<QMenu> menu(list.contextMenuFor(item));
    QCOMPARE(menu->actions().size(), 2); // "Rename", "Info": no "Disconnect" for a movie
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Rename"));
    // The callback gets the dialog that the next action opens. It checks the title, the label and
    // the prefilled current name, then types the answer and accepts or rejects.
    answerNextDialog<QInputDialog>([answer, accepted](QInputDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Rename"));
        QCOMPARE(dialog->labelText(), QStringLiteral("New name :"));
        QCOMPARE(dialog->textValue(), QStringLiteral("clip"));
        dialog->setTextValue(answer);
        accepted ? dialog->accept() : dialog->reject();
    });
    // Triggering Rename runs the dialog to the end, so the label and the stored surname can be
    // checked right after.
    menu->actions().at(0)->trigger();
    QCOMPARE(item->text(), text);
    // The stored surname is empty whenever the label stays "clip", and is otherwise the new name.
    QCOMPARE(m_fixture.settings->findPublisherConfig(information->identifier)->surname,
             text == QLatin1String("clip") ? QString() : text);
}

void TestMenuExplorer::infoShowsDescription()
{
    auto movie = QSharedPointer<MovieFile>::create(m_fixture.moviePath());
    auto information = QSharedPointer<InformationFile>::create(movie);
    ListObjectWidget list;
    auto *item = ListObject::forSource(information);
    list.addItem(item);
    // The box is found as a child named InfoBox. It must show the description as rich text that
    // can be selected by mouse and by keyboard.
    list.showInfo(item);
    auto *box = list.findChild<QMessageBox *>(QStringLiteral("InfoBox"));
    QVERIFY(box);
    QCOMPARE(box->text(), information->description());
    QCOMPARE(box->textFormat(), Qt::RichText);
    QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    box->close();
}

void TestMenuExplorer::staleRememberedSources()
{
    // Earlier runs used a camera that is not plugged in and a movie since deleted.
    RecentSources::remember(RecentSources::DEVICES, QStringLiteral("Old camera"), QStringLiteral("/dev/video-gone"));
    const QString gone = m_fixture.folder() + QStringLiteral("/gone.avi");
    // The movie has to exist when it is remembered. It is deleted afterwards, so only the
    // remembered path is left.
    QVERIFY(fixture::writeMovie(gone, 3, 25.0));
    RecentSources::remember(RecentSources::VIDEOS, QStringLiteral("gone"), gone);
    RecentSources::remember(RecentSources::VIDEOS, QStringLiteral("clip"), m_fixture.moviePath());
    QVERIFY(QFile::remove(gone));

    MenuExplorer explorer(m_fixture.owned->services());
    explorer.show();
    ListObjectWidget *devices = explorer.devicesPage()->lastDevicesList();
    // The only device entry is the missing camera, shown disabled with a tooltip.
    QCOMPARE(devices->count(), 1);
    auto *camera = static_cast<ListObject *>(devices->item(0));
    QCOMPARE(camera->text(), QStringLiteral("Old camera"));
    QVERIFY(!camera->isEnabled());
    QVERIFY(!camera->toolTip().isEmpty());

    ListObjectWidget *videos = explorer.filesPage()->lastVideosList();
    QCOMPARE(videos->count(), 2); // newest first
    auto *movie = static_cast<ListObject *>(videos->item(0));
    auto *lost = static_cast<ListObject *>(videos->item(1));
    QCOMPARE(movie->text(), QStringLiteral("clip"));
    QVERIFY(movie->isEnabled());
    // A source that still exists gets a full description, with HTML line breaks in it.
    QVERIFY(movie->information()->description().contains(QStringLiteral("<br>")));
    QCOMPARE(lost->text(), QStringLiteral("gone"));
    QVERIFY(!lost->isEnabled());

    // Selecting a stale entry never opens it.
    QSignalSpy connectTo(&explorer, &MenuExplorer::wannaConnectTo);
    // Each stale item is made current in its own list. The connect button must stay disabled and
    // connectSelected must refuse.
    for (ListObject *stale : {camera, lost}) {
        stale->listWidget()->setCurrentItem(stale);
        QVERIFY(!explorer.connectButton()->isEnabled());
        QVERIFY(!explorer.connectSelected());
    }
    QCOMPARE(connectTo.count(), 0);
    // The existing movie enables the button and emits exactly one connection request.
    videos->setCurrentItem(movie);
    QVERIFY(explorer.connectButton()->isEnabled());
    QVERIFY(explorer.connectSelected());
    QCOMPARE(connectTo.count(), 1);
}

void TestMenuExplorer::ipInputParses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    // Only an address with a port is valid, IPv6 in brackets included. An invalid address gives an
    // empty string.
    QTest::newRow("host and port") << "192.168.4.1:3000" << true << "192.168.4.1:3000";
    QTest::newRow("IPv6") << "[fe80::1]:3001" << true << "[fe80::1]:3001";
    QTest::newRow("no port") << "10.0.0.5" << false << "";
    QTest::newRow("garbage") << "rig:abc" << false << "";
}

void TestMenuExplorer::ipInputParses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    IpInput input;
    // A start address is set first, to show that setAddress fills the line edit.
    IpAddress start;
    start.parse(QStringLiteral("127.0.0.1:3000"));
    input.setAddress(start);
    QCOMPARE(input.lineEdit()->text(), QStringLiteral("127.0.0.1:3000"));
    // The field is cleared first, so the address comes only from the typed text.
    input.lineEdit()->clear();
    QTest::keyClicks(input.lineEdit(), text);
    QCOMPARE(input.address().isValid(), valid);
    QCOMPARE(input.address().toString(), address);
}

void TestMenuExplorer::networkPrompt()
{
    // Ignore makes askToJoin return false and Yes makes it return true. A null parent is accepted.
    answerNextDialog<QMessageBox>([](QMessageBox *box) {
        QCOMPARE(box->text(), QStringLiteral("Network Morvane_1 has been found."));
        QCOMPARE(box->informativeText(), QStringLiteral("Do you want to connect to it?"));
        QVERIFY(box->button(QMessageBox::Yes));
        box->button(QMessageBox::Ignore)->click();
    });
    QVERIFY(!MenuExplorer::askToJoin(nullptr, QStringLiteral("Network Morvane_1 has been found."),
                                     QStringLiteral("Do you want to connect to it?")));
    answerNextDialog<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    QVERIFY(MenuExplorer::askToJoin(nullptr, QStringLiteral("Network Morvane_1 has been found."),
                                    QStringLiteral("Do you want to connect to it?")));
}

void TestMenuExplorer::taskDragExchangesPanels()
{
    MenuTaskbar bar;
    bar.resize(600, 90);
    bar.applySize(QSize(600, 90));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // The panels live on the stack. removeTask below finds a task by its panel.
    GrowableWidget first(QStringLiteral("first"));
    GrowableWidget second(QStringLiteral("second"));
    auto *a = new Task(&first);
    auto *b = new Task(&second);
    bar.addTask(a);
    bar.addTask(b);
    QCOMPARE(bar.tasks(), (QList<Task *>{a, b}));
    QSignalSpy swapped(&bar, &MenuTaskbar::itemSwapped);

    // Drag the first button right, past the middle of the second.
    QWidget *viewport = bar.view()->viewport();
    const QPointF centreA = a->graphicsProxyWidget()->sceneBoundingRect().center();
    const QPointF centreB = b->graphicsProxyWidget()->sceneBoundingRect().center();
    const QPoint from = bar.view()->mapFromScene(centreA);
    // The target is the right end of b's button, past its middle, in scene coordinates mapped into
    // the view.
    const QPoint to = bar.view()->mapFromScene(centreB + QPointF(b->width() / 2.0, 0));
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    // Six moves are built by hand, each carrying LeftButton as the held button state, so the drag
    // sees the button held throughout.
    for (int step = 1; step <= 6; ++step) {
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 6,
                         viewport->mapToGlobal(from + (to - from) * step / 6), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
    // One itemSwapped signal carries the dragged task first and the displaced one second, and the
    // order becomes b, a.
    QCOMPARE(swapped.count(), 1);
    QCOMPARE(swapped.first().at(0).value<QWidget *>(), static_cast<QWidget *>(a));
    QCOMPARE(swapped.first().at(1).value<QWidget *>(), static_cast<QWidget *>(b));
    QCOMPARE(bar.tasks(), (QList<Task *>{b, a}));
    // Back in the row: b first, a after it.
    QVERIFY(b->graphicsProxyWidget()->pos().x() < a->graphicsProxyWidget()->pos().x());
    // Removing by the panel drops task a and leaves only b.
    bar.removeTask(&first);
    QCOMPARE(bar.tasks(), QList<Task *>{b});
}

QTEST_MAIN(TestMenuExplorer)
#include "tst_menuexplorer.moc"
