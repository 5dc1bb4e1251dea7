// The gaze panel: sources offered by role, one role per source (choosing a
// new front camera gives the old one back to the eye list), the roles told
// in order and written into the sources, the gaze marker size, the stored
// camera codes, the calibrate button's two states, the graph and zone boxes
// and the value texts. Driven with real clicks and keys.
#include "app/gazecfgview.h"
#include "settings/settings.h"
#include "media/informationdevice.h"
#include "media/informationfile.h"
#include "media/moviefile.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a movie-file source. Its InformationFile wraps a null MovieFile. Its identifier,
// "/videos/" plus the name, is what the view later stores as a camera code, so front.avi becomes
// "/videos/front.avi".
Publisher movie(const QString &name, Information::Information_role role)
{
    auto information = QSharedPointer<InformationFile>::create(QSharedPointer<MovieFile>());
    information->role = role;
    information->identifier = "/videos/" + name;
    return {name, information, {}, {}};
}

// Builds a camera source whose width feeds the gaze marker size. Its identifier follows the same
// pattern under "/dev/v4l/by-id/".
Publisher camera(const QString &name, Information::Information_role role, int width)
{
    auto information = QSharedPointer<InformationDevice>::create(nullptr, nullptr);
    information->role = role;
    information->width = width;
    information->identifier = "/dev/v4l/by-id/" + name;
    return {name, information, {}, {}};
}

// Returns the texts in list order, so the blank entry at index 0 is included and checked by every
// comparison below.
QStringList itemsOf(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The user picks `name` in the combo box's list and presses Return.
void pick(QComboBox *combo, const QString &name)
{
    const int target = combo->findText(name);
    QVERIFY(target >= 0);
    // The popup must be showing before the key press reaches its list, and QTRY waits because it
    // may only appear once the event loop runs.
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    QTRY_VERIFY(list->isVisible());
    list->setCurrentIndex(combo->model()->index(target, 0));
    // Return commits the highlighted row as a user's choice would. Waiting for the list to close
    // ensures the choice is applied before the caller checks it.
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_VERIFY(!list->isVisible());
}

using Change = QPair<QString, int>;
// Turns each recorded onRoleChanged emission into a name and the role as an int. The expectations
// below compare NONE as 0, FRONT as 1 and EYE as 2.
QVector<Change> changesOf(const QSignalSpy &spy)
{
    QVector<Change> changes;
    for (const QList<QVariant> &args : spy)
        changes << Change(args.at(0).toString(), args.at(1).value<Information::Information_role>());
    return changes;
}

} // namespace

class TestGazeCfgView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sourcesOfferedByRole();
    void choosingAFrontGivesTheOldOneBack();
    void markerSize_data();
    void markerSize();
    void removedSourceLeavesItsRole();
    void calibrateButtonTwoStates();
    void boxesAndValues();
};

void TestGazeCfgView::initTestCase()
{
    // QSignalSpy can only record arguments whose types the meta-type system knows, so both types
    // are registered before any spy is made.
    qRegisterMetaType<Information::Information_role>("Information::Information_role");
    qRegisterMetaType<TypeGraph>("TypeGraph");
}

void TestGazeCfgView::sourcesOfferedByRole()
{
    Settings settings(QStringLiteral("unused.ini"));
    GazeCfgView view(&settings);
    // Attached before the sources are added, so the roles they carry in are recorded as emissions.
    QSignalSpy roles(&view, &GazeCfgView::onRoleChanged);
    const Publisher front = movie("front.avi", Information::FRONT);
    view.addSource(front);
    view.addSource(movie("eye.avi", Information::EYE));
    view.addSource(movie("other.avi", Information::NONE));

    // A source with a role appears only in its own list, and a source with NONE appears in both.
    // Each list starts with a blank entry.
    QCOMPARE(itemsOf(view.frontCombo()), QStringList({"", "front.avi", "other.avi"}));
    QCOMPARE(itemsOf(view.eyeCombo()), QStringList({"", "eye.avi", "other.avi"}));
    QCOMPARE(view.frontCombo()->currentText(), QString("front.avi"));
    QCOMPARE(view.eyeCombo()->currentText(), QString("eye.avi"));
    // Only the two sources that arrive with a role emit; other.avi stays silent.
    QCOMPARE(changesOf(roles), QVector<Change>({{"front.avi", 1}, {"eye.avi", 2}}));
    // The stored code is the source's identifier, not its display name.
    QCOMPARE(settings.frontCameraCode(), QString("/videos/front.avi"));
    QCOMPARE(settings.eyeCameraCode(), QString("/videos/eye.avi"));
}

