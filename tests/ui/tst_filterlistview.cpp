// Protects the filter chain editor: each entry driven from its row (Enabled,
// the slider by keyboard, Reset) changes the picture the panel shows, Reset
// puts everything back with one notice, and the treatment time, mirror rows
// and GPU choice show what the chain does.
#define QTEST_QPA_MOUSE_HANDLING
#include "media/gpu/gpulayer.h"
#include "media/managerfilter.h"
#include "ui/filteritemview.h"
#include "ui/filterlistview.h"
#include "ui/framedisplayerqt.h"
#include "ui/sprite.h"

#include "sourcefixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <memory>

namespace {

const QSize kMovie(64, 48);
const int kFrames = 300;
const double kFps = 30; // 10 s, longer than any case needs

// The top-left quarter is orange-brown, the rest light grey: every entry,
// the mirrors included, changes what the top-left sample shows.
cv::Mat moviePicture()
{
    cv::Mat picture(kMovie.height(), kMovie.width(), CV_8UC3, cv::Scalar(200, 200, 200));
    picture(cv::Rect(0, 0, kMovie.width() / 2, kMovie.height() / 2)).setTo(cv::Scalar(40, 80, 160));
    return picture;
}

// Sample points, in picture coordinates: centres of the top-left and bottom-right quarters.
const QPoint kSamples[] = {QPoint(16, 12), QPoint(48, 36)};

QColor pictureColour(const cv::Mat &bgr, QPoint at)
{
    const cv::Vec3b pixel = bgr.at<cv::Vec3b>(at.y(), at.x());
    return QColor(pixel[2], pixel[1], pixel[0]);
}

// What the panel's display shows at picture point `at`.
QColor shownColour(FrameDisplayerQt *display, QPoint at)
{
    const QImage shown = display->grab().toImage();
    const QRect target = display->targetRect();
    const QPoint point(target.x() + at.x() * target.width() / kMovie.width(),
                       target.y() + at.y() * target.height() / kMovie.height());
    return shown.pixelColor(point);
}

// Movie compression and scaling move colours by a few levels.
bool near(const QColor &a, const QColor &b)
{
    const int tolerance = 18;
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool showsPicture(FrameDisplayerQt *display, const cv::Mat &expected)
{
    for (QPoint at : kSamples) {
        if (!near(shownColour(display, at), pictureColour(expected, at)))
            return false;
    }
    return true;
}

} // namespace

class TestFilterListView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void entryChangesThePanelPicture_data();
    void entryChangesThePanelPicture();
    void treatmentTime();
    void mirrorRowsAndGpu();

private:
    QTemporaryDir m_dir;
    QString m_movie;
    std::unique_ptr<Sprite> m_sprite;
    std::unique_ptr<FilterListView> m_editor;
    QSharedPointer<Yx::ManagerFilter> m_chain;
};

void TestFilterListView::initTestCase()
{
    Yx::registerMediaTypes();
    qRegisterMetaType<Yx::ManagerFilter::Filter>();
    m_movie = m_dir.filePath(QStringLiteral("filters.avi"));
    cv::VideoWriter movie(m_movie.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps,
                          cv::Size(kMovie.width(), kMovie.height()), true);
    QVERIFY(movie.isOpened());
    const cv::Mat picture = moviePicture();
    for (int i = 0; i < kFrames; ++i)
        movie.write(picture);
}

void TestFilterListView::init()
{
    const Publisher publisher = fixture::moviePublisher(m_movie, QStringLiteral("filters"));
    m_chain = publisher.publisher->filterManager();
    m_sprite = std::make_unique<Sprite>(publisher);
    m_sprite->show();
    m_editor = std::make_unique<FilterListView>(m_chain);
    m_editor->resize(420, 260);
    m_editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_sprite.get()));
    QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
    QTRY_VERIFY(m_sprite->display()->hasPicture());
}

void TestFilterListView::cleanup()
{
    m_editor.reset();
    m_sprite.reset();
    m_chain.reset();
}

void TestFilterListView::entryChangesThePanelPicture_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("key"); // moves the slider to an end; 0 for the mirrors
    QTest::addColumn<int>("value");
    QTest::newRow("brightness +100") << 0 << int(Qt::Key_End) << 100;
    QTest::newRow("contrast -100") << 1 << int(Qt::Key_Home) << -100;
    QTest::newRow("hue +100") << 2 << int(Qt::Key_End) << 100;
    QTest::newRow("saturation -100") << 3 << int(Qt::Key_Home) << -100;
    QTest::newRow("mirror x") << 4 << 0 << 0;
    QTest::newRow("mirror y") << 5 << 0 << 0;
}

