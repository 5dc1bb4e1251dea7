// Protects the network manager's prompt rule: without the rig's network no
// prompt is shown, and an unknown name never prompts.
#include "network/managernetwork.h"

#include <QtTest>

class TestManagerNetwork : public QObject
{
    Q_OBJECT

private slots:
    void noRigNetworkNoPrompt();
};

void TestManagerNetwork::noRigNetworkNoPrompt()
{
    Yx::ManagerNetwork manager;
    int prompts = 0;
    manager.setPrompt([&](const QString &, const QString &) {
        ++prompts;
        return false;
    });
    QVERIFY(!manager.isKnown(QStringLiteral("Morvane_1")));
    QCOMPARE(manager.currentName(), manager.defaultConfiguration().name());
    manager.checkRigNetwork(true);
    manager.checkRigNetwork(false);
    manager.askToConnect(QStringLiteral("No such network"));
    QCOMPARE(prompts, 0);
    QVERIFY(!manager.promptShown());
}

QTEST_GUILESS_MAIN(TestManagerNetwork)
#include "tst_managernetwork.moc"
