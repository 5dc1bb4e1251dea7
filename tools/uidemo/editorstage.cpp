/*
 * Builds the editor screens one page at a time: a configuration column and the panels (sprites)
 * that show its sources, side by side in one horizontal row. showPage clears the row, builds the
 * column with column(), adds panels with addSprite() and ends with a stretch; settle() then pumps
 * events until those panels show pictures, and shotName() gives the file name for the same page
 * index. The row, the list of panels and the shared recordings object are the state every page
 * rebuilds, and clear() tears them down again, from the destructor too. Pages 0 to 3 are filters,
 * camera, recorder and movie controls.
 */
#include "editorstage.h"

#include "media/capture/virtualbackend.h"
#include "media/device.h"
#include "media/informationdevice.h"
#include "media/informationfile.h"
#include "media/managerfilter.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "media/recordings.h"
#include "ui/filteritemview.h"
#include "ui/filterlistview.h"
#include "ui/framedisplayerqt.h"
#include "ui/listrenderproperties.h"
#include "ui/moviecontrolview.h"
#include "ui/propertylistview.h"
#include "ui/sprite.h"
#include "ui/writercfgview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Looks for a side file with the same complete base name and the .yxf suffix beside the movie,
// e.g. eye.avi next to eye.yxf, and passes an empty path when there is none. The information and
// the reader share one MovieFile.
Publisher moviePublisher(const QString &path, const QString &name, Information::Information_role role)
{
    const QFileInfo info(path);
    const QString side = info.dir().filePath(info.completeBaseName() + QStringLiteral(".yxf"));
    auto file = QSharedPointer<MovieFile>::create(path, QFileInfo::exists(side) ? side : QString());
    auto information = QSharedPointer<InformationFile>::create(file);
    information->role = role;
    return {name, information, QSharedPointer<Yx::MovieReader>::create(file), QRect()};
}

// The box owns its layout and the content once added, so callers only place the box.
QGroupBox *group(const QString &title, QWidget *content)
{
    auto *box = new QGroupBox(title);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addWidget(content);
    return box;
}

// Sets an entry as a user would: ticks "Enabled", then moves the slider.
void setEntry(FilterListView *view, int id, int value)
{
    // The id is used directly as the row index in the view, so it must be a ManagerFilter value in
    // the view's order. The slider gets the value plus 100: -22 becomes 78, 0 becomes 100.
    FilterItemView *item = view->items().at(id);
    item->enabledBox()->setChecked(true);
    if (item->slider())
        item->slider()->setValue(value + 100);
}

} // namespace

