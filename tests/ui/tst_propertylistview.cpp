// Protects the camera editors against a virtual camera: each property row
// shows the camera's range in its steps, writes what the slider says unless
// "Auto" is ticked, goes back to its default, and stays disabled when the
// camera cannot read it; the render properties reach the device.
#define QTEST_QPA_MOUSE_HANDLING
#include "media/componentcom.h"
#include "media/device.h"
#include "media/gpu/gpulayer.h"
#include "ui/listrenderproperties.h"
#include "ui/propertyitemview.h"
#include "ui/propertylistview.h"

#include "../media/virtualcameras.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <memory>

// Every test starts from a fresh virtual backend with one plugged camera, a Device opened on it
// and a PropertyListView over that device, all built by init and dropped by cleanup.
class TestPropertyListView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rows_data();
    void rows();
    void sliderWritesInManualMode();
    void autoAndDefault_data();
    void autoAndDefault();
    void renderProperties();

private:
    // The camera's own view of a property, read again.
    QSharedPointer<Yx::DeviceComponent::ComponentCom> fresh(const QString &name);
    void click(QWidget *widget);

    std::shared_ptr<Yx::Capture::VirtualBackend> m_backend;
    QSharedPointer<Yx::Device> m_device;
    std::unique_ptr<PropertyListView> m_view;
};

void TestPropertyListView::init()
{
    m_backend = makeVirtualBackend();
    // The device sees only this one virtual camera, so every row in the view comes from its
    // property list.
    m_device = QSharedPointer<Yx::Device>::create(only(m_backend), virtualMoniker(m_backend->plug(cameraSpec("cam", true))));
    m_view = std::make_unique<PropertyListView>(m_device);
    m_view->resize(460, 520);
    m_view->show();
    // Waiting for exposure means the rows are laid out before any click or key press is sent to
    // them.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestPropertyListView::cleanup()
{
    // Released in the reverse order of creation: the view before the device it was built on, and
    // the device before its backend.
    m_view.reset();
    m_device.reset();
    m_backend.reset();
}

QSharedPointer<Yx::DeviceComponent::ComponentCom> TestPropertyListView::fresh(const QString &name)
{
    // A name with no row gives an empty pointer instead of a property.
    PropertyItemView *row = m_view->item(name);
    if (!row)
        return {};
    // Refreshing before returning makes each comparison see what the camera now holds, not what
    // the row last showed.
    row->property()->refresh();
    return row->property();
}

void TestPropertyListView::click(QWidget *widget)
{
    // Check boxes take the click on their box, at the left.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
}

void TestPropertyListView::rows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("maximum"); // slider positions are the camera's steps
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("autoTicked");
    QTest::addColumn<bool>("autoEnabled");
    // An unreadable property gets a slider from 0 to 0, an empty value text, a box that cannot be
    // ticked and a disabled default button.
    QTest::newRow("pan, unreadable") << "Pan" << false << 0 << 0 << "" << false << false;
    QTest::newRow("exposure, automatic") << "Exposure" << true << 12 << 7 << "-6" << true << true;
    QTest::newRow("focus, steps of 5") << "Focus" << true << 50 << 0 << "0" << true << true;
    // With no automatic mode, the "Auto" box stays unticked and disabled, and the slider stays
    // enabled.
    QTest::newRow("brightness, manual only") << "Brightness" << true << 255 << 128 << "128" << false << false;
    QTest::newRow("white, steps of 10") << "White" << true << 370 << 180 << "4600" << true << true;
}

void TestPropertyListView::rows()
{
    QFETCH(QString, name);
    QFETCH(bool, available);
    QFETCH(int, maximum);
    QFETCH(int, position);
    QFETCH(QString, value);
    QFETCH(bool, autoTicked);
    QFETCH(bool, autoEnabled);
    // One row for each property the device reports, readable or not.
    QCOMPARE(m_view->items().size(), m_device->properties().size());
    PropertyItemView *row = m_view->item(name);
    QVERIFY(row);
    QCOMPARE(row->nameLabel()->text(), name + QStringLiteral(" : "));
    QCOMPARE(row->slider()->minimum(), 0);
    QCOMPARE(row->slider()->maximum(), maximum);
    QCOMPARE(row->slider()->value(), position);
    QCOMPARE(row->valueLabel()->text(), value);
    QCOMPARE(row->autoBox()->isChecked(), autoTicked);
    QCOMPARE(row->autoBox()->isEnabled(), autoEnabled);
    QCOMPARE(row->autoBox()->isCheckable(), available);
    QCOMPARE(row->defaultButton()->isEnabled(), available);
    // The slider is for manual values of a readable property.
    QCOMPARE(row->slider()->isEnabled(), available && !autoTicked);
}

