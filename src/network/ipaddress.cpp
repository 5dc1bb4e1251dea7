/*
 * Parses, prints, orders and steps IPv4 and IPv6 addresses held as numeric components, a port and
 * a version. parse() splits off the port and hands the host to parseHost(). Every false result
 * leaves isValid() false, because components are cleared or fail its count, range or port check.
 * hostString() and toString() print the components back.
 */
#include "network/ipaddress.h"

#include <QStringList>

IpAddress::IpAddress() : m_components(4, 0) {}

IpAddress IpAddress::loopback(int version)
{
    IpAddress a;
    if (version == V4)
        a.m_components = {127, 0, 0, 1};
    else if (version == V6)
        a.m_components = {0, 0, 0, 0, 0, 0, 0, 1}, a.m_version = V6;
    return a;
}

bool IpAddress::parse(const QString &text)
{
    if (text.isEmpty()) {
        *this = IpAddress();
        return true;
    }
    m_components.clear();
    m_port = 0;
    int separator;
    QString host;
    if (text.startsWith(QLatin1Char('['))) {
        m_version = V6;
        // Brackets mark IPv6, whose host holds colons, so the port follows the last colon.
        // "[fe80::1]:3001" gives the host "fe80::1" once the ']' is chopped.
        separator = text.lastIndexOf(QLatin1Char(':'));
        if (separator < 0)
            return false;
        host = text.mid(1, separator - 1);
        if (host.endsWith(QLatin1Char(']')))
            host.chop(1);
    } else {
        m_version = V4;
        // Without brackets the first colon ends the host.
        separator = text.indexOf(QLatin1Char(':'));
        if (separator < 0)
            return false;
        host = text.left(separator);
    }

    // Leading decimal digits; the port text must start with one.
    const QString portText = text.mid(separator + 1);
    int digits = 0;
    while (digits < portText.size() && portText.at(digits).isDigit() && portText.at(digits).unicode() < 128)
        ++digits;
    // Text after the digits is ignored ("3000x" gives 3000). Allowing at most 9 digits keeps toInt
    // inside int before the 65535 check.
    bool ok = digits > 0 && digits <= 9;
    const int port = ok ? portText.left(digits).toInt(&ok) : 0;
    if (!ok || port > 65535)
        return false;
    return parseHost(host, port);
}

bool IpAddress::parseHost(const QString &text, int port)
{
    // An empty host resets to the empty address, dropping the given port, and succeeds.
    if (text.isEmpty()) {
        *this = IpAddress();
        return isValid();
    }
    m_port = port;
    m_components.clear();
    int dot = text.indexOf(QLatin1Char('.')), colon = text.indexOf(QLatin1Char(':'));
    if (dot < 0 && colon < 0)
        return false;
    const bool v4 = dot >= 0 && (colon < 0 || dot < colon);
    m_version = v4 ? V4 : V6;

    const QStringList pieces = text.split(v4 ? QLatin1Char('.') : QLatin1Char(':'));
    int gap = -1;
    for (int i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        if (!v4 && piece.isEmpty()) {
            // The "::" gap: its first empty piece notes where the zero groups go.
            // A gap at the very start ("::1") or the very end ("1::") splits into
            // two empty pieces; any other empty piece is a second gap.
            const bool trailing = gap == m_components.size() && i == pieces.size() - 1;
            // "::1" splits into "", "", "1": the first empty piece sets gap 0, and the second is
            // allowed because gap is 0. "1::2::3" fails at its second gap.
            if (gap < 0)
                gap = m_components.size();
            else if (gap != 0 && !trailing) {
                m_components.clear();
                return false;
            }
            continue;
        }
        bool ok = false;
        const uint value = piece.toUInt(&ok, v4 ? 10 : 16);
        // toUInt accepts a leading '+', so it is refused here. The 0x7fffffff bound keeps the
        // qint32 cast non-negative; isValid() checks the real range later.
        if (!ok || piece.startsWith(QLatin1Char('+')) || value > 0x7fffffffu) {
            m_components.clear();
            return false;
        }
        m_components.append(qint32(value));
    }
    if (!v4 && gap >= 0) {
        if (m_components.size() > 8) {
            m_components.clear();
            return false;
        }
        // The gap takes as many zero groups as bring the count to 8, so "::1" gets 7 of them at
        // position 0.
        m_components.insert(gap, 8 - m_components.size(), 0);
    }
    return isValid();
}