void TestGazeCfgView::choosingAFrontGivesTheOldOneBack()
{
    Settings settings(QStringLiteral("unused.ini"));
    GazeCfgView view(&settings);
    // Shown because pick opens the combo's real popup.
    view.show();
    const Publisher first = movie("first.avi", Information::NONE);
    const Publisher second = movie("second.avi", Information::NONE);
    view.addSource(first);
    view.addSource(second);
    // Attached after both sources arrive with NONE, so only the picks are counted.
    QSignalSpy roles(&view, &GazeCfgView::onRoleChanged);

    pick(view.frontCombo(), "first.avi");
    QCOMPARE(view.frontName(), QString("first.avi"));
    QCOMPARE(first.information->role, Information::FRONT);
    QVERIFY(!itemsOf(view.eyeCombo()).contains("first.avi"));

    pick(view.frontCombo(), "second.avi");
    // The old front is released (0) before the new one is told FRONT (1), and the released source
    // returns to the eye list.
    QCOMPARE(changesOf(roles), QVector<Change>({{"first.avi", 1}, {"first.avi", 0}, {"second.avi", 1}}));
    QCOMPARE(first.information->role, Information::NONE);
    QCOMPARE(second.information->role, Information::FRONT);
    QVERIFY(itemsOf(view.eyeCombo()).contains("first.avi"));
    QVERIFY(!itemsOf(view.eyeCombo()).contains("second.avi"));

    // The blank entry: no front camera any more.
    roles.clear();
    // The blank entry releases the front role, clears the stored code and gives the source back to
    // the eye list.
    pick(view.frontCombo(), "");
    QCOMPARE(changesOf(roles), QVector<Change>({{"second.avi", 0}}));
    QCOMPARE(view.frontName(), QString());
    QCOMPARE(settings.frontCameraCode(), QString());
    QVERIFY(itemsOf(view.eyeCombo()).contains("second.avi"));
}

// The camera rows expect a size in proportion to width: 40 for 640 and 80 for 1280. A camera
// reporting width -1 and a movie file both get 28.
void TestGazeCfgView::markerSize_data()
{
    QTest::addColumn<bool>("isCamera");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("size");
    QTest::newRow("camera 640 wide") << true << 640 << 40;
    QTest::newRow("camera 1280 wide") << true << 1280 << 80;
    QTest::newRow("camera without format") << true << -1 << 28;
    QTest::newRow("movie file") << false << 0 << 28;
}

void TestGazeCfgView::markerSize()
{
    QFETCH(bool, isCamera);
    QFETCH(int, width);
    QFETCH(int, size);
    Settings settings(QStringLiteral("unused.ini"));
    GazeCfgView view(&settings);
    // Starts at -1, which no row expects, so the check fails if FRONT is never announced.
    int sizeWhenTold = -1;
    // Samples the marker size at the moment FRONT is announced, proving it was set before the
    // signal rather than after.
    connect(&view, &GazeCfgView::onRoleChanged, &view, [&](const QString &, Information::Information_role role) {
        if (role == Information::FRONT)
            sizeWhenTold = view.gazeMarkerSize();
    });
    view.addSource(isCamera ? camera("scene", Information::FRONT, width) : movie("scene", Information::FRONT));
    // Set before the role is told.
    QCOMPARE(sizeWhenTold, size);
    QCOMPARE(view.gazeMarkerSize(), size);
}

void TestGazeCfgView::removedSourceLeavesItsRole()
{
    Settings settings(QStringLiteral("unused.ini"));
    GazeCfgView view(&settings);
    const Publisher eye = camera("eyecam", Information::EYE, 640);
    view.addSource(eye);
    view.addSource(movie("spare.avi", Information::NONE));
    // Removing the source that holds the eye role empties the role, drops its item and leaves the
    // combo on the blank entry.
    view.removeSource(eye);
    QCOMPARE(view.eyeName(), QString());
    QCOMPARE(itemsOf(view.eyeCombo()), QStringList({"", "spare.avi"}));
    QCOMPARE(view.eyeCombo()->currentIndex(), 0);
    // An unknown name chosen by program leaves the role empty.
    QSignalSpy roles(&view, &GazeCfgView::onRoleChanged);
    // A name missing from the list emits nothing and leaves the role empty.
    view.chooseSource(Information::EYE, "gone");
    QCOMPARE(roles.count(), 0);
    QCOMPARE(view.eyeName(), QString());
}

