/*
 * Converts between the program's eye results and the MessagePack maps the network API sends and
 * receives. Going out, pupilOf and gazeOf reduce an eye result to plain structs, and the pack
 * functions write them as maps whose declared entry count must equal the pairs written after it.
 * Coming in, decodeMap parses and size-limits a client payload, and find, numberOf and textOf read
 * its fields. annotationOf then pulls an annotation out of it, while packAnnotation and
 * packNotification republish the client's map with the program's own keys written first, followed
 * by the client's remaining entries.
 */
#include "liveapi/payload.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace LivePayload {

// Sent as the "method" value of every pupil map.
const char *const kMethod = "irisel 2d pupil search";

namespace {

// A MessagePack string is a byte-length header followed by the raw bytes, with no terminator.
void packText(Packer &packer, std::string_view text)
{
    packer.pack_str(uint32_t(text.size()));
    packer.pack_str_body(text.data(), uint32_t(text.size()));
}

void packText(Packer &packer, const char *text)
{
    packText(packer, std::string_view(text));
}

// The length is counted in UTF-8 bytes, not QChars: "é" is one QChar but two bytes.
void packText(Packer &packer, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    packText(packer, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// Written as a two-element array of doubles, the shape used for norm_pos, center and axes.
void packPair(Packer &packer, double x, double y)
{
    packer.pack_array(2);
    packer.pack_double(x);
    packer.pack_double(y);
}

void packVariant(Packer &packer, const QVariant &value)
{
    switch (int(value.type())) {
    // An invalid QVariant is written as nil.
    case QMetaType::UnknownType:
        packer.pack_nil();
        break;
    case QMetaType::Bool:
        value.toBool() ? packer.pack_true() : packer.pack_false();
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        packer.pack_int64(value.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        packer.pack_uint64(value.toULongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        packer.pack_double(value.toDouble());
        break;
    case QMetaType::QVariantList:
    // A QStringList goes through toList, so each string recurses and lands in the default case as
    // a MessagePack string.
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        packer.pack_array(uint32_t(list.size()));
        for (const QVariant &item : list)
            packVariant(packer, item);
        break;
    }
    // QVariantMap is ordered by key, so the entries come out in sorted key order.
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        packer.pack_map(uint32_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            packText(packer, it.key());
            packVariant(packer, it.value());
        }
        break;
    }
    // Every other type, a QString included, is written as its toString text.
    default:
        packText(packer, value.toString());
        break;
    }
}

// A non-string object gives an empty view.
std::string_view textView(const msgpack::object &value)
{
    return value.type == msgpack::type::STR ? std::string_view(value.via.str.ptr, value.via.str.size)
                                            : std::string_view();
}

// Keys set by Irisel in a republished map; the client's own values of them are replaced.
bool isKey(const msgpack::object &key, std::initializer_list<std::string_view> names)
{
    // Non-string keys are never reserved, so callers keep them.
    if (key.type != msgpack::type::STR)
        return false;
    const std::string_view text = textView(key);
    return std::find(names.begin(), names.end(), text) != names.end();
}

// JSON object keys must be text, so a non-string key goes through toJson. An integer key 5 becomes
// the double 5 and then "5", and 0.1 becomes "0.10000000000000001" with 17 digits. A binary key
// becomes its base64 text.
QString keyText(const msgpack::object &key)
{
    if (key.type == msgpack::type::STR)
        return QString::fromUtf8(key.via.str.ptr, int(key.via.str.size));
    const QJsonValue json = toJson(key);
    if (json.isString())
        return json.toString();
    if (json.isDouble())
        return QString::number(json.toDouble(), 'g', 17);
    if (json.isBool())
        return json.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Nil, array and map keys all become "null", so several of them in one map end up under one
    // JSON key.
    return QStringLiteral("null");
}

} // namespace

// --- What Irisel publishes ---------------------------------------------------------

std::optional<Pupil> pupilOf(const GazeSession::EyeResult &result, double timestamp, int eye)
{
    // An empty eye image gives no pupil, which also keeps the divisions below from dividing by
    // zero.
    if (result.eyeSize.width() <= 0 || result.eyeSize.height() <= 0)
        return std::nullopt;
    // The smoothed eye gives position, confidence and diameter; the searched eye gives the
    // ellipse.
    const Visage_::Eye &smoothed = result.eye;
    const Visage_::Eye &own = result.searched;
    Pupil pupil;
    pupil.eye = eye;
    pupil.timestamp = timestamp;
    pupil.normX = double(smoothed.centreX) / result.eyeSize.width();
    // The normalized y runs bottom-up: centreY 30 in a height of 120 gives 1 - 0.25 = 0.75.
    pupil.normY = 1.0 - double(smoothed.centreY) / result.eyeSize.height();
    pupil.valid = smoothed.valid;
    pupil.closed = smoothed.closed;
    // A closed or invalid eye always reports confidence 0; any other value is clamped to [0, 1].
    pupil.confidence = (smoothed.closed || !smoothed.valid) ? 0.0 : std::clamp(smoothed.confidence, 0.0, 1.0);
    pupil.diameter = 2.0 * smoothed.radius;
    const cv::RotatedRect &ellipse = own.ellipse;
    // An ellipse with a zero axis means the search found none, and then only the centre is set,
    // taken from the smoothed eye.
    if (ellipse.size.width > 0 && ellipse.size.height > 0) {
        // The search's ellipse lies in the searched region: its centre rounded
        // plus the region's origin is the frame's pupil centre.
        const double originX = own.centreX - std::nearbyint(double(ellipse.center.x));
        const double originY = own.centreY - std::nearbyint(double(ellipse.center.y));
        // For example, with centreX 212 and an ellipse centre x of 11.6, the origin is 212 - 12 =
        // 200, and the sub-pixel frame centre is 211.6.
        pupil.centreX = double(ellipse.center.x) + originX;
        pupil.centreY = double(ellipse.center.y) + originY;
        pupil.axisWidth = double(ellipse.size.width);
        pupil.axisHeight = double(ellipse.size.height);
        pupil.angle = double(ellipse.angle);
    } else {
        pupil.centreX = smoothed.centreX;
        pupil.centreY = smoothed.centreY;
    }
    return pupil;
}

QString pupilTopic(int eye)
{
    // Eye 0 gives "pupil.0.2d".
    return QStringLiteral("pupil.%1.2d").arg(eye);
}

void packPupil(Packer &packer, const Pupil &pupil)
{
    const QByteArray topic = pupilTopic(pupil.eye).toUtf8();
    // The count of 10 must match the ten key/value pairs written below, so adding a field means
    // raising it.
    packer.pack_map(10);
    packText(packer, "topic");
    packText(packer, std::string_view(topic.constData(), std::size_t(topic.size())));
    packText(packer, "timestamp");
    packer.pack_double(pupil.timestamp);
    packText(packer, "norm_pos");
    packPair(packer, pupil.normX, pupil.normY);
    packText(packer, "confidence");
    packer.pack_double(pupil.confidence);
    packText(packer, "diameter");
    packer.pack_double(pupil.diameter);
    packText(packer, "ellipse");
    // "ellipse" is a nested map of exactly three entries.
    packer.pack_map(3);
    packText(packer, "center");
    packPair(packer, pupil.centreX, pupil.centreY);
    packText(packer, "axes");
    packPair(packer, pupil.axisWidth, pupil.axisHeight);
    packText(packer, "angle");
    packer.pack_double(pupil.angle);
    packText(packer, "id");
    // "id" carries the eye index.
    packer.pack_int(pupil.eye);
    packText(packer, "method");
    packText(packer, kMethod);
    packText(packer, "valid");
    pupil.valid ? packer.pack_true() : packer.pack_false();
    packText(packer, "closed");
    pupil.closed ? packer.pack_true() : packer.pack_false();
}

std::optional<Gaze> gazeOf(const GazeSession::EyeResult &result, const Pupil &pupil, const QRectF &calibratedArea)
{
    // No gaze is produced when the result has none, or when the front image is empty.
    if (!result.hasGaze || result.frontSize.width() <= 0 || result.frontSize.height() <= 0)
        return std::nullopt;
    Gaze gaze;
    gaze.timestamp = pupil.timestamp;
    gaze.normX = double(result.gaze.x()) / result.frontSize.width();
    // Again bottom-up: a gaze y of 180 in a height of 720 gives 0.75.
    gaze.normY = 1.0 - double(result.gaze.y()) / result.frontSize.height();
    // The gaze has no confidence of its own and takes the pupil's.
    gaze.confidence = pupil.confidence;
    gaze.frontX = result.gaze.x();
    gaze.frontY = result.gaze.y();
    // A null area always gives false; the edges count as inside.
    gaze.inside = !calibratedArea.isNull() && result.gaze.x() >= calibratedArea.left()
        && result.gaze.x() <= calibratedArea.right() && result.gaze.y() >= calibratedArea.top()
        && result.gaze.y() <= calibratedArea.bottom();
    gaze.base = pupil;
    return gaze;
}

QString gazeTopic(int eye)
{
    // Eye 1 gives "gaze.2d.1.", trailing dot included.
    return QStringLiteral("gaze.2d.%1.").arg(eye);
}

void packGaze(Packer &packer, const Gaze &gaze)
{
    const QByteArray topic = gazeTopic(gaze.base.eye).toUtf8();
    // Seven entries, one per pair written below.
    packer.pack_map(7);
    packText(packer, "topic");
    packText(packer, std::string_view(topic.constData(), std::size_t(topic.size())));
    packText(packer, "timestamp");
    packer.pack_double(gaze.timestamp);
    packText(packer, "norm_pos");
    packPair(packer, gaze.normX, gaze.normY);
    packText(packer, "confidence");
    packer.pack_double(gaze.confidence);
    packText(packer, "base_data");
    // base_data is a one-element array holding the full pupil map.
    packer.pack_array(1);
    packPupil(packer, gaze.base);
    packText(packer, "front_px");
    packer.pack_array(2);
    packer.pack_int(gaze.frontX);
    packer.pack_int(gaze.frontY);
    packText(packer, "in_calibrated_area");
    gaze.inside ? packer.pack_true() : packer.pack_false();
}

void packBlink(Packer &packer, bool onset, double timestamp, double confidence)
{
    packer.pack_map(4);
    packText(packer, "topic");
    packText(packer, "blinks");
    packText(packer, "type");
    packText(packer, onset ? "onset" : "offset");
    packText(packer, "timestamp");
    packer.pack_double(timestamp);
    packText(packer, "confidence");
    // A confidence of 1.3 is sent as 1.
    packer.pack_double(std::clamp(confidence, 0.0, 1.0));
}

void packNotification(Packer &packer, const QString &subject, const QVariantMap &fields, double timestamp)
{
    QVariantMap map = fields;
    // topic and subject always overwrite the caller's values, so subject "x" gives topic
    // "notify.x".
    map.insert(QStringLiteral("topic"), QStringLiteral("notify.") + subject);
    map.insert(QStringLiteral("subject"), subject);
    // A timestamp already in the fields is kept; only a missing one is filled in with the given
    // time.
    if (!map.contains(QStringLiteral("timestamp")))
        map.insert(QStringLiteral("timestamp"), timestamp);
    // Written through packVariant, so the keys come out sorted.
    packVariant(packer, map);
}

// --- What clients send ------------------------------------------------------------------

bool decodeMap(const char *data, std::size_t size, msgpack::object_handle *out, QString *error)
{
    // Stores the reason only when the caller passed an error pointer.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // An empty payload is refused before unpacking.
    if (size == 0)
        return fail(QStringLiteral("the payload is empty"));
    // Caps array and map sizes at kMaxContainer, string, binary and extension lengths at kMaxText,
    // and nesting at kMaxDepth; going past any of them throws size_overflow.
    const msgpack::unpack_limit limit(kMaxContainer, kMaxContainer, kMaxText, kMaxText, kMaxText, kMaxDepth);
    std::size_t offset = 0;
    try {
        // Every string is copied into the handle's own zone: the handle
        // outlives the message it was read from.
        *out = msgpack::unpack(
            data, size, offset, [](msgpack::type::object_type, std::size_t, void *) { return false; }, nullptr,
            limit);
    } catch (const msgpack::size_overflow &) {
        return fail(QStringLiteral("the payload holds a part over the size limits"));
    } catch (const msgpack::insufficient_bytes &) {
        return fail(QStringLiteral("the payload is cut short"));
    } catch (const std::exception &) {
        return fail(QStringLiteral("the payload is not MessagePack"));
    }
    // offset stops after the first object, so trailing bytes mean a second object or stray data.
    if (offset != size)
        return fail(QStringLiteral("the payload has bytes after its map"));
    // A payload that decodes cleanly but isn't a map, such as a lone integer, is refused here.
    if (out->get().type != msgpack::type::MAP)
        return fail(QStringLiteral("the payload is not a MessagePack map"));
    return true;
}

// A linear scan where the first matching string key wins. A map with duplicate keys therefore
// yields the first, and a non-map always yields null.
const msgpack::object *find(const msgpack::object &map, std::string_view key)
{
    if (map.type != msgpack::type::MAP)
        return nullptr;
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv &entry = map.via.map.ptr[i];
        if (entry.key.type == msgpack::type::STR && textView(entry.key) == key)
            return &entry.val;
    }
    return nullptr;
}

// Accepts integers and floats only; booleans, strings and the like give nothing.
std::optional<double> numberOf(const msgpack::object &value)
{
    double number = 0;
    switch (value.type) {
    case msgpack::type::POSITIVE_INTEGER: number = double(value.via.u64); break;
    case msgpack::type::NEGATIVE_INTEGER: number = double(value.via.i64); break;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: number = value.via.f64; break;
    default: return std::nullopt;
    }
    // NaN and infinities are refused, so callers keep their defaults.
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<QString> textOf(const msgpack::object &value)
{
    if (value.type != msgpack::type::STR)
        return std::nullopt;
    return QString::fromUtf8(value.via.str.ptr, int(value.via.str.size));
}

QJsonValue toJson(const msgpack::object &value)
{
    switch (value.type) {
    case msgpack::type::BOOLEAN: return QJsonValue(value.via.boolean);
    case msgpack::type::POSITIVE_INTEGER:
        // Integers above the qint64 maximum become doubles and may lose precision.
        return value.via.u64 <= uint64_t(std::numeric_limits<qint64>::max()) ? QJsonValue(qint64(value.via.u64))
                                                                              : QJsonValue(double(value.via.u64));
    case msgpack::type::NEGATIVE_INTEGER: return QJsonValue(qint64(value.via.i64));
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        // JSON has no NaN or infinity, so they become null.
        return std::isfinite(value.via.f64) ? QJsonValue(value.via.f64) : QJsonValue(QJsonValue::Null);
    // The type was checked just above, so textOf always has a value here.
    case msgpack::type::STR: return QJsonValue(*textOf(value));
    case msgpack::type::BIN:
        // Binary data has no JSON form and is carried as base64 text.
        return QJsonValue(QString::fromLatin1(
            QByteArray(value.via.bin.ptr, int(value.via.bin.size)).toBase64()));
    case msgpack::type::ARRAY: {
        QJsonArray array;
        for (uint32_t i = 0; i < value.via.array.size; ++i)
            array.append(toJson(value.via.array.ptr[i]));
        return array;
    }
    case msgpack::type::MAP: {
        QJsonObject object;
        for (uint32_t i = 0; i < value.via.map.size; ++i)
            object.insert(keyText(value.via.map.ptr[i].key), toJson(value.via.map.ptr[i].val));
        return object;
    }
    // Nil, extension types and anything else become null.
    default: return QJsonValue(QJsonValue::Null);
    }
}

bool isAnnotationTopic(std::string_view topic)
{
    constexpr std::string_view base = "annotation";
    // Matches "annotation" or "annotation." followed by at least one character; "annotation."
    // alone and "annotations" do not match.
    return topic == base || (topic.size() > base.size() + 1 && topic.substr(0, base.size() + 1) == "annotation.");
}

bool isNotificationTopic(std::string_view topic)
{
    constexpr std::string_view base = "notify.";
    // Needs at least one character after "notify.".
    return topic.size() > base.size() && topic.substr(0, base.size()) == base;
}

// The map must be a MessagePack map, because via.map is read without a type check. The timestamp
// defaults to now, and the label to the topic's suffix.
Annotation annotationOf(std::string_view topic, const msgpack::object &map, double now)
{
    Annotation annotation;
    annotation.topic = QString::fromUtf8(topic.data(), int(topic.size()));
    annotation.timestamp = now;
    // Topic "annotation.start" gives the label "start"; a label key in the map replaces it.
    if (topic.size() > std::string_view("annotation.").size())
        annotation.label = annotation.topic.mid(int(std::string_view("annotation.").size()));
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object &key = map.via.map.ptr[i].key;
        const msgpack::object &value = map.via.map.ptr[i].val;
        // A label that isn't a string leaves the label unchanged and is kept in others as JSON.
        if (isKey(key, {"label"})) {
            if (const auto text = textOf(value))
                annotation.label = *text;
            else
                annotation.others.insert(QStringLiteral("label"), toJson(value));
        } else if (isKey(key, {"timestamp"})) {
            // A non-numeric timestamp is ignored, so the receive time stands; the same goes for
            // duration.
            if (const auto number = numberOf(value))
                annotation.timestamp = *number;
        } else if (isKey(key, {"duration"})) {
            if (const auto number = numberOf(value))
                annotation.duration = *number;
        } else if (!isKey(key, {"topic"})) {
            annotation.others.insert(keyText(key), toJson(value));
        }
    }
    return annotation;
}

void packAnnotation(Packer &packer, const Annotation &annotation, const msgpack::object &map)
{
    // The map header needs the entry count before any entry is written, so the kept entries are
    // counted in a first pass. A client map of topic, label, x and y keeps 2, giving a header of
    // 6.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < map.via.map.size; ++i)
        kept += isKey(map.via.map.ptr[i].key, {"topic", "label", "timestamp", "duration"}) ? 0 : 1;
    packer.pack_map(kept + 4);
    packText(packer, "topic");
    packText(packer, annotation.topic);
    packText(packer, "label");
    packText(packer, annotation.label);
    packText(packer, "timestamp");
    packer.pack_double(annotation.timestamp);
    packText(packer, "duration");
    packer.pack_double(annotation.duration);
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv &entry = map.via.map.ptr[i];
        if (!isKey(entry.key, {"topic", "label", "timestamp", "duration"})) {
            // Client entries are copied with their original MessagePack types, unlike
            // annotation.others, which holds JSON.
            packer.pack(entry.key);
            packer.pack(entry.val);
        }
    }
}

void packNotification(Packer &packer, std::string_view topic, const msgpack::object &map, double now)
{
    // A client timestamp of any type is passed on as it is, and only a missing one is added.
    const bool hasTime = find(map, "timestamp") != nullptr;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < map.via.map.size; ++i)
        kept += isKey(map.via.map.ptr[i].key, {"topic", "subject"}) ? 0 : 1;
    // A client map with topic, subject and a, but no timestamp, keeps 1 and declares 1 + 2 + 1 = 4
    // entries.
    packer.pack_map(kept + 2 + (hasTime ? 0 : 1));
    packText(packer, "topic");
    packText(packer, topic);
    packText(packer, "subject");
    // The topic must start with "notify.": the subject is what follows it, replacing any subject
    // the client sent.
    packText(packer, topic.substr(std::string_view("notify.").size()));
    if (!hasTime) {
        packText(packer, "timestamp");
        packer.pack_double(now);
    }
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv &entry = map.via.map.ptr[i];
        if (!isKey(entry.key, {"topic", "subject"})) {
            packer.pack(entry.key);
            packer.pack(entry.val);
        }
    }
}

} // namespace LivePayload
