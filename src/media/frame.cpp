/*
 * Looks up analysis results by kind, and registers the media types with Qt's meta-type system so
 * that queued signals can carry them.
 */
#include "media/frame.h"

#include "media/information.h"

#include <ctime>

namespace Yx {

int frameDataValue(const std::vector<frame_data> &datas, int kind, int fallback)
{
    // A linear scan that returns the first match: for {{3,1},{3,0}} and kind 3 it gives 1.
    for (const frame_data &d : datas)
        if (d.first == kind)
            return d.second;
    return fallback;
}

void registerMediaTypes()
{
    // Each type is registered under both its qualified and its short name, so that signal
    // signatures written either way resolve.
    qRegisterMetaType<Yx::Frame>("Yx::Frame");
    qRegisterMetaType<Yx::Frame>("Frame");
    qRegisterMetaType<Yx::time_stamp>("Yx::time_stamp");
    qRegisterMetaType<Yx::time_stamp>("time_stamp");
    qRegisterMetaType<std::vector<Yx::frame_data>>("std::vector<Yx::frame_data>");
    qRegisterMetaType<Information::Information_role>("Information::Information_role");
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<cv::Point>("cv::Point");
    qRegisterMetaType<std::clock_t>("std::clock_t");
}

} // namespace Yx
