/*
 * Wraps one line edit and keeps an IpAddress in step with it: each user edit is parsed into the
 * address and reported through addressChanged, while setAddress writes the address back as text
 * and reports it.
 */
#include "ui/ipinput.h"

#include <QHBoxLayout>
#include <QLineEdit>

IpInput::IpInput(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("IpInput"));
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(QStringLiteral("host:port"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_edit);
    // textEdited fires only on user typing and not on setText, so setAddress does not parse its
    // own text again.
    connect(m_edit, &QLineEdit::textEdited, this, &IpInput::parseText);
}

void IpInput::setAddress(const IpAddress &address)
{
    m_address = address;
    m_edit->setText(address.toString());
    emit addressChanged(m_address);
}

void IpInput::parseText(const QString &text)
{
    // A text that does not parse leaves an invalid address, never the previous one.
    IpAddress address;
    address.parse(text.trimmed());
    m_address = address;
    emit addressChanged(m_address);
}