void TestGazeCfgView::calibrateButtonTwoStates()
{
    Settings settings(QStringLiteral("unused.ini"));
    GazeCfgView view(&settings);
    view.show();
    QSignalSpy pressed(&view, &GazeCfgView::onCalibratePressed);
    QPushButton *button = view.calibrateButton();
    // The state property is true while the button offers to start a calibration.
    QCOMPARE(button->property("state").toBool(), true);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Terminate calibration"));
    QCOMPARE(button->property("state").toBool(), false);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QString("Calibrate"));
    // Each click emits the state the button had when pressed, true and then false, and then flips
    // it.
    QCOMPARE(pressed.count(), 2);
    QCOMPARE(pressed.at(0).at(0).toBool(), true);
    QCOMPARE(pressed.at(1).at(0).toBool(), false);

    // The window resets it when the calibration screen goes away.
    QTest::mouseClick(button, Qt::LeftButton);
    // Resetting restores the text and state without emitting. The count stays at three, the third
    // coming from the click just before.
    view.resetCalibrateButton();
    QCOMPARE(button->text(), QString("Calibrate"));
    QCOMPARE(button->property("state").toBool(), true);
    QCOMPARE(pressed.count(), 3);
}

void TestGazeCfgView::boxesAndValues()
{
    Settings settings(QStringLiteral("unused.ini"));
    GazeCfgView view(&settings);
    view.show();
    QSignalSpy zone(&view, &GazeCfgView::onBtnZone);
    QSignalSpy graphs(&view, &GazeCfgView::onGraphPressed);

    // Clicked near the left edge at mid height, where the tick box sits, so the click toggles it.
    QTest::mouseClick(view.zoneBox(), Qt::LeftButton, Qt::NoModifier, QPoint(6, view.zoneBox()->height() / 2));
    QCOMPARE(zone.count(), 1);
    QCOMPARE(zone.at(0).at(0).toBool(), true);

    QTest::mouseClick(view.graphBox(GAZE), Qt::LeftButton, Qt::NoModifier,
                      QPoint(6, view.graphBox(GAZE)->height() / 2));
    view.setGraphChecked(BLINKING, true);
    // Asks for the state already set, so nothing is emitted. The next call passes false as its
    // last argument and emits nothing either, which leaves only the click and the first BLINKING
    // call recorded.
    view.setGraphChecked(BLINKING, true); // no change, no signal
    view.setGraphChecked(GAZE, false, false);
    QCOMPARE(graphs.count(), 2);
    QCOMPARE(graphs.at(0).at(0).value<TypeGraph>(), GAZE);
    QCOMPARE(graphs.at(0).at(1).toBool(), true);
    QCOMPARE(graphs.at(1).at(0).value<TypeGraph>(), BLINKING);
    QVERIFY(!view.isGraphChecked(GAZE));

    QCOMPARE(view.zoneLabel()->text(), QString("[x y; w h]"));
    view.setZone(QRect(128, 50, 418, 270));
    view.setPupil(320, 240, 31);
    view.setBlinking(true);
    view.setGaze(640, 360);
    // Each label shows the values given to its setter in its own format, and a blinking value of
    // true shows as close.
    QCOMPARE(view.zoneLabel()->text(), QString("[128 50; 418, 270]"));
    QCOMPARE(view.pupilLabel()->text(), QString("[320 240; 31]"));
    QCOMPARE(view.blinkingLabel()->text(), QString("[close]"));
    QCOMPARE(view.gazeLabel()->text(), QString("[640 360]"));
    view.setBlinking(false);
    QCOMPARE(view.blinkingLabel()->text(), QString("[open]"));

    view.addSource(movie("rec.avi", Information::NONE));
    view.setRecordingState("rec.avi", true);
    // Index 1, because index 0 is the blank entry. A recording source gets an icon in the front
    // list, and the icon is gone from the eye list once recording stops.
    QVERIFY(!view.frontCombo()->itemIcon(1).isNull());
    view.setRecordingState("rec.avi", false);
    QVERIFY(view.eyeCombo()->itemIcon(1).isNull());
}

QTEST_MAIN(TestGazeCfgView)
#include "tst_gazecfgview.moc"
