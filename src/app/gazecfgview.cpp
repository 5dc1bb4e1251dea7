/*
 * Builds the gaze panel's three group boxes and keeps the front and eye camera combo boxes in step
 * with the known sources and with each other. Sources enter m_sources through addSource and leave
 * through removeSource. Every role change goes through chooseSource, whether the user activates a
 * combo item, addSource brings a preset role, or another caller asks for it. chooseSource updates
 * the combos, the sources' Information roles, the settings' camera codes, the marker size and the
 * onRoleChanged signal. The blank entry at index 0 of each combo stands for no source and is never
 * removed.
 */
#include "app/gazecfgview.h"

#include "settings/settings.h"
#include "media/informationdevice.h"
#include "network/informationstream.h"
#include "ui/uiresources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Marker size used when the front source's frame width is unknown or not positive; it matches the
// initial value of m_gazeMarkerSize.
constexpr int kDefaultMarkerSize = 28;

// Each call makes a separate box, so each of the three graph rows gets its own.
QCheckBox *evolutionBox()
{
    return new QCheckBox(QStringLiteral("Display evolution"));
}

// The style sheet draws the button by its "state" property.
void restyle(QWidget *widget)
{
    // Qt does not re-evaluate style sheet selectors when a dynamic property changes; unpolishing
    // and polishing again makes the new "state" value take effect.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

GazeCfgView::GazeCfgView(Settings *settings, QWidget *parent)
    : CfgSubmenu(parent), m_frontCombo(new QComboBox), m_eyeCombo(new QComboBox),
      m_zoneBox(new QCheckBox(QStringLiteral("Manual zone"))), m_pupilBox(evolutionBox()),
      m_blinkingBox(evolutionBox()), m_gazeBox(evolutionBox()),
      m_calibrate(new QPushButton(QStringLiteral("Calibrate"))), m_zoneLabel(new QLabel(QStringLiteral("[x y; w h]"))),
      m_pupilLabel(new QLabel(QStringLiteral("[x y; r]"))), m_blinkingLabel(new QLabel(QStringLiteral("[boolean]"))),
      m_gazeLabel(new QLabel(QStringLiteral("[x y]")))
{
    m_settings = settings;
    setObjectName(QStringLiteral("GazeCfgView"));
    // Index 0 of each combo is an empty entry meaning no source; removeName, selectName and
    // setRecordingState rely on it staying first.
    for (QComboBox *combo : {m_frontCombo, m_eyeCombo}) {
        combo->addItem(QString());
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(12);
    }
    m_calibrate->setObjectName(QStringLiteral("CalibrateButton"));
    // True means the next click starts a calibration; onCalibrateClicked flips it after each
    // click.
    m_calibrate->setProperty("state", true);
    // All four value labels share one object name, so the style sheet can style them together.
    for (QLabel *label : {m_zoneLabel, m_pupilLabel, m_blinkingLabel, m_gazeLabel})
        label->setObjectName(QStringLiteral("GazeValue"));

    auto *assignment = new QGroupBox(QStringLiteral("Assignement"));
    auto *roles = new QGridLayout(assignment);
    roles->addWidget(new QLabel(QStringLiteral("Front camera:")), 0, 0);
    roles->addWidget(m_frontCombo, 0, 1);
    roles->addWidget(new QLabel(QStringLiteral("Eye camera:")), 1, 0);
    roles->addWidget(m_eyeCombo, 1, 1);
    roles->setColumnStretch(1, 1);

    auto *values = new QGroupBox(QStringLiteral("Consigne"));
    auto *grid = new QGridLayout(values);
    const QString titles[] = {QStringLiteral("Zone:"), QStringLiteral("Pupil:"), QStringLiteral("Blinking:"),
                              QStringLiteral("Gaze:")};
    QLabel *labels[] = {m_zoneLabel, m_pupilLabel, m_blinkingLabel, m_gazeLabel};
    QCheckBox *boxes[] = {m_zoneBox, m_pupilBox, m_blinkingBox, m_gazeBox};
    // Row r holds titles[r], labels[r] and boxes[r], so the three arrays must stay in the same
    // order.
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(titles[row]), row, 0);
        grid->addWidget(labels[row], row, 1);
        grid->addWidget(boxes[row], row, 2);
    }
    grid->setColumnStretch(1, 1);

    auto *calibration = new QGroupBox(QStringLiteral("Calibration"));
    auto *calibrationLayout = new QVBoxLayout(calibration);
    calibrationLayout->addWidget(m_calibrate);

    // The boxes keep their height: a tall page scrolls instead of squeezing their rows.
    for (QGroupBox *box : {assignment, values, calibration})
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(assignment);
    layout->addWidget(values);
    layout->addWidget(calibration);
    // The closing stretch stays last; addSection inserts its widgets just before it.
    layout->addStretch(1);

    // activated fires only on a user choice; the blank entry's text is empty, so choosing it
    // leaves the role without a source.
    connect(m_frontCombo, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { chooseSource(Information::FRONT, m_frontCombo->itemText(index)); });
    connect(m_eyeCombo, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { chooseSource(Information::EYE, m_eyeCombo->itemText(index)); });
    // setChecked does not emit clicked, so onBtnZone reports user clicks only and is forwarded
    // straight out as a signal.
    connect(m_zoneBox, &QCheckBox::clicked, this, &GazeCfgView::onBtnZone);
    // toggled fires on any change of the checked state, programmatic ones included;
    // setGraphChecked blocks it when asked to.
    connect(m_pupilBox, &QCheckBox::toggled, this, [this](bool on) { emit onGraphPressed(PUPIL, on); });
    connect(m_blinkingBox, &QCheckBox::toggled, this, [this](bool on) { emit onGraphPressed(BLINKING, on); });
    connect(m_gazeBox, &QCheckBox::toggled, this, [this](bool on) { emit onGraphPressed(GAZE, on); });
    connect(m_calibrate, &QPushButton::clicked, this, &GazeCfgView::onCalibrateClicked);
}

