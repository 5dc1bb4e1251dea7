// Protects the camera description: roles from the colour answer of the
// rig's two camera models only, the description text with its optional
// "Color" and "Format" lines, and the remembered-camera variant.
#include "media/captureformat.h"
#include "media/device.h"
#include "media/informationdevice.h"
#include "media/informationmemorydevice.h"
#include "media/output.h"
#include "virtualcameras.h"

#include <QtTest>

using namespace Yx;

class TestInformationDevice : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a fresh virtual backend, so cameras plugged in one test do not carry over
    // into the next.
    void init() { m_backend = makeVirtualBackend(); }
    void roles_data();
    void roles();
    void descriptionWithFormat();
    void formatChange();
    void remembered();
    void nullDevice();

private:
    std::shared_ptr<Capture::VirtualBackend> m_backend;
};

// Each row gives a camera name, whether it is colour, whether its spec reports saturation, and the
// colour, role and text expected.
void TestInformationDevice::roles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<bool>("saturation");
    QTest::addColumn<int>("expectedColour");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("text");
    // A grey camera of this model becomes the eye camera, with colour 0 and a Gray line.
    QTest::newRow("grey eye camera") << "USB2.0 Camera" << false << true << 0 << int(Information::EYE)
                                     << "Type : Camera device <br>Name : USB2.0 Camera <br>Color : Gray <br>";
    // A colour camera of the other model becomes the front camera, with colour 1 and an RGB line.
    QTest::newRow("colour front camera") << "FHD Camera" << true << true << 1 << int(Information::FRONT)
                                         << "Type : Camera device <br>Name : FHD Camera <br>Color : RGB <br>";
    // Without saturation even a rig model stays unclassified: colour is -1, the role is NONE, and
    // the Color line is left out.
    QTest::newRow("rig model without answer") << "USB2.0 Camera" << false << false << -1 << int(Information::NONE)
                                              << "Type : Camera device <br>Name : USB2.0 Camera <br>";
    // A name outside the two models stays unclassified even when saturation is available.
    QTest::newRow("other camera is not probed") << "Laptop Camera" << false << true << -1 << int(Information::NONE)
                                                << "Type : Camera device <br>Name : Laptop Camera <br>";
}

void TestInformationDevice::roles()
{
    QFETCH(QString, name);
    QFETCH(bool, colour);
    QFETCH(bool, saturation);
    QFETCH(int, expectedColour);
    QFETCH(int, role);
    QFETCH(QString, text);
    // hasSaturation is set after cameraSpec so that each row can vary it on its own.
    auto spec = cameraSpec(name, colour);
    spec.hasSaturation = saturation;
    // The device is opened on the moniker returned by plug, and the information must copy that
    // device's path.
    auto device = QSharedPointer<Device>::create(only(m_backend), virtualMoniker(m_backend->plug(spec)), true);
    // An empty output means no format has been chosen, so width and fps stay -1 and no Format line
    // appears.
    InformationDevice info(device, {});
    QCOMPARE(info.colour, expectedColour);
    QCOMPARE(int(info.role), role);
    QCOMPARE(info.kind, 1);
    // The identifier and the path are both the device path.
    QCOMPARE(info.identifier, device->devicePath());
    QCOMPARE(info.path, device->devicePath());
    QCOMPARE(info.width, -1);
    QCOMPARE(info.fps, -1.0);
    QCOMPARE(info.description(), text);
}

void TestInformationDevice::descriptionWithFormat()
{
    auto device = QSharedPointer<Device>::create(only(m_backend), virtualMoniker(m_backend->plug(cameraSpec("FHD Camera", true))), true);
    // The second format in the list yields MJPG 320x240 at 30 fps, and setFormat must return 0.
    QCOMPARE(device->setFormat(device->formats()[1]), 0);
    // The output passed here adds the Format line after the Color line.
    InformationDevice info(device, device->output());
    QCOMPARE(info.description(), QString("Type : Camera device <br>Name : FHD Camera <br>Color : RGB <br>"
                                         "Format : MJPG 320x240 [30fps] <br>"));
    QCOMPARE(info.formatName, QString("MJPG"));
}

void TestInformationDevice::formatChange()
{
    auto device = QSharedPointer<Device>::create(only(m_backend), virtualMoniker(m_backend->plug(cameraSpec("cam", true))), true);
    // info keeps the output it was built with. A later format change reaches it only through
    // setOutput.
    InformationDevice info(device, device->output());
    // An output with no format chosen yet.
    QCOMPARE(info.formatName, QString("Undefined"));
    // Choosing the third format does not update info by itself. setOutput below reads width,
    // height, rate and name again.
    QCOMPARE(device->setFormat(device->formats()[2]), 0);
    info.setOutput(device->output());
    QCOMPARE(info.width, 160);
    QCOMPARE(info.height, 120);
    // The rate is expected as exactly 10000000 / 333333, about 30.00003. Because the comparison is
    // exact on doubles, the code must compute the same division.
    QCOMPARE(info.fps, 10000000.0 / 333333);
    QCOMPARE(info.formatName, QString("YUY2"));
    // Clearing the output resets the derived fields to -1 and removes the Format line.
    info.setOutput({});
    QCOMPARE(info.width, -1);
    QVERIFY(!info.description().contains("Format"));
}

void TestInformationDevice::remembered()
{
    auto device = QSharedPointer<Device>::create(only(m_backend), virtualMoniker(m_backend->plug(cameraSpec("FHD Camera", true))), true);
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30, 0));
    // The remembered variant keeps the classification of the plain device, front for this colour
    // model.
    InformationMemoryDevice info(device, {}, when);
    QCOMPARE(info.kind, 9);
    QCOMPARE(int(info.role), int(Information::FRONT));
    // Its text is the plain device description, a separating <br>, and a last-used line built by
    // informationDateText.
    QCOMPARE(info.description(),
             InformationDevice(device, {}).description() + "<br>" + "Last time used : " + informationDateText(when));
}

void TestInformationDevice::nullDevice()
{
    // With a null device and a null output, the name stays empty, colour -1 and role NONE.
    InformationDevice info({}, {});
    QVERIFY(info.name.isEmpty());
    QCOMPARE(info.colour, -1);
    QCOMPARE(int(info.role), int(Information::NONE));
}

QTEST_GUILESS_MAIN(TestInformationDevice)
#include "tst_informationdevice.moc"
