// Protects the frame-server message formats: byte layout, unsigned header
// fields, refusals of malformed blocks, the key/value text and INFO numbers.
#include "network/binmessage.h"
#include "network/cmdmessage.h"
#include "network/streaminfo.h"
#include "scriptedserver.h"

#include <QtTest>

#include <cmath>

using Protocole::BinMessage;
using Protocole::Bytes;
using Protocole::CmdMessage;

// Registers Bytes with Qt's meta-type system so that decode_data can use it as a column type and
// decode can read it back with QFETCH.
Q_DECLARE_METATYPE(Bytes)

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void encodeLayout();
    void decode_data();
    void decode();
    void cmdDecode_data();
    void cmdDecode();
    void cmdRoundTripAndLookup();
    void numbers_data();
    void numbers();
    void streamInfo();
    void cmdPairsBounded();
};

// Checks the layout encode() writes: four big-endian bytes of payload length, then four bytes of
// code, then the payload bytes, as each expected list shows.
void TestProtocol::encodeLayout()
{
    BinMessage quit;
    // An empty payload gives a length field of four zero bytes followed by the code, eight bytes
    // in all.
    QVERIFY(quit.setContent(Protocole::QUIT, std::string()));
    QCOMPARE(quit.encode(), (Bytes{0, 0, 0, 0, 0x51, 0x55, 0x49, 0x54}));
    QCOMPARE(Protocole::QUIT, 0x51554954u);

    BinMessage clbt;
    clbt.setContent(Protocole::CLBT, std::string("ab"));
    // Two payload bytes make the length field read 2, and the payload follows the code: ten bytes
    // in all.
    QCOMPARE(clbt.encode(), (Bytes{0, 0, 0, 2, 'C', 'L', 'B', 'T', 'a', 'b'}));

    // Only the low 32 bits of the in-memory fields go on the wire.
    BinMessage wide;
    const std::uint8_t one = 7;
    // The code given is 0x1234567849444E46. The high half 0x12345678 is dropped on encode, and
    // only 0x49444E46 goes out, big-endian, before the single payload byte 7.
    wide.setContent(0x1234567849444E46ull, 1, &one);
    QCOMPARE(wide.encode(), (Bytes{0, 0, 0, 1, 'I', 'D', 'N', 'F', 7}));

    // Header fields are unsigned: 0x80000000 is 2147483648.
    const std::uint8_t high[4] = {0x80, 0, 0, 0};
    QCOMPARE(Protocole::readBigEndian32(high), 2147483648u);

    // A length that does not match the payload encodes to nothing.
    BinMessage lying;
    // setContent reports the mismatch by returning false, so a caller can tell before calling
    // encode.
    QVERIFY(!lying.setContent(Protocole::TESK, 5, nullptr));
    QVERIFY(lying.encode().empty());
}

// block is the raw input. accepted says the payload must equal the bytes after the eight-byte
// header. length and code are what the message holds afterwards. output is the exact log text
// decode prints.
void TestProtocol::decode_data()
{
    QTest::addColumn<Bytes>("block");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<quint64>("code");
    QTest::addColumn<QString>("output");

    // Seven bytes cannot hold the eight-byte header, so decode logs the shortage and leaves length
    // and code at 0.
    QTest::newRow("seven bytes") << Bytes{0, 0, 0, 0, 'T', 'E', 'S'} << false << quint64(0) << quint64(0)
                                 << "Not enough data\n";
    QTest::newRow("empty payload") << Bytes{0, 0, 0, 0, 'T', 'E', 'S', 'K'} << true << quint64(0)
                                   << quint64(Protocole::TESK) << "";
    // Length field 2 with exactly two bytes after the header: the sizes match, so the block is
    // taken whole.
    QTest::newRow("payload") << Bytes{0, 0, 0, 2, 'I', 'N', 'F', 'O', 'x', 'y'} << true << quint64(2)
                             << quint64(Protocole::INFO) << "";
    // Length 1 but two bytes follow: the sizes must match exactly, so one byte too many is refused
    // just like a shortage.
    QTest::newRow("one byte too many") << Bytes{0, 0, 0, 1, 'I', 'N', 'F', 'O', 'x', 'y'} << false << quint64(0)
                                       << quint64(0) << "Bin message not valide\n";
    // Length 3 with only one byte after the header is refused with the same message as a surplus.
    QTest::newRow("truncated") << Bytes{0, 0, 0, 3, 'I', 'N', 'F', 'O', 'x'} << false << quint64(0) << quint64(0)
                               << "Bin message not valide\n";
    // 0x80000000 is 2147483648, not a negative length: refused for the size, not misread.
    QTest::newRow("high length bit") << Bytes{0x80, 0, 0, 0, 0xFF, 0xFE, 0x80, 0x81} << false << quint64(0)
                                     << quint64(0) << "Bin message not valide\n";
    // Code bytes with their top bits set read as the single unsigned value 0xFFFE8081, not as a
    // negative number widened into the 64-bit code.
    QTest::newRow("high code bytes") << Bytes{0, 0, 0, 0, 0xFF, 0xFE, 0x80, 0x81} << true << quint64(0)
                                     << quint64(0xFFFE8081u) << "";
}