void GazeCfgView::insertName(QComboBox *combo, const QString &name)
{
    // Empty names and names already listed are skipped, so adding the same source twice leaves one
    // entry.
    if (!name.isEmpty() && combo->findText(name) < 0)
        combo->addItem(name);
}

void GazeCfgView::removeName(QComboBox *combo, const QString &name)
{
    const int index = combo->findText(name);
    // index > 0 keeps the blank entry at 0 from ever being removed; a name that is not listed
    // gives -1 and is ignored.
    if (index > 0)
        combo->removeItem(index);
}

void GazeCfgView::selectName(QComboBox *combo, const QString &name)
{
    // Empty or unlisted names fall back to the blank entry; for example, a role cleared by
    // removeSource shows index 0.
    const int index = name.isEmpty() ? 0 : combo->findText(name);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

void GazeCfgView::addSource(const Publisher &publisher)
{
    // Nameless sources are ignored, because the name is the key in m_sources and the only text in
    // the combos.
    if (publisher.name.isEmpty())
        return;
    // A second source with the same name replaces the stored one.
    m_sources.insert(publisher.name, publisher);
    // A source without Information counts as having no role.
    const Information::Information_role role = publisher.information ? publisher.information->role : Information::NONE;
    switch (role) {
    case Information::FRONT:
        insertName(m_frontCombo, publisher.name);
        // A source arriving with a role takes it at once, and any previous source of that role
        // moves back into the other combo.
        chooseSource(Information::FRONT, publisher.name);
        break;
    case Information::EYE:
        insertName(m_eyeCombo, publisher.name);
        chooseSource(Information::EYE, publisher.name);
        break;
    default:
        // Sources without a role are offered in both combos but are not chosen.
        insertName(m_frontCombo, publisher.name);
        insertName(m_eyeCombo, publisher.name);
        break;
    }
}

void GazeCfgView::removeSource(const Publisher &publisher)
{
    const QString &name = publisher.name;
    m_sources.remove(name);
    // A role whose source is gone is left without one; the panel is gone
    // with it, so there is nothing to tell.
    if (m_frontName == name)
        m_frontName.clear();
    if (m_eyeName == name)
        m_eyeName.clear();
    removeName(m_frontCombo, name);
    removeName(m_eyeCombo, name);
    // Selecting again shows the blank entry for a cleared role and restores the right item, since
    // removing the current item changes the combo's selection.
    selectName(m_frontCombo, m_frontName);
    selectName(m_eyeCombo, m_eyeName);
}

void GazeCfgView::chooseSource(Information::Information_role role, const QString &chosen)
{
    // Other roles are ignored, so NONE cannot be assigned through here.
    if (role != Information::FRONT && role != Information::EYE)
        return;
    const bool front = role == Information::FRONT;
    QComboBox *combo = front ? m_frontCombo : m_eyeCombo;
    QComboBox *other = front ? m_eyeCombo : m_frontCombo;
    QString &current = front ? m_frontName : m_eyeName;
    // Names not in m_sources are treated as empty, which clears the role.
    const QString name = m_sources.contains(chosen) ? chosen : QString();
    // The combo is set before the no-change test, so it shows the role's source even when nothing
    // changes.
    selectName(combo, name);
    if (name == current)
        return;

    // Trace: front was A and the user picks B. A gets role NONE, returns to the eye combo and is
    // announced first. B leaves the eye combo, gets FRONT, its identifier goes to the settings,
    // and B is announced last.
    const QString previous = current;
    current = name;
    if (!previous.isEmpty()) {
        const Publisher &before = m_sources[previous];
        if (before.information)
            before.information->role = Information::NONE;
        insertName(other, previous);
        emit onRoleChanged(previous, Information::NONE);
    }
    const Publisher chosenSource = m_sources.value(name);
    if (!name.isEmpty()) {
        removeName(other, name);
        if (chosenSource.information)
            chosenSource.information->role = role;
    }
    // An empty code is stored when the role is cleared or the source has no Information.
    const QString code = chosenSource.information ? chosenSource.information->identifier : QString();
    if (front) {
        if (m_settings)
            m_settings->setFrontCameraCode(code);
        // Clearing the front role keeps the last marker size.
        if (!name.isEmpty())
            m_gazeMarkerSize = markerSizeOf(name);
    } else {
        if (m_settings)
            m_settings->setEyeCameraCode(code);
    }
    if (!name.isEmpty())
        emit onRoleChanged(name, role);
}

int GazeCfgView::markerSizeOf(const QString &name) const
{
    const QSharedPointer<Information> information = m_sources.value(name).information;
    int width = -1;
    // Only device and stream Information carry a width; other kinds fall to the default.
    if (auto *device = dynamic_cast<InformationDevice *>(information.data()))
        width = device->width;
    else if (auto *stream = dynamic_cast<InformationStream *>(information.data()))
        width = stream->width;
    // The shift divides the width by 16: a 640-pixel frame gives 40 and a 1920 one gives 120. A
    // width that is zero, negative or unknown gives 28.
    return width > 0 ? (width >> 4) : kDefaultMarkerSize;
}

void GazeCfgView::onCalibrateClicked()
{
    // The signal carries the action of this click (true starts, false stops); the button then
    // shows and stores the opposite action.
    const bool start = m_calibrate->property("state").toBool();
    emit onCalibratePressed(start);
    m_calibrate->setText(start ? QStringLiteral("Terminate calibration") : QStringLiteral("Calibrate"));
    m_calibrate->setProperty("state", !start);
    restyle(m_calibrate);
}

void GazeCfgView::resetCalibrateButton()
{
    m_calibrate->setText(QStringLiteral("Calibrate"));
    m_calibrate->setProperty("state", true);
    restyle(m_calibrate);
}

void GazeCfgView::showCalibrationRunning()
{
    m_calibrate->setText(QStringLiteral("Terminate calibration"));
    m_calibrate->setProperty("state", false);
    restyle(m_calibrate);
}

void GazeCfgView::setZone(const QRect &zone)
{
    m_zoneLabel->setText(
        QStringLiteral("[%1 %2; %3, %4]").arg(zone.x()).arg(zone.y()).arg(zone.width()).arg(zone.height()));
}

void GazeCfgView::setPupil(int x, int y, int radius)
{
    m_pupilLabel->setText(QStringLiteral("[%1 %2; %3]").arg(x).arg(y).arg(radius));
}

void GazeCfgView::setBlinking(bool closed)
{
    m_blinkingLabel->setText(QStringLiteral("[%1]").arg(closed ? QStringLiteral("close") : QStringLiteral("open")));
}

void GazeCfgView::setGaze(int x, int y)
{
    m_gazeLabel->setText(QStringLiteral("[%1 %2]").arg(x).arg(y));
}

QCheckBox *GazeCfgView::graphBox(TypeGraph type) const
{
    switch (type) {
    case BLINKING: return m_blinkingBox;
    case GAZE: return m_gazeBox;
    case PUPIL:
    // Any other type falls back to the pupil box.
    default: return m_pupilBox;
    }
}

void GazeCfgView::setGraphChecked(TypeGraph type, bool checked, bool notify)
{
    // A blocker on null blocks nothing, so with notify the toggled signal reaches onGraphPressed;
    // setChecked with an unchanged state emits nothing either way.
    const QSignalBlocker blocker(notify ? nullptr : graphBox(type));
    graphBox(type)->setChecked(checked);
}

bool GazeCfgView::isGraphChecked(TypeGraph type) const
{
    return graphBox(type)->isChecked();
}

void GazeCfgView::setRecordingState(const QString &itemName, bool state)
{
    // A null icon clears the recording mark.
    const QIcon icon = state ? QIcon(UiResources::path(UiResources::icon(QStringLiteral("Recording.png")))) : QIcon();
    for (QComboBox *combo : {m_frontCombo, m_eyeCombo}) {
        const int index = combo->findText(itemName);
        // index > 0 skips the blank entry; names in neither combo are ignored.
        if (index > 0)
            combo->setItemIcon(index, icon);
    }
}

void GazeCfgView::addSection(QWidget *section)
{
    // layout() is the QVBoxLayout built in the constructor; a null section or a layout of another
    // kind leaves the panel unchanged.
    auto *column = qobject_cast<QVBoxLayout *>(layout());
    if (!section || !column)
        return;
    column->insertWidget(column->count() - 1, section); // above the closing stretch
}
