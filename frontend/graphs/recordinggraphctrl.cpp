#include "recordinggraphctrl.h"

#include "numbers.h"

std::string GraphValueText(const GraphValue& value)
{
    struct Visitor
    {
        std::string operator()(std::monostate) const { return "-"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int32_t i) const { return kyt::FormatInt(i); }
        std::string operator()(double d) const { return kyt::FormatG(d, 17); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const GraphRange& r) const
        {
            return kyt::FormatG(r[0], 17) + " " + kyt::FormatG(r[1], 17) + " " + kyt::FormatG(r[2], 17) + " " +
                   kyt::FormatG(r[3], 17);
        }
    };
    return std::visit(Visitor{}, value);
}

void CRecordingGraphCtrl::Set(int id, const GraphValue& value)
{
    m_calls.push_back("Set " + kyt::FormatInt(id) + " " + GraphValueText(value));
    const plot2d::PropertyInfo* info = plot2d::FindProperty(id);
    if (!info || !plot2d::Fits(info->kind, value)) return;
    if (id == plot2d::kCurrentElement) {
        current = std::get<std::int32_t>(value);
        return;
    }
    if (info->scope == plot2d::Scope::Graph) {
        graph[id] = value;
        return;
    }
    if (current >= 0 && current < static_cast<int>(elements.size())) elements[static_cast<size_t>(current)].props[id] = value;
}

GraphValue CRecordingGraphCtrl::Get(int id) const
{
    if (id == plot2d::kCurrentElement) return static_cast<std::int32_t>(current);
    const plot2d::PropertyInfo* info = plot2d::FindProperty(id);
    if (!info) return {};
    const std::map<int, GraphValue>* props = &graph;
    if (info->scope == plot2d::Scope::Element) {
        if (current < 0 || current >= static_cast<int>(elements.size())) return {};
        props = &elements[static_cast<size_t>(current)].props;
    }
    const auto it = props->find(id);
    return it == props->end() ? GraphValue{} : it->second;
}

GraphValue CRecordingGraphCtrl::Invoke(int id, const std::vector<GraphValue>& args)
{
    std::string line = "Invoke " + kyt::FormatInt(id);
    // Two appends: " " + a temporary draws a false overlap warning from GCC 12 at -O3.
    for (const GraphValue& a : args) {
        line += ' ';
        line += GraphValueText(a);
    }
    m_calls.push_back(line);
    const auto index = [&](size_t i) { return i < args.size() ? GraphValueAs<std::int32_t>(args[i], -1) : -1; };
    const auto number = [&](size_t i) { return i < args.size() ? GraphValueAs<double>(args[i], 0.0) : 0.0; };
    const auto valid = [&](int i) { return i >= 0 && i < static_cast<int>(elements.size()); };
    switch (id) {
    case plot2d::kSetRange:
        if (!args.empty()) range = GraphValueAs<GraphRange>(args[0], range);
        return {};
    case plot2d::kGetRange:
        return rangeShownSet ? rangeShown : range;
    case plot2d::kAddElement:
        elements.emplace_back();
        current = static_cast<int>(elements.size()) - 1;
        return static_cast<std::int32_t>(current);
    case plot2d::kDeleteElement: {
        const int i = index(0);
        if (!valid(i)) return {};
        elements.erase(elements.begin() + i);
        if (current == i) current = -1;
        else if (current > i) --current;
        return {};
    }
    case plot2d::kAddPoint: {
        const int i = index(2);
        if (!valid(i)) return {};
        elements[static_cast<size_t>(i)].points.emplace_back(number(0), number(1));
        elements[static_cast<size_t>(i)].yOnly.push_back(false);
        return {};
    }
    case plot2d::kAddYPoint: {
        const int i = index(1);
        if (!valid(i)) return {};
        auto& e = elements[static_cast<size_t>(i)];
        e.points.emplace_back(static_cast<double>(e.points.size()), number(0));
        e.yOnly.push_back(true);
        return {};
    }
    case plot2d::kSaveImage:
        return true;
    default:
        return {};
    }
}
