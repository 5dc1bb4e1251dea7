// Protects addresses: both text forms, IPv6 gaps, validity, ordering across
// versions, increment with carry, byte form, and the gateway choice.
#include "network/gateway.h"
#include "network/ipaddress.h"
#include "network/netlayer.h"

#include <QtTest>

// Checks IpAddress and the gateway helpers through Qt data-driven tests, where each `_data` method
// fills rows and its partner fetches one row per run and compares every observable result. The
// parse and parseHost rows also fix what a failed parse leaves behind, so a change to error
// handling shows up here. The gateway checks feed hand-written route tables and candidate lists,
// so they do not depend on the machine's real routes, except for the final call.
class TestIpAddress : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseHost_data();
    void parseHost();
    void hostString_data();
    void hostString();
    void ordering();
    void increment_data();
    void increment();
    void bytes();
    void gatewayTable();
    void gatewayChoice();
};

// Version is 1 for IPv4 and 2 for IPv6. An empty "back" means toString must give nothing for an
// invalid address. Components show what a failed parse leaves: none for some failures, partial
// values for others, as in the row with octet 300.
void TestIpAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("version");
    QTest::addColumn<QVector<int>>("components");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("back");

    QTest::newRow("ipv4") << "192.168.1.10:3000" << true << 1 << QVector<int>{192, 168, 1, 10} << 3000
                          << "192.168.1.10:3000";
    QTest::newRow("ipv6") << "[fe80::1]:3001" << true << 2 << QVector<int>{0xfe80, 0, 0, 0, 0, 0, 0, 1} << 3001
                          << "[fe80::1]:3001";
    QTest::newRow("ipv6 loopback") << "[::1]:80" << true << 2 << QVector<int>{0, 0, 0, 0, 0, 0, 0, 1} << 80
                                   << "[::1]:80";
    // An empty text counts as valid and yields the all-zero IPv4 address with port 0.
    QTest::newRow("empty text") << "" << true << 1 << QVector<int>{0, 0, 0, 0} << 0 << "0.0.0.0:0";
    QTest::newRow("no port") << "192.168.1.10" << false << 1 << QVector<int>{} << 0 << "";
    QTest::newRow("octet too big") << "192.168.1.300:80" << false << 1 << QVector<int>{192, 168, 1, 300} << 80 << "";
    QTest::newRow("port too big") << "10.0.0.1:70000" << false << 1 << QVector<int>{} << 0 << "";
    QTest::newRow("port not a number") << "10.0.0.1:x1" << false << 1 << QVector<int>{} << 0 << "";
    QTest::newRow("port with trailing text") << "10.0.0.1:80x" << true << 1 << QVector<int>{10, 0, 0, 1} << 80
                                             << "10.0.0.1:80";
    QTest::newRow("three octets") << "10.0.1:80" << false << 1 << QVector<int>{10, 0, 1} << 80 << "";
    QTest::newRow("empty octet") << "10..0.1:80" << false << 1 << QVector<int>{} << 80 << "";
}

// A single parse call feeds all six checks, so even on failure the object's state must match the
// row exactly.
void TestIpAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, version);
    QFETCH(QVector<int>, components);
    QFETCH(int, port);
    QFETCH(QString, back);

    IpAddress a;
    QCOMPARE(a.parse(text), valid);
    QCOMPARE(a.isValid(), valid);
    QCOMPARE(a.version(), version);
    QCOMPARE(a.components(), components);
    QCOMPARE(a.port(), port);
    QCOMPARE(a.toString(), back);
}

void TestIpAddress::parseHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QVector<int>>("components");

    QTest::newRow("two gaps") << "1::2::3" << false << QVector<int>{};
    QTest::newRow("all zero") << "::" << true << QVector<int>(8, 0);
    QTest::newRow("gap at start") << "::1" << true << QVector<int>{0, 0, 0, 0, 0, 0, 0, 1};
    QTest::newRow("gap at end") << "1::" << true << QVector<int>{1, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("gap inside") << "2001:db8::ff00:42:8329" << true
                                << QVector<int>{0x2001, 0xdb8, 0, 0, 0, 0xff00, 0x42, 0x8329};
    QTest::newRow("full") << "1:2:3:4:5:6:7:8" << true << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("nine groups") << "1:2:3:4:5:6:7:8::9" << false << QVector<int>{};
    // A failed host parse may keep the groups it had read, here 1, 2 and 3.
    QTest::newRow("too few groups") << "1:2:3" << false << QVector<int>{1, 2, 3};
    QTest::newRow("group too big") << "1ffff::1" << false << QVector<int>{0x1ffff, 0, 0, 0, 0, 0, 0, 1};
    QTest::newRow("not hex") << "fe80::zz" << false << QVector<int>{};
    QTest::newRow("no separator") << "localhost" << false << QVector<int>{};
    QTest::newRow("ipv4") << "127.0.0.1" << true << QVector<int>{127, 0, 0, 1};
}

