#include "recording3dctrl.h"

#include <algorithm>

#include "numbers.h"
#include "recordinggraphctrl.h"

void CRecordingGraph3DCtrl::Set(int id, const GraphValue& value)
{
    m_calls.push_back("Set " + kyt::FormatInt(id) + " " + GraphValueText(value));
    const plot3d::PropertyInfo* info = plot3d::FindProperty(id);
    if (!info || !plot3d::Fits(info->kind, value)) return;
    GraphValue stored = value;
    if (info->kind == plot3d::Kind::Double) stored = GraphValueAs<double>(value, 0.0);
    if (id == plot3d::kDivisionsP || id == plot3d::kDivisionsV || id == plot3d::kDivisionsQ)
        stored = std::clamp(std::get<std::int32_t>(value), plot3d::kMinDivisions, plot3d::kMaxDivisions);
    props[id] = stored;
}

GraphValue CRecordingGraph3DCtrl::Get(int id) const
{
    const auto it = props.find(id);
    return it == props.end() ? GraphValue{} : it->second;
}

GraphValue CRecordingGraph3DCtrl::Invoke(int id, const std::vector<GraphValue>& args)
{
    std::string line = "Invoke " + kyt::FormatInt(id);
    // Two appends: " " + a temporary draws a false overlap warning from GCC 12 at -O3.
    for (const GraphValue& a : args) {
        line += ' ';
        line += GraphValueText(a);
    }
    m_calls.push_back(line);
    m_last[id] = args;
    const auto number = [&](size_t i) { return i < args.size() ? GraphValueAs<double>(args[i], 0.0) : 0.0; };
    if (id == plot3d::kClearPoints) points.clear();
    if (id == plot3d::kAddPoint && args.size() >= 3) points.push_back({number(0), number(1), number(2)});
    if (id == plot3d::kSurfaceColour && !args.empty()) surfaceColour = GraphValueAs<std::int32_t>(args[0], 0);
    if (id == plot3d::kSetFormats)
        for (size_t i = 0; i < 3 && i < args.size(); ++i) formats[i] = GraphValueAs<std::string>(args[i], {});
    return {};
}

std::vector<GraphValue> CRecordingGraph3DCtrl::LastInvoke(int id) const
{
    const auto it = m_last.find(id);
    return it == m_last.end() ? std::vector<GraphValue>{} : it->second;
}
