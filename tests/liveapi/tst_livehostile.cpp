// The network API against hostile clients: malformed payloads, unknown
// topics and wrong shapes dropped, messages of 100 MB refused, bursts of
// requests answered or dropped, and a subscriber that never reads while
// pupil data flows (memory stays flat, what waits for it stays under the
// high-water marks, the eye pipeline keeps every frame,
// the other subscribers keep receiving). After each, the API still answers
// a new client and publishes to a new subscriber.
#include "gaze/gazesession.h"
#include "gaze/queuedtypes.h"
#include "liveapi/liveapi.h"
#include "synthetic/syntheticrig.h"

#include "liveclient.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace liveclient;

namespace {

// Resident memory of this process, in kB.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// An eye result as the pupil worker hands it over: pupil seen, gaze mapped.
GazeSession::EyeResult eyeResult(qint64 k)
{
    GazeSession::EyeResult result;
    result.eye.centreX = 300 + int(k % 40);
    result.eye.centreY = 220;
    result.eye.radius = 20;
    result.eye.ellipse = cv::RotatedRect(cv::Point2f(60, 40), cv::Size2f(40, 36), 10);
    result.eye.computed = true;
    result.eye.valid = true;
    result.eye.confidence = 0.9;
    result.searched = result.eye;
    result.time = Yx::time_stamp(1700000000000000 + k * 8333);
    result.hasGaze = true;
    result.gaze = QPoint(640, 360);
    result.eyeSize = QSize(640, 480);
    result.frontSize = QSize(1280, 720);
    return result;
}

std::string bigText(std::size_t bytes)
{
    return std::string(bytes, 'x');
}

} // namespace

class TestLiveHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hostileClients_data();
    void hostileClients();

private:
    void stillServes();

    zmq::context_t m_context{1};
    std::unique_ptr<GazeSession> m_session;
    std::unique_ptr<LiveApi> m_api;
};

void TestLiveHostile::initTestCase()
{
    registerQueuedTypes();
}

void TestLiveHostile::init()
{
    m_session = std::make_unique<GazeSession>();
    m_api = std::make_unique<LiveApi>(m_session.get(), nullptr, nullptr);
    LiveApi::Config config;
    config.port = 0;
    QVERIFY2(m_api->apply(config), qPrintable(m_api->status()));
}

void TestLiveHostile::cleanup()
{
    m_api.reset();
    m_session.reset();
}

// A new client is answered, a new subscriber gets the pupil data of a new result.
void TestLiveHostile::stillServes()
{
    Remote remote(m_context, m_api->remotePort());
    QCOMPARE(remote.ask("v").value_or(QString()), QStringLiteral(IRISEL_VERSION));
    Subscriber subscriber(m_context, m_api->subPort(), {"pupil."});
    QVERIFY(subscriber.sync(remote));
    emit m_session->eyeResultReady(eyeResult(7));
    const std::optional<Message> pupil = subscriber.next(QStringLiteral("pupil.0.2d"));
    QVERIFY(pupil);
    QCOMPARE(pupil->map["diameter"].toDouble(), 40.0);
}

void TestLiveHostile::hostileClients_data()
{
    QTest::addColumn<QString>("client");
    for (const char *client : {"malformed annotation", "annotation that is no map", "unknown topic",
                               "three-part message", "100 MB request", "100 MB annotation", "burst of 1,000 requests",
                               "burst of 10,000 requests", "subscriber that never reads"})
        QTest::newRow(client) << QString::fromLatin1(client);
}