// The message is filled with stale content first, so each row shows what decode leaves behind. On
// refusal, length, code and payload come out zero instead of keeping the earlier CLBT content.
void TestProtocol::decode()
{
    QFETCH(Bytes, block);
    QFETCH(bool, accepted);
    QFETCH(quint64, length);
    QFETCH(quint64, code);
    QFETCH(QString, output);

    BinMessage message;
    message.setContent(Protocole::CLBT, std::string("old content"));
    testing::NetworkLogCapture out;
    message.decode(block.data(), block.size());
    QCOMPARE(out.text(), output);
    QCOMPARE(message.length(), length);
    QCOMPARE(message.code(), code);
    // Accepted and refused blocks alike leave the message complete; a refused block leaves it
    // complete and empty, never half-filled.
    QCOMPARE(message.isComplete(), true);
    if (accepted)
        QCOMPARE(Bytes(message.payload(), message.payload() + message.payloadSize()),
                 Bytes(block.begin() + 8, block.end()));
    else
        QCOMPARE(message.payloadSize(), size_t(0));
}

// The text splits at each '#' into pieces. Each piece splits at its first ':' into key and value,
// so any later colons stay in the value.
void TestProtocol::cmdDecode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs"); // key=value

    QTest::newRow("two pairs") << "#WIDTH:640#HEIGHT:480" << QStringList{"WIDTH=640", "HEIGHT=480"};
    QTest::newRow("colon in value") << "#WIDTH:640#NAME:cam:1" << QStringList{"WIDTH=640", "NAME=cam:1"};
    // "abc" and "B" have no colon, and the empty piece between the two '#' has none either, so
    // only A=1 survives.
    QTest::newRow("junk pieces dropped") << "abc#A:1##B" << QStringList{"A=1"};
    QTest::newRow("empty value") << "#NAME:" << QStringList{"NAME="};
    QTest::newRow("empty text") << "" << QStringList{};
    // Text before the first '#' is treated as a piece like any other, so "K:v" becomes a pair
    // ahead of A.
    QTest::newRow("text before the first #") << "K:v#A:1" << QStringList{"K=v", "A=1"};
}

void TestProtocol::cmdDecode()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pairs);

    CmdMessage cmd;
    cmd.add("STALE", "1"); // decoding replaces what was there
    const std::string bytes = text.toStdString();
    cmd.decode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    QStringList got;
    for (const auto &p : cmd.pairs())
        got << QString::fromStdString(p.first + "=" + p.second);
    QCOMPARE(got, pairs);
}

void TestProtocol::cmdRoundTripAndLookup()
{
    CmdMessage cmd;
    cmd.add("WIDTH", "640");
    cmd.add("NAME", "first");
    cmd.add("NAME", "second");
    // toText writes the pairs in insertion order, each as '#', key, ':', value. A second NAME is
    // kept, not merged into the first.
    QCOMPARE(cmd.toText(), std::string("#WIDTH:640#NAME:first#NAME:second"));
    const Bytes bytes = cmd.encode();

    CmdMessage back;
    back.decode(bytes.data(), bytes.size());
    QCOMPARE(back.pairs(), cmd.pairs());
    // With two NAME pairs, get returns the first one.
    QCOMPARE(back.get("NAME").second, std::string("first"));
    // Keys are matched case-sensitively. A missing key yields the pair ("NONE", "") rather than
    // failing.
    QCOMPARE(back.get("name"), (CmdMessage::Pair("NONE", "")));
    // The string overload of decode also replaces the earlier pairs, leaving only A.
    back.decode(std::string("#A:1"));
    QCOMPARE(back.pairs().size(), size_t(1));
    back.clear();
    QVERIFY(back.pairs().empty());
}

// The integer column is compared only for rows whose text holds neither '.' nor '-'. Every row's
// decimal column is compared with readDecimal.
void TestProtocol::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("integer");
    QTest::addColumn<double>("decimal");

    QTest::newRow("empty") << "" << 0 << 0.0;
    QTest::newRow("whole") << "640" << 640 << 640.0;
    // The digits are read in base ten, so "0030" gives 30.
    QTest::newRow("leading zeros") << "0030" << 30 << 30.0;
    QTest::newRow("fraction") << "12.25" << 0 << 12.25;
    QTest::newRow("negative") << "-6.5" << 0 << -6.5;
    QTest::newRow("point first") << ".5" << 0 << 0.5;
    // Far more fraction digits than any divisor holds: no overflow, and the value keeps its sign.
    QTest::newRow("nineteen zeros after the point") << "." + QString(19, '0') << 0 << 0.0;
    // Eighteen zeros and then a 1 after the point must come out as 1e-19 exactly as QCOMPARE sees
    // it, not rounded to zero.
    QTest::newRow("one in the nineteenth place") << "." + QString(18, '0') + "1" << 0 << 1e-19;
    QTest::newRow("four hundred zeros") << "-." + QString(400, '0') << 0 << 0.0;
}