void TestFilterListView::entryChangesThePanelPicture()
{
    QFETCH(int, id);
    QFETCH(int, key);
    QFETCH(int, value);
    const cv::Mat original = moviePicture();
    FrameDisplayerQt *display = m_sprite->display();
    QTRY_VERIFY(showsPicture(display, original));

    FilterItemView *item = m_editor->items().at(id);
    QCOMPARE(item->filter().id, quint8(id));
    QCOMPARE(item->slider() != nullptr, id <= 3);
    if (item->slider())
        QVERIFY(!item->slider()->isEnabled()); // only while the entry is enabled
    QSignalSpy modified(item, &FilterItemView::onFilterModified);
    QTest::mouseClick(item->enabledBox(), Qt::LeftButton, {}, QPoint(8, item->enabledBox()->height() / 2));
    QVERIFY(item->enabledBox()->isChecked());
    if (key) {
        QVERIFY(item->slider()->isEnabled());
        QTest::keyClick(item->slider(), Qt::Key(key));
        QCOMPARE(item->valueLabel()->text(), QString::number(value));
    }
    QCOMPARE(modified.count(), key ? 2 : 1);
    const Yx::ManagerFilter::Filter stored = m_chain->filters().at(id);
    QVERIFY(stored.enabled);
    QCOMPARE(stored.value, value);

    // The panel shows what the chain makes of the movie's picture.
    Yx::ManagerFilter reference;
    reference.setFilter(id, value, true);
    const cv::Mat expected = reference.apply(original);
    QVERIFY(!showsPicture(display, original) ||
            !near(pictureColour(expected, kSamples[0]), pictureColour(original, kSamples[0])));
    QTRY_VERIFY2(showsPicture(display, expected), qPrintable(shownColour(display, kSamples[0]).name()));

    // Reset: one notice with the neutral, disabled entry; the picture comes back.
    modified.clear();
    QTest::mouseClick(item->resetButton(), Qt::LeftButton);
    QCOMPARE(modified.count(), 1);
    const auto notice = modified.first().first().value<Yx::ManagerFilter::Filter>();
    QCOMPARE(notice.id, quint8(id));
    QCOMPARE(notice.value, 0);
    QCOMPARE(notice.enabled, false);
    QVERIFY(!item->enabledBox()->isChecked());
    if (item->slider()) {
        QCOMPARE(item->slider()->value(), 100);
        QVERIFY(!item->slider()->isEnabled());
        QCOMPARE(item->valueLabel()->text(), QStringLiteral("0"));
    }
    QCOMPARE(m_chain->filters().at(id).enabled, false);
    QCOMPARE(m_chain->filters().at(id).value, 0);
    QTRY_VERIFY(showsPicture(display, original));
}

void TestFilterListView::treatmentTime()
{
    QCOMPARE(FilterListView::treatmentText(0), QStringLiteral("Treatment time : 0ms."));
    QCOMPARE(FilterListView::treatmentText(1.23456789), QStringLiteral("Treatment time : 1.23457ms."));
    // The label follows the chain as the movie plays, from the source's thread.
    m_editor->treatmentLabel()->setText(QString());
    QTRY_VERIFY(m_editor->treatmentLabel()->text().contains(
        QRegularExpression(QStringLiteral("^Treatment time : [0-9.e+-]+ms\\.$"))));
}

void TestFilterListView::mirrorRowsAndGpu()
{
    const QVector<FilterItemView *> items = m_editor->items();
    QCOMPARE(items.size(), 6);
    const QStringList names = {QStringLiteral("Brightness : "), QStringLiteral("Contrast : "),
                               QStringLiteral("Hue : "),        QStringLiteral("Saturation : "),
                               QStringLiteral("Mirror X : "),   QStringLiteral("Mirror Y : ")};
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(items[i]->nameLabel()->text(), names[i]);
        QVERIFY(items[i]->isVisible());
    }
    m_editor->setShowMirror(false);
    QVERIFY(items[3]->isVisible());
    QVERIFY(!items[4]->isVisible());
    QVERIFY(!items[5]->isVisible());
    m_editor->setShowMirror(true);
    QVERIFY(items[4]->isVisible());

    // "Gpu compute" asks the chain for the GPU, or explains why it cannot.
    QCheckBox *gpu = m_editor->gpuBox();
    QCOMPARE(gpu->isEnabled(), Yx::gpuUsable());
    if (!Yx::gpuUsable()) {
        QVERIFY(!gpu->toolTip().isEmpty());
    } else {
        QTest::mouseClick(gpu, Qt::LeftButton, {}, QPoint(8, gpu->height() / 2));
        QVERIFY(m_chain->gpu());
    }
}

QTEST_MAIN(TestFilterListView)
#include "tst_filterlistview.moc"