void TestPropertyListView::sliderWritesInManualMode()
{
    PropertyItemView *row = m_view->item(QStringLiteral("Brightness"));
    // End jumps to position 255; since Brightness is manual, the camera holds 255 at once, with no
    // other step needed.
    QTest::keyClick(row->slider(), Qt::Key_End);
    QCOMPARE(row->valueLabel()->text(), QStringLiteral("255"));
    QCOMPARE(fresh(QStringLiteral("Brightness"))->value(), 255);
    QTest::keyClick(row->slider(), Qt::Key_PageDown);
    // PageDown moves one page step, and the camera follows straight away.
    QCOMPARE(fresh(QStringLiteral("Brightness"))->value(), 255 - row->slider()->pageStep());

    // In steps: position p of Focus is p x 5.
    PropertyItemView *focus = m_view->item(QStringLiteral("Focus"));
    click(focus->autoBox()); // untick: the slider's value is written in manual mode
    QVERIFY(focus->slider()->isEnabled());
    // Flags read 2 once the property is manual and 1 once it is automatic, as the camera itself
    // records them.
    QCOMPARE(fresh(QStringLiteral("Focus"))->flags(), 2);
    QTest::keyClick(focus->slider(), Qt::Key_Right);
    // Two steps right go from position 0 to 2, which is 2 x 5 = 10.
    QTest::keyClick(focus->slider(), Qt::Key_Right);
    QCOMPARE(focus->valueLabel()->text(), QStringLiteral("10"));
    QCOMPARE(fresh(QStringLiteral("Focus"))->value(), 10);
    // While "Auto" is ticked the slider writes nothing.
    click(focus->autoBox());
    QVERIFY(!focus->slider()->isEnabled());
    QCOMPARE(fresh(QStringLiteral("Focus"))->flags(), 1);
    // Position 30 would be 150, but the camera keeps 10 and stays automatic.
    focus->slider()->setValue(30);
    QCOMPARE(fresh(QStringLiteral("Focus"))->value(), 10);
    QCOMPARE(fresh(QStringLiteral("Focus"))->flags(), 1);
}

void TestPropertyListView::autoAndDefault_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("defaultValue");
    QTest::addColumn<bool>("backToAuto");
    QTest::newRow("white balance") << "White" << 4600 << true;
    // White balance has an automatic mode and goes back to it on default; Contrast has none and
    // stays manual.
    QTest::newRow("contrast") << "Contrast" << 32 << false;
}

void TestPropertyListView::autoAndDefault()
{
    QFETCH(QString, name);
    QFETCH(int, defaultValue);
    QFETCH(bool, backToAuto);
    PropertyItemView *row = m_view->item(name);
    // Unticked first, so that Home writes the minimum instead of being ignored.
    if (row->autoBox()->isChecked())
        click(row->autoBox());
    QTest::keyClick(row->slider(), Qt::Key_Home);
    QCOMPARE(fresh(name)->value(), fresh(name)->minimum());
    QCOMPARE(fresh(name)->flags(), 2);

    QTest::mouseClick(row->defaultButton(), Qt::LeftButton);
    // valueAt turns the slider position back into the camera's value, steps included.
    QCOMPARE(row->valueAt(row->slider()->value()), defaultValue);
    QCOMPARE(row->valueLabel()->text(), QString::number(defaultValue));
    QCOMPARE(row->autoBox()->isChecked(), backToAuto);
    QCOMPARE(row->slider()->isEnabled(), !backToAuto);
    // Default restores the mode as well as the value: automatic for White, manual for Contrast.
    QCOMPARE(fresh(name)->flags(), backToAuto ? 1 : 2);
    QCOMPARE(fresh(name)->value(), defaultValue);
}

void TestPropertyListView::renderProperties()
{
    m_device->setRenderProperties(false, false, true);
    // The editor reads its initial ticks from the device as set just above.
    ListRenderProperties render(m_device);
    render.show();
    QVERIFY(QTest::qWaitForWindowExposed(&render));
    QVERIFY(!render.mirrorXBox()->isChecked());
    QVERIFY(render.mirrorYBox()->isChecked());
    QSignalSpy changed(&render, &ListRenderProperties::renderPropertiesChanged);
    click(render.mirrorXBox());
    QCOMPARE(changed.count(), 1);
    // One tick gives exactly one signal, which carries all three flags at once.
    QCOMPARE(changed.first(), QVariantList({false, true, true}));
    QVERIFY(m_device->mirrorX());
    QVERIFY(m_device->mirrorY());
    click(render.mirrorYBox());
    QVERIFY(!m_device->mirrorY());
    // "Gpu decoded" says why it cannot be ticked on a computer without a GPU.
    QCOMPARE(render.gpuDecodedBox()->isEnabled(), Yx::gpuUsable());
    if (!Yx::gpuUsable())
        QVERIFY(!render.gpuDecodedBox()->toolTip().isEmpty());
}

// QTEST_MAIN creates the application object that the widgets need before any test runs.
QTEST_MAIN(TestPropertyListView)
#include "tst_propertylistview.moc"