void TestProtocol::numbers()
{
    QFETCH(QString, text);
    QFETCH(int, integer);
    QFETCH(double, decimal);
    const std::string value = text.toStdString();
    if (!text.contains('.') && !text.contains('-'))
        QCOMPARE(Protocole::readInteger(value), integer);
    const double read = Protocole::readDecimal(value);
    QVERIFY2(std::isfinite(read), qPrintable(QString::number(read)));
    QCOMPARE(read, decimal);
    // signbit alone would also flag -0.0. Requiring read != 0 lets "-.000…" return negative zero,
    // while any nonzero result must carry the sign of the expected value.
    QCOMPARE(std::signbit(read) && read != 0, decimal < 0);
}

void TestProtocol::streamInfo()
{
    CmdMessage cmd;
    cmd.decode(std::string("#WIDTH:640#HEIGHT:480#CHANNEL:3#FPS:30#HUE:1.5#SATURATION:64#BRIGHTNESS:-2"
                           "#CONTRAST:32#EXPOSURE:-6.5#AUTO_EXPOSURE:1#NAME:Front cam:2"));
    StreamInfo info = StreamInfo::fromCmd(cmd);
    QCOMPARE(info.width, 640);
    QCOMPARE(info.height, 480);
    QCOMPARE(info.channels, 3);
    QCOMPARE(info.fps, 30);
    QCOMPARE(info.hue, 1.5);
    QCOMPARE(info.brightness, -2.0);
    QCOMPARE(info.exposure, -6.5);
    QCOMPARE(info.autoExposure, 1.0);
    QCOMPARE(info.name, QString("Front cam:2"));
    QVERIFY(info.isValid());

    // Without CHANNEL the channel count reads 0 and the description is unusable.
    cmd.decode(std::string("#WIDTH:640#HEIGHT:480#FPS:30"));
    info = StreamInfo::fromCmd(cmd);
    QCOMPARE(info.channels, 0);
    QVERIFY(info.name.isEmpty());
    QVERIFY(!info.isValid());
    // A default-constructed StreamInfo is invalid as well.
    QVERIFY(!StreamInfo().isValid());

    // Sizes whose product leaves 64 bits: valid as a description (every
    // factor is not 0); the stream refuses the size itself.
    for (const char *text : {"#WIDTH:2147483647#HEIGHT:2147483647#CHANNEL:2147483647",
                             "#WIDTH:1073741824#HEIGHT:1073741824#CHANNEL:16"}) {
        cmd.decode(std::string(text));
        QVERIFY2(StreamInfo::fromCmd(cmd).isValid(), text);
    }
    // A single zero factor, HEIGHT 0, makes the description invalid even though the other two
    // factors are large.
    cmd.decode(std::string("#WIDTH:1073741824#HEIGHT:0#CHANNEL:16"));
    QVERIFY(!StreamInfo::fromCmd(cmd).isValid());
}

void TestProtocol::cmdPairsBounded()
{
    // 64 MiB of "#:" would be 33 million empty pairs: one message keeps at most maxPairs.
    std::string flood;
    // Builds 3 * maxPairs pairs K0, K1, …, so decode has to stop after the first maxPairs of them.
    for (int i = 0; i < 3 * int(CmdMessage::maxPairs); ++i)
        flood += "#K" + std::to_string(i) + ":v";
    CmdMessage cmd;
    cmd.decode(flood);
    QCOMPARE(cmd.pairs().size(), CmdMessage::maxPairs);
    // The pairs kept are the earliest ones: the last is K(maxPairs - 1), and K0 can still be
    // looked up.
    QCOMPARE(cmd.pairs().back().first, "K" + std::to_string(CmdMessage::maxPairs - 1));
    QCOMPARE(cmd.get("K0").second, std::string("v"));

    // The real keys come first in every INFO answer and are kept.
    cmd.decode(std::string("#WIDTH:64#HEIGHT:48#CHANNEL:3") + std::string(8 << 20, '#'));
    QCOMPARE(StreamInfo::fromCmd(cmd).width, 64);
    std::string empties;
    // Each "#:" is a piece with an empty key and an empty value, which counts as a pair (as
    // "#NAME:" did). The 4 << 20 of them are capped at maxPairs.
    for (int i = 0; i < 4 << 20; ++i)
        empties += "#:";
    cmd.decode(empties);
    QCOMPARE(cmd.pairs().size(), CmdMessage::maxPairs);
}

// QTEST_APPLESS_MAIN runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
