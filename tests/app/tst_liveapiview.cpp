// The gaze panel's "Network API" section, driven with real clicks and keys:
// switched off and on, moved to another port (applied at once and kept in
// the settings), the address clients use and the subscribers connected, the
// reason shown when the port is taken, and the warning when the API is
// reachable from the network. The panel holds it below its own sections.
#include "app/gazecfgview.h"
#include "app/liveapiview.h"
#include "liveapi/liveapi.h"
#include "settings/settings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <zmq.hpp>

class TestLiveApiView : public QObject
{
    Q_OBJECT

private slots:
    void switchedAndMoved();
    void subscribersAndWarnings();
    void sectionOfTheGazePanel();

private:
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

void TestLiveApiView::switchedAndMoved()
{
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    LiveApi api(nullptr, nullptr, nullptr);
    LiveApi::Config config;
    config.port = 0;
    QVERIFY(api.apply(config));
    LiveApiView view(&api, &settings);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.enabledBox()->isChecked());
    QCOMPARE(view.addressLabel()->text(), QStringLiteral("tcp://127.0.0.1:%1").arg(api.remotePort()));
    QCOMPARE(view.subscribersLabel()->text(), QStringLiteral("0"));
    QVERIFY(view.statusLabel()->isHidden());

    QTest::mouseClick(view.enabledBox(), Qt::LeftButton, {}, QPoint(6, view.enabledBox()->height() / 2));
    QVERIFY(!api.isListening());
    QVERIFY(!settings.liveApiEnabled());
    QCOMPARE(view.addressLabel()->text(), QStringLiteral("-"));
    QVERIFY(view.statusLabel()->isVisibleTo(&view));
    QVERIFY(view.statusLabel()->text().startsWith(QStringLiteral("Off")));

    QTest::mouseClick(view.enabledBox(), Qt::LeftButton, {}, QPoint(6, view.enabledBox()->height() / 2));
    QVERIFY(api.isListening());
    QVERIFY(settings.liveApiEnabled());

    // A free port, found by binding one and letting it go.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    type(view.portEdit(), QString::number(port));
    QCOMPARE(api.remotePort(), port);
    QCOMPARE(settings.liveApiPort(), port);
    QCOMPARE(view.addressLabel()->text(), QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    // Digits only.
    view.portEdit()->setFocus();
    view.portEdit()->selectAll();
    QTest::keyClicks(view.portEdit(), QStringLiteral("8a1"));
    QCOMPARE(view.portEdit()->text(), QStringLiteral("81"));
}

void TestLiveApiView::subscribersAndWarnings()
{
    LiveApi api(nullptr, nullptr, nullptr);
    LiveApi::Config config;
    config.port = 0;
    QVERIFY(api.apply(config));
    LiveApiView view(&api);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    {
        zmq::context_t context(1);
        zmq::socket_t subscriber(context, zmq::socket_type::sub);
        subscriber.set(zmq::sockopt::linger, 0);
        subscriber.connect("tcp://127.0.0.1:" + std::to_string(api.subPort()));
        QTRY_COMPARE(view.subscribersLabel()->text(), QStringLiteral("1"));
    }
    QTRY_COMPARE(view.subscribersLabel()->text(), QStringLiteral("0"));

    // The port taken by another program: said, and nothing listens.
    LiveApi other(nullptr, nullptr, nullptr);
    LiveApiView otherView(&other);
    LiveApi::Config taken;
    taken.port = api.remotePort();
    QVERIFY(!other.apply(taken));
    QCOMPARE(otherView.addressLabel()->text(), QStringLiteral("-"));
    QVERIFY2(otherView.statusLabel()->text().contains(QStringLiteral("in use")), qPrintable(otherView.statusLabel()->text()));

    // Another loopback address is no warning; every interface (not opened
    // here: tests listen on this computer only) is one, and clients are
    // shown an address other computers can use.
    LiveApi::Config loopback = config;
    loopback.address = QStringLiteral("127.0.0.2");
    QVERIFY(other.apply(loopback));
    QVERIFY(otherView.statusLabel()->isHidden());
    QCOMPARE(otherView.addressLabel()->text(), QStringLiteral("tcp://127.0.0.2:%1").arg(other.remotePort()));
    for (const char *address : {"127.0.0.1", "127.0.0.2", "::1", "localhost"})
        QVERIFY2(!LiveApiView::reachableFromNetwork(QString::fromLatin1(address)), address);
    for (const char *address : {"0.0.0.0", "*", "::", "192.168.1.5"})
        QVERIFY2(LiveApiView::reachableFromNetwork(QString::fromLatin1(address)), address);
    QCOMPARE(LiveApiView::clientHost(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    QVERIFY(LiveApiView::clientHost(QStringLiteral("0.0.0.0")) != QStringLiteral("0.0.0.0"));
}

void TestLiveApiView::sectionOfTheGazePanel()
{
    LiveApi api(nullptr, nullptr, nullptr);
    GazeCfgView panel;
    auto *section = new LiveApiView(&api);
    panel.addSection(section);
    QCOMPARE(section->parentWidget(), &panel);
    QCOMPARE(section->title(), QStringLiteral("Network API"));
    // Below the panel's own sections.
    const QList<QGroupBox *> boxes = panel.findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly);
    panel.resize(360, 700);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    for (QGroupBox *box : boxes)
        if (box != section)
            QVERIFY(box->geometry().bottom() < section->geometry().top());
}

QTEST_MAIN(TestLiveApiView)
#include "tst_liveapiview.moc"