// The port passed to parseHost is kept. Each valid host must also survive a round trip through
// hostString and parse back to the same groups.
void TestIpAddress::parseHost()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    QFETCH(QVector<int>, components);

    IpAddress a;
    QCOMPARE(a.parseHost(host, 3000), valid);
    QCOMPARE(a.components(), components);
    if (valid) {
        QCOMPARE(a.port(), 3000);
        IpAddress back;
        QVERIFY(back.parseHost(a.hostString(), 3000));
        QCOMPARE(back.components(), components);
    }
}

void TestIpAddress::hostString_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");

    QTest::newRow("gap inside") << "fe80:0:0:0:0:0:0:1" << "fe80::1";
    QTest::newRow("gap at start") << "0:0:0:0:0:0:0:1" << "::1";
    QTest::newRow("gap at end") << "1:0:0:0:0:0:0:0" << "1::";
    QTest::newRow("all zero") << "0:0:0:0:0:0:0:0" << "::";
    QTest::newRow("single zero stays") << "1:0:2:3:4:5:6:7" << "1:0:2:3:4:5:6:7";
    // The runs are two zeros and three zeros; only the three-zero run becomes "::", giving
    // 1:0:0:2::3.
    QTest::newRow("longest run wins") << "1:0:0:2:0:0:0:3" << "1:0:0:2::3";
    // Both runs have two zeros, so the earlier one is compressed.
    QTest::newRow("first of equal runs") << "1:0:0:2:0:0:3:4" << "1::2:0:0:3:4";
    QTest::newRow("lower case") << "FE80:0:0:0:0:0:0:ABCD" << "fe80::abcd";
    QTest::newRow("ipv4") << "10.1.2.3" << "10.1.2.3";
}

// Each row also checks that an address whose parse failed gives empty text in both forms.
void TestIpAddress::hostString()
{
    QFETCH(QString, host);
    QFETCH(QString, text);
    IpAddress a;
    QVERIFY(a.parseHost(host, 0));
    QCOMPARE(a.hostString(), text);

    IpAddress invalid;
    invalid.parseHost("1:2:3", 0);
    QVERIFY(invalid.hostString().isEmpty());
    QVERIFY(invalid.toString().isEmpty());
}

// Ordering compares the host first and then the port. Equality holds whenever neither side is
// greater, which is why a and v6 compare equal.
void TestIpAddress::ordering()
{
    IpAddress a, b, c, v6;
    a.parse("10.0.0.1:3000");
    b.parse("10.0.0.2:1");
    c.parse("10.0.0.1:3001");
    v6.parse("[::1]:3000");

    QVERIFY(b.greater(a));
    QVERIFY(!a.greater(b));
    QVERIFY(c.greater(a)); // equal hosts: the port decides
    QVERIFY(a != c);
    QVERIFY(a == a);
    // Different versions are never ordered, so they compare equal.
    QVERIFY(!a.greater(v6) && !v6.greater(a));
    QVERIFY(a == v6);

    // A default address is null and still valid.
    QVERIFY(IpAddress().isNull());
    QVERIFY(IpAddress().isValid());
    QVERIFY(!a.isNull());
    QCOMPARE(IpAddress::loopback(1).toString(), QString("127.0.0.1:0"));
    QCOMPARE(IpAddress::loopback(2).toString(), QString("[::1]:0"));
    // A version other than 1 or 2 gives the IPv4 any-address.
    QCOMPARE(IpAddress::loopback(7).toString(), QString("0.0.0.0:0"));
    // The largest port accepted is 65535.
    QVERIFY(!a.setPort(65536));
    QVERIFY(a.setPort(65535));
}

