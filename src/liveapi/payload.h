#pragma once

#include "gaze/gazesession.h"

#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <msgpack.hpp>

#include <optional>
#include <string_view>

// What travels on the network API: every published message is a topic and
// a MessagePack map. This file builds the maps Irisel publishes (pupil,
// gaze, blinks, notifications, annotations) and reads the ones clients send,
// refusing what is not a map or larger than the limits below.
namespace LivePayload {

using Buffer = msgpack::sbuffer;
using Packer = msgpack::packer<msgpack::sbuffer>;

// The index of the one eye camera.
constexpr int kEye = 0;
// Names our pupil search in every pupil datum ("method").
extern const char *const kMethod;

// One eye frame's pupil as published ("pupil.<eye>.2d").
struct Pupil
{
    int eye = kEye;
    double timestamp = 0;      // seconds, the API's clock
    double normX = 0;          // 0..1 of the eye image, origin bottom left
    double normY = 0;
    double confidence = 0;     // 0 when closed or not valid
    double diameter = 0;       // pixels
    double centreX = 0;        // ellipse centre, eye-image pixels (origin top left)
    double centreY = 0;
    double axisWidth = 0;      // pixels
    double axisHeight = 0;
    double angle = 0;          // degrees
    bool valid = false;
    bool closed = false;
};

// The pupil datum of an eye result stamped `timestamp`; nullopt when the
// result has no eye image size to normalise by.
std::optional<Pupil> pupilOf(const GazeSession::EyeResult &result, double timestamp, int eye = kEye);
QString pupilTopic(int eye = kEye);
void packPupil(Packer &packer, const Pupil &pupil);

// One mapped eye frame's gaze point as published ("gaze.2d.<eye>.").
struct Gaze
{
    double timestamp = 0;
    double normX = 0;  // 0..1 of the front image, origin bottom left
    double normY = 0;
    double confidence = 0;
    int frontX = 0;    // front-image pixels (origin top left)
    int frontY = 0;
    bool inside = false; // inside the area the calibration's targets covered
    Pupil base;
};

// The gaze datum of a result that has a gaze point and a front image size.
std::optional<Gaze> gazeOf(const GazeSession::EyeResult &result, const Pupil &pupil, const QRectF &calibratedArea);
QString gazeTopic(int eye = kEye);
void packGaze(Packer &packer, const Gaze &gaze);

// "blinks": an onset (the pupil stops being valid) or an offset (it is again).
void packBlink(Packer &packer, bool onset, double timestamp, double confidence);

// Irisel's own notification "notify.<subject>": `fields` with topic,
// subject and timestamp (unless `fields` has one).
void packNotification(Packer &packer, const QString &subject, const QVariantMap &fields, double timestamp);

// --- What clients send ------------------------------------------------------------

// Limits on what a client's map may hold; larger parts are refused whole.
constexpr std::size_t kMaxContainer = 4096; // entries of one array or map
constexpr std::size_t kMaxText = 64 * 1024; // bytes of one string, binary or extension
constexpr std::size_t kMaxDepth = 16;

// Reads `size` bytes as exactly one MessagePack map. False, with a short
// sentence in `error`, for anything else: malformed bytes, bytes left over,
// another type, a part over the limits.
bool decodeMap(const char *data, std::size_t size, msgpack::object_handle *out, QString *error);

// The value of `key` in `map`, or null.
const msgpack::object *find(const msgpack::object &map, std::string_view key);
std::optional<double> numberOf(const msgpack::object &value);
std::optional<QString> textOf(const msgpack::object &value);
// A MessagePack value as JSON: maps with their keys as text, binary as
// base64 text, numbers that JSON cannot hold (NaN, infinities) as null.
QJsonValue toJson(const msgpack::object &value);

bool isAnnotationTopic(std::string_view topic); // "annotation" or "annotation.<label>"
bool isNotificationTopic(std::string_view topic); // "notify.<subject>"

// An event marker a client sent.
struct Annotation
{
    QString topic;
    QString label;
    double timestamp = 0;
    double duration = 0;
    QJsonObject others; // every other key, "topic" aside
};

// The annotation `map` sent under `topic`: a missing label is the topic's
// suffix, a missing time stamp is `now`, a missing duration 0.
Annotation annotationOf(std::string_view topic, const msgpack::object &map, double now);
// The annotation as republished: the client's map with label, timestamp,
// duration and topic set.
void packAnnotation(Packer &packer, const Annotation &annotation, const msgpack::object &map);
// A client's notification as republished: its map with topic and subject set.
void packNotification(Packer &packer, std::string_view topic, const msgpack::object &map, double now);

} // namespace LivePayload