void TestLiveHostile::hostileClients()
{
    QFETCH(QString, client);
    LiveApi &api = *m_api;
    const LiveServer::Stats before = api.stats();

    if (client == QLatin1String("malformed annotation") || client == QLatin1String("annotation that is no map")
        || client == QLatin1String("unknown topic") || client == QLatin1String("three-part message")) {
        // Dropped, counted, nothing republished; the well-formed message after it goes through.
        Remote remote(m_context, api.remotePort());
        Subscriber subscriber(m_context, api.subPort(), {""});
        QVERIFY(subscriber.sync(remote));
        ClientPublisher publisher(m_context, api.pubPort());
        QVERIFY(publisher.sync(subscriber));
        const qint64 refused = api.stats().refused;
        if (client == QLatin1String("malformed annotation")) {
            publisher.send("annotation", std::string("\x85\xa5label", 7)); // a map of five entries, cut short
        } else if (client == QLatin1String("annotation that is no map")) {
            publisher.send("annotation", std::string("\x93\x01\x02\x03", 4));
        } else if (client == QLatin1String("unknown topic")) {
            publisher.send("annotations", MapWriter(1).add("label", 1).bytes());
            // Not listened to at all on the client port: filtered out before it reaches anything.
            publisher.send("pupil.0.2d", MapWriter(1).add("norm_pos", 1).bytes());
        } else {
            publisher.socket().send(zmq::str_buffer("annotation"), zmq::send_flags::sndmore);
            publisher.socket().send(zmq::str_buffer("x"), zmq::send_flags::sndmore);
            publisher.socket().send(zmq::buffer(MapWriter(0).bytes()), zmq::send_flags::none);
        }
        publisher.send("annotation.next", MapWriter(1).add("label", std::string("next")).bytes());
        // Nothing before the next marker but stray synchronisations: the hostile message was not republished.
        std::optional<Message> next;
        while ((next = subscriber.next()) && next->topic == QStringLiteral("notify.sync")) {
        }
        QVERIFY(next);
        QCOMPARE(next->topic, QStringLiteral("annotation.next"));
        QTRY_COMPARE(api.stats().refused, refused + 1);
        QCOMPARE(api.stats().annotations, before.annotations + 1);
    } else if (client == QLatin1String("100 MB request")) {
        // The sender is cut off before the message is taken in; nothing is answered to it.
        Remote big(m_context, api.remotePort());
        QVERIFY(!big.ask(bigText(100 << 20), 1000));
        QCOMPARE(api.stats().requests, before.requests);
    } else if (client == QLatin1String("100 MB annotation")) {
        Remote remote(m_context, api.remotePort());
        Subscriber subscriber(m_context, api.subPort(), {"annotation"});
        QVERIFY(subscriber.sync(remote));
        ClientPublisher publisher(m_context, api.pubPort());
        QVERIFY(publisher.sync(subscriber));
        publisher.send("annotation", MapWriter(1).add("label", bigText(100 << 20)).bytes());
        QVERIFY(!subscriber.next(QStringLiteral("annotation"), 1000));
        QCOMPARE(api.stats().annotations, before.annotations);
    } else if (client.startsWith(QLatin1String("burst of"))) {
        // Requests sent without waiting for the answers, as a dealer does.
        // The thousand are all answered, in order; of the ten thousand, with
        // requests the program carries out among them, what comes back is
        // answers (those past the high-water marks are dropped).
        const bool large = client.contains(QLatin1String("10,000"));
        const int count = large ? 10000 : 1000;
        const std::vector<std::string> requests = large
            ? std::vector<std::string>{"t", "v", "nonsense", "SUB_PORT", "c", "R"}
            : std::vector<std::string>{"t", "v", "nonsense", "SUB_PORT"};
        const auto answers = [&](const std::string &request, const QString &text) {
            if (request == "t")
                return text.contains(QLatin1Char('.')) && text.toDouble() > 0;
            if (request == "v")
                return text == QStringLiteral(IRISEL_VERSION);
            if (request == "nonsense")
                return text.startsWith(QStringLiteral("Not understood: \"nonsense\""));
            if (request == "SUB_PORT")
                return text == QString::number(api.subPort());
            // Carried out by the program: answered, or said to be busy or late.
            const bool waited = text.startsWith(QStringLiteral("Busy")) || text.startsWith(QStringLiteral("Not answered in time"));
            if (request == "c")
                return text == QStringLiteral("No calibration is running.") || waited;
            return text == QStringLiteral("Not available: nothing here records.") || waited;
        };
        zmq::socket_t dealer(m_context, zmq::socket_type::dealer);
        dealer.set(zmq::sockopt::linger, 0);
        dealer.connect(endpoint(api.remotePort()));
        for (int i = 0; i < count; ++i) {
            dealer.send(zmq::str_buffer(""), zmq::send_flags::sndmore);
            dealer.send(zmq::buffer(requests[std::size_t(i) % requests.size()]), zmq::send_flags::none);
        }
        int answered = 0;
        while (answered < count && waitReadable(dealer, 3000)) {
            zmq::message_t empty, answer;
            QVERIFY(dealer.recv(empty));
            QVERIFY(empty.more() && empty.size() == 0);
            QVERIFY(dealer.recv(answer));
            const QString text = QString::fromStdString(answer.to_string());
            bool known = false;
            if (large) {
                for (const std::string &request : requests)
                    known = known || answers(request, text);
            } else {
                known = answers(requests[std::size_t(answered) % requests.size()], text);
            }
            QVERIFY2(known, qPrintable(QStringLiteral("answer %1: %2").arg(answered).arg(text)));
            ++answered;
        }
        if (large)
            QVERIFY2(answered > 1000, qPrintable(QString::number(answered)));
        else
            QCOMPARE(answered, count);
    } else if (client == QLatin1String("subscriber that never reads")) {
        // A subscriber with a small receive buffer that never reads, beside one that does.
        Remote remote(m_context, api.remotePort());
        zmq::socket_t lazy(m_context, zmq::socket_type::sub);
        lazy.set(zmq::sockopt::linger, 0);
        lazy.set(zmq::sockopt::rcvbuf, 4096);
        lazy.set(zmq::sockopt::rcvhwm, 100);
        lazy.set(zmq::sockopt::subscribe, "");
        lazy.connect(endpoint(api.subPort()));
        Subscriber reader(m_context, api.subPort(), {"pupil."});
        QVERIFY(reader.sync(remote));
        QTRY_COMPARE(api.subscriberCount(), 2);
        QSignalSpy results(m_session.get(), &GazeSession::pupilResult);
        SyntheticRig rig(SyntheticRig::Params{});
        const cv::Mat picture = rig.renderEye(rig.stateAt(14.0), 0);
        qint64 k = 0;
        qint64 settled = 0;
        int frames = 0;
        // Far more than every queue and socket buffer holds, with real frames
        // through the session among them. Each round fits the API's inlet and
        // is published (a pupil and a gaze datum a result) before the next.
        const qint64 publishedBefore = api.stats().published;
        for (int round = 0; round < 60; ++round) {
            for (int i = 0; i < 1000; ++i, ++k)
                emit m_session->eyeResultReady(eyeResult(k));
            m_session->processEyeFrame(picture, Yx::time_stamp(1700000000000000 + k * 8333));
            ++frames;
            QTRY_VERIFY_WITH_TIMEOUT(api.stats().published - publishedBefore >= 2000 * (round + 1), 60000);
            if (round == 20)
                settled = residentKb();
        }
        QCOMPARE(results.count(), frames); // every frame searched and its result out
        QCOMPARE(api.stats().eyesDropped, 0);
        const qint64 grown = residentKb() - settled;
        QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(grown)));
        // The reading subscriber still receives what is published now.
        QVERIFY(reader.sync(remote));
        const qint64 published = api.stats().published - publishedBefore;
        // What waited for the lazy one is bounded by the high-water marks and
        // the socket buffers: most of what was published was dropped for it.
        qint64 waited = 0;
        zmq::message_t part;
        while (waitReadable(lazy, 500)) {
            while (lazy.recv(part, zmq::recv_flags::dontwait))
                waited += part.more() ? 0 : 1;
        }
        QVERIFY2(waited < published / 2, qPrintable(QStringLiteral("%1 of %2 messages").arg(waited).arg(published)));
    }
    stillServes();
}

QTEST_GUILESS_MAIN(TestLiveHostile)
#include "tst_livehostile.moc"