void TestIpAddress::increment_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("to");

    QTest::newRow("plain") << "10.0.0.1:3000" << 1 << "10.0.0.2:3000";
    QTest::newRow("carry") << "10.0.0.255:3000" << 1 << "10.0.1.0:3000";
    QTest::newRow("double carry") << "10.0.255.255:1" << 2 << "10.1.0.1:1";
    QTest::newRow("large step") << "10.0.0.0:1" << 65536 << "10.1.0.0:1";
    QTest::newRow("top wraps") << "255.255.255.255:1" << 1 << "0.0.0.0:1";
    QTest::newRow("zero step") << "10.0.0.1:1" << 0 << "10.0.0.1:1";
    QTest::newRow("negative step") << "10.0.0.1:1" << -3 << "10.0.0.1:1";
    // The last group wraps from ffff to 0 and carries 1 into the seventh group, so the result
    // prints as fe80::1:0.
    QTest::newRow("ipv6 carry") << "[fe80::ffff]:5" << 1 << "[fe80::1:0]:5";
    QTest::newRow("ipv6 top wraps") << "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:5" << 1 << "[::]:5";
}

// Adding to an address whose parse failed leaves its components untouched.
void TestIpAddress::increment()
{
    QFETCH(QString, from);
    QFETCH(int, n);
    QFETCH(QString, to);
    IpAddress a;
    QVERIFY(a.parse(from));
    QCOMPARE((a + n).toString(), to);

    IpAddress invalid;
    invalid.parse("10.0.0.300:1");
    QCOMPARE((invalid + 1).components(), invalid.components());
}

// Bytes come out in network order. Each IPv6 group splits high byte first, so fe80 becomes 0xfe
// then 0x80, and the final groups 1 and 2 end the list.
void TestIpAddress::bytes()
{
    IpAddress v4, v6;
    v4.parse("192.168.1.10:3000");
    v6.parse("[fe80::1:2]:1");
    QCOMPARE(v4.toBytes(), (std::vector<std::uint8_t>{192, 168, 1, 10}));
    QCOMPARE(v6.toBytes(), (std::vector<std::uint8_t>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}));
}

void TestIpAddress::gatewayTable()
{
    // Gateways are little-endian hex in the IPv4 table; only gateway routes count.
    const std::string v4 = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                           "eth0\t00000000\t0104A8C0\t0003\t0\t0\t100\t00000000\n"
                           "eth0\t0004A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n"
                           "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\n";
    // Read byte-wise from the end, 0104A8C0 is C0 A8 04 01, which is 192.168.4.1. The middle row
    // has no gateway and is skipped. The result keeps table order rather than sorting.
    QCOMPARE(NetLayer::gatewaysFromTable(1, v4), (std::vector<std::string>{"192.168.4.1", "10.0.0.1"}));

    const std::string v6 = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                           "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n"
                           "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                           "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n";
    // Only the first row has a nonzero gateway, so it gives fe80::1 in its compressed form.
    QCOMPARE(NetLayer::gatewaysFromTable(2, v6), (std::vector<std::string>{"fe80::1"}));
    // Unreadable input gives an empty list rather than an error.
    QVERIFY(NetLayer::gatewaysFromTable(1, "garbage\n\x01\x02 zz").empty());
}

void TestIpAddress::gatewayChoice()
{
    // With no candidates, the choice falls back to the IPv4 loopback with port 0.
    QCOMPARE(findGatewayAddress(1, {}).toString(), QString("127.0.0.1:0"));
    // The any-address and loopback are passed over, and the first usable entry wins over the later
    // 10.0.0.1.
    QCOMPARE(findGatewayAddress(1, {"0.0.0.0", "127.0.0.1", "192.168.4.1", "10.0.0.1"}).toString(),
             QString("192.168.4.1:0"));
    // Nothing usable: the last address looked at.
    QCOMPARE(findGatewayAddress(1, {"127.0.0.1", "0.0.0.0"}).toString(), QString("0.0.0.0:0"));
    // IPv6 candidates are chosen the same way and printed in brackets with port 0.
    QCOMPARE(findGatewayAddress(2, {"fe80::1"}).toString(), QString("[fe80::1]:0"));
    // The system's own table never breaks the lookup.
    QVERIFY(findGatewayAddress(1).isValid());
}

// No test here needs a QApplication, so the appless main is enough.
QTEST_APPLESS_MAIN(TestIpAddress)
#include "tst_ipaddress.moc"