QString IpAddress::hostString() const
{
    if (!isValid())
        return QString();
    if (m_version == V4) {
        QStringList parts;
        for (qint32 c : m_components)
            parts << QString::number(c);
        return parts.join(QLatin1Char('.'));
    }
    // Longest run of two or more zero groups; the first of equal runs wins.
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (m_components.at(i) != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && m_components.at(j) == 0)
            ++j;
        if (j - i >= 2 && j - i > bestLength)
            bestStart = i, bestLength = j - i;
        i = j;
    }
    QString text;
    for (int i = 0; i < 8; ++i) {
        // The run prints as one ':' after the previous group's separator, or as "::" at the start.
        // 2001:db8:0:0:1:0:0:1 gives "2001:db8::1:0:0:1", and 1:0:0:0:0:0:0:0 gives "1::".
        if (i == bestStart) {
            text += i == 0 ? QStringLiteral("::") : QStringLiteral(":");
            i += bestLength - 1;
            continue;
        }
        text += QString::number(m_components.at(i), 16);
        if (i < 7)
            text += QLatin1Char(':');
    }
    return text;
}

QString IpAddress::toString() const
{
    if (!isValid())
        return QString();
    const QString host = hostString();
    return (m_version == V6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':')
        + QString::number(m_port);
}

bool IpAddress::setPort(int port)
{
    // The port is stored even when it is out of range; the result tells whether the address is
    // still valid.
    m_port = port;
    return isValid();
}

bool IpAddress::isValid() const
{
    if (m_port < 0 || m_port > 65535)
        return false;
    // NONE expects -1 components, so it is never valid.
    const int count = m_version == V4 ? 4 : m_version == V6 ? 8 : -1;
    const qint32 top = m_version == V4 ? 255 : 65535;
    if (m_components.size() != count)
        return false;
    for (qint32 c : m_components)
        if (c < 0 || c > top)
            return false;
    return true;
}

bool IpAddress::isNull() const
{
    // The version is not checked: any address with only zero components and port 0 counts as null.
    if (m_port != 0)
        return false;
    for (qint32 c : m_components)
        if (c != 0)
            return false;
    return true;
}

bool IpAddress::greater(const IpAddress &other) const
{
    if (m_version != other.m_version)
        return false;
    const int n = qMin(m_components.size(), other.m_components.size());
    for (int i = 0; i < n; ++i)
        if (m_components.at(i) != other.m_components.at(i))
            return m_components.at(i) > other.m_components.at(i);
    if (m_components.size() != other.m_components.size())
        return m_components.size() > other.m_components.size();
    return m_port > other.m_port;
}

IpAddress IpAddress::incremented(qint64 n) const
{
    IpAddress next(*this);
    if (!isValid() || n <= 0)
        return next;
    const qint64 base = m_version == V4 ? 256 : 65536;
    qint64 carry = n;
    for (int i = next.m_components.size() - 1; i >= 0 && carry > 0; --i) {
        const qint64 sum = next.m_components[i] + carry;
        next.m_components[i] = qint32(sum % base);
        carry = sum / base;
    }
    return next;
}

std::vector<std::uint8_t> IpAddress::toBytes() const
{
    std::vector<std::uint8_t> bytes;
    // A version other than V4 or V6 gives no bytes.
    if (m_version == V4) {
        for (qint32 c : m_components)
            bytes.push_back(std::uint8_t(c));
    } else if (m_version == V6) {
        for (qint32 c : m_components) {
            bytes.push_back(std::uint8_t(c >> 8));
            bytes.push_back(std::uint8_t(c));
        }
    }
    return bytes;
}
