/*
 * Builds a panel title bar: the name, a stretching status icon, then the minimise,
 * maximise/restore and close Buttons. Each button click becomes one of the wanna signals; the
 * maximise button has two states, and the id it reports picks the signal. The height is fixed to
 * the size hint at construction and again on style or font changes. A left double-click presses
 * the maximise/restore button.
 */
#include "ui/titlebar.h"

#include "ui/button.h"
#include "ui/uiresources.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

TitleBar::TitleBar(const QString &name, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TitleBar"));
    setAttribute(Qt::WA_StyledBackground, true);

    m_name = new QLabel(name, this);
    m_name->setObjectName(QStringLiteral("TitleName"));
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("TitleIcon"));

    m_minimize =
        new Button({{MINIMIZE, QStringLiteral("Minimize"), UiResources::icon(QStringLiteral("Minimize.png"))}}, this);
    m_minimize->setObjectName(QStringLiteral("MinimizeButton"));
    m_maximize = new Button({{MAXIMIZE, QStringLiteral("Maximize"), UiResources::icon(QStringLiteral("Maximize.png"))},
                             {RESTORE, QStringLiteral("Restore"), UiResources::icon(QStringLiteral("Restore.png"))}},
                            this);
    m_maximize->setObjectName(QStringLiteral("MaximizeButton"));
    m_close = new Button({{CLOSE, QStringLiteral("Close"), UiResources::icon(QStringLiteral("Close.png"))}}, this);
    m_close->setObjectName(QStringLiteral("CloseButton"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_name, 0);
    // The icon label takes the free width, which pushes the three buttons to the right edge.
    layout->addWidget(m_icon, 1);
    layout->addWidget(m_minimize, 0, Qt::AlignRight);
    layout->addWidget(m_maximize, 0, Qt::AlignRight);
    layout->addWidget(m_close, 0, Qt::AlignRight);

    connect(m_minimize, &Button::actionClicked, this, &TitleBar::wannaBeMinimized);
    connect(m_close, &Button::actionClicked, this, &TitleBar::wannaBeClosed);
    // The id is the state the button was showing: MAXIMIZE asks to maximise, anything else asks to
    // restore. The button's state is changed only through setMaximized.
    connect(m_maximize, &Button::actionClicked, this, [this](int id) {
        if (id == MAXIMIZE)
            emit wannaBeMaximized();
        else
            emit wannaBeRestored();
    });
    fixHeight();
}

QString TitleBar::name() const
{
    return m_name->text();
}

void TitleBar::setName(const QString &name)
{
    m_name->setText(name);
}

void TitleBar::setIcon(const QString &iconPath)
{
    m_iconPath = iconPath;
    const QString file = UiResources::find(iconPath);
    if (iconPath.isEmpty() || file.isEmpty()) {
        m_icon->clear();
        return;
    }
    // At least 12 pixels square, even when the name's hint is smaller.
    const int side = qMax(12, m_name->sizeHint().height());
    m_icon->setPixmap(QPixmap(file).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TitleBar::setMaximized(bool maximized)
{
    // The button shows the action a click would take: RESTORE while maximised, MAXIMIZE otherwise.
    m_maximize->setState(maximized ? RESTORE : MAXIMIZE);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_maximize->click();
    // The base handler still runs after the button press.
    QWidget::mouseDoubleClickEvent(event);
}

void TitleBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The height follows the style: fixed again when a style sheet changes it.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        fixHeight();
}

void TitleBar::fixHeight()
{
    // Polishing first applies the style sheet, so sizeHint includes its fonts and padding.
    ensurePolished();
    setFixedHeight(sizeHint().height());
}