// The style sheet matches object names, so the page and its title take effect only through the
// names column() sets.
EditorStage::EditorStage(const QString &eyeMovie, const QString &frontMovie, const QString &recordingFolder)
    : m_eyeMovie(eyeMovie), m_frontMovie(frontMovie), m_recordingFolder(recordingFolder)
{
    setObjectName(QStringLiteral("EditorStage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#EditorStage{background:#1b1f25;}"
                                 "#EditorPage{background:#1f242b; border-right:1px solid #2f363f;}"
                                 "#EditorPageTitle{color:#9aa3ae; font-weight:bold; font-size:10pt;}"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 24, 0);
    m_row->setSpacing(24);

    // A grey eye camera, as the camera explorer would open it.
    m_backend = std::make_shared<Yx::Capture::VirtualBackend>();
    m_recordings = std::make_unique<Yx::Recordings>();
}

EditorStage::~EditorStage()
{
    clear();
}

// The names follow showPage's page numbers, 0 to 3, with 3 being its default case.
QString EditorStage::shotName(int page)
{
    static const char *const names[] = {"07-editor-filters.png", "08-editor-camera.png", "09-editor-recorder.png",
                                        "10-editor-movie-controls.png"};
    return QString::fromLatin1(names[page]);
}

void EditorStage::clear()
{
    // Recordings stop before the widgets showing their sources are deleted.
    m_recordings->stopAll();
    // takeAt(0) until empty also removes the stretch items; their widget() is null, which delete
    // accepts.
    while (QLayoutItem *item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Both pointed into widgets just deleted.
    m_page = nullptr;
    m_sprites.clear();
}

void EditorStage::settle(int limitMs)
{
    // Until every panel of the page shows its source (a busy machine starts
    // them late), then a little longer for the layouts to follow.
    QElapsedTimer clock;
    clock.start();
    auto shown = [this] {
        // With no panels the page counts as shown at once, so only the extra wait below runs.
        for (Sprite *sprite : qAsConst(m_sprites)) {
            if (!sprite->display()->hasPicture())
                return false;
        }
        return true;
    };
    while (clock.elapsed() < limitMs && !shown())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The extra 400 ms run even when the limit was already reached.
    const qint64 after = clock.elapsed() + 400;
    while (clock.elapsed() < after)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

Sprite *EditorStage::addSprite(Sprite *sprite)
{
    // Every panel starts at 512 x 384; a page may resize it afterwards, as the recorder and
    // movie-control pages do.
    m_row->addWidget(sprite, 0, Qt::AlignTop);
    sprite->resizeContentTo(QSize(512, 384));
    // Kept so settle() can wait on this panel's display.
    m_sprites.append(sprite);
    return sprite;
}

// The configuration menu's column: its title and the source it configures.
QWidget *EditorStage::column(const QString &sourceName)
{
    // Called before addSprite on every page, so the column sits leftmost in the row.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("EditorPage"));
    m_page->setAttribute(Qt::WA_StyledBackground, true);
    m_page->setFixedWidth(420);
    auto *layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("System"));
    title->setObjectName(QStringLiteral("EditorPageTitle"));
    layout->addWidget(title);
    // The recorder page passes an empty name and so has no publisher selector.
    if (!sourceName.isEmpty()) {
        auto *select = new QHBoxLayout;
        select->addWidget(new QLabel(QStringLiteral("Select publisher:")));
        auto *names = new QComboBox;
        names->addItem(sourceName);
        select->addWidget(names, 1);
        layout->addLayout(select);
    }
    m_row->addWidget(m_page);
    return m_page;
}

void EditorStage::showPage(int page)
{
    // Each page starts from an empty row and no running recordings.
    clear();
    switch (page) {
    case 0: {
        // A movie's filters: brightness and contrast raised, the picture beside follows.
        const Publisher eye = moviePublisher(m_eyeMovie, QStringLiteral("eye"), Information::EYE);
        QWidget *page = column(eye.name);
        auto *filters = new FilterListView(eye.publisher->filterManager());
        setEntry(filters, Yx::ManagerFilter::BRIGHTNESS, -22);
        setEntry(filters, Yx::ManagerFilter::CONTRAST, 6);
        setEntry(filters, Yx::ManagerFilter::MIRROR_X, 0);
        // The cast holds because column() gave the page a QVBoxLayout.
        auto *layout = static_cast<QVBoxLayout *>(page->layout());
        layout->addWidget(group(QStringLiteral("Transformations"), filters));
        layout->addStretch(1);
        addSprite(new Sprite(eye));
        break;
    }
    case 1: {
        // A camera: its properties, the chain without its mirror rows, the render flags.
        const QString path = m_backend->plug([] {
            Yx::Capture::VirtualCameraSpec spec;
            spec.name = QStringLiteral("USB2.0 Camera");
            spec.source = QStringLiteral("grey");
            spec.colour = false;
            return spec;
        }());
        auto device = QSharedPointer<Yx::Device>::create(Yx::Capture::Backends({m_backend}),
                                                         Yx::Capture::Moniker{QStringLiteral("virtual"), path, {}});
        device->setRenderProperties(false, true, false);
        QWidget *page = column(QStringLiteral("EyeCamera"));
        auto *layout = static_cast<QVBoxLayout *>(page->layout());
        layout->addWidget(group(QStringLiteral("Camera filters"), new PropertyListView(device)));
        auto *filters = new FilterListView(device->filterManager());
        // Hidden before setEntry so only the remaining rows are shown; brightness is still set
        // through its row index.
        filters->setShowMirror(false);
        setEntry(filters, Yx::ManagerFilter::BRIGHTNESS, -15);
        layout->addWidget(group(QStringLiteral("Additional filters"), filters));
        layout->addWidget(group(QStringLiteral("Render"), new ListRenderProperties(device)));
        layout->addStretch(1);
        auto information = QSharedPointer<InformationDevice>::create(device, device->output());
        addSprite(new Sprite({QStringLiteral("EyeCamera"), information, device, QRect()}));
        break;
    }
    case 2: {
        // The recorder: three sources, the front one recording.
        const Publisher eye = moviePublisher(m_eyeMovie, QStringLiteral("eye"), Information::EYE);
        const Publisher front = moviePublisher(m_frontMovie, QStringLiteral("front"), Information::FRONT);
        QWidget *page = column(QString());
        auto *recorder = new WriterCfgView(m_recordings.get());
        recorder->setFolder(m_recordingFolder);
        auto *layout = static_cast<QVBoxLayout *>(page->layout());
        layout->addWidget(recorder, 1);
        // Both panels are added before their sizes are read; the front one is resized first, so
        // the recorder gets 480 x 270 for it.
        Sprite *eyeSprite = addSprite(new Sprite(eye));
        Sprite *frontSprite = addSprite(new Sprite(front));
        frontSprite->resizeContentTo(QSize(480, 270));
        recorder->addSource(eye, eyeSprite->nativeSize());
        recorder->addSource(front, frontSprite->nativeSize());
        // A third source with no panel, fed from the eye movie under its own name.
        recorder->addSource(moviePublisher(m_eyeMovie, QStringLiteral("eye_pupil_roi"), Information::NONE));
        recorder->startRecording(QStringLiteral("front"));
        break;
    }
    default: {
        // The playback bar of a movie panel, shown while the mouse is over it.
        const Publisher front = moviePublisher(m_frontMovie, QStringLiteral("front"), Information::FRONT);
        Sprite *sprite = addSprite(new Sprite(front));
        sprite->resizeContentTo(QSize(768, 432));
        // Acts as if the mouse entered, so the playback bar is visible without a pointer.
        sprite->onContentEnter();
        break;
    }
    }
    // Keeps the column and panels packed to the left.
    m_row->addStretch(1);
}
