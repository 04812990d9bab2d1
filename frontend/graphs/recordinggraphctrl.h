// A 2-D graph control for tests: keeps what it is given by the numbered
// interface, answers reads from it, and records every call as a line.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "graphprops.h"

class CRecordingGraphCtrl : public IGraphControl
{
public:
    struct Element
    {
        std::map<int, GraphValue> props;
        std::vector<std::pair<double, double>> points; // y-only points get x = the point count
        std::vector<bool> yOnly;
    };

    void Set(int id, const GraphValue& value) override;
    GraphValue Get(int id) const override;
    GraphValue Invoke(int id, const std::vector<GraphValue>& args = {}) override;

    // "Set 31 0", "Set 17 run1/a.dat [1:2]", "Invoke 72 1 3 0", "Invoke 69", ...
    const std::vector<std::string>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    std::map<int, GraphValue> graph;
    std::vector<Element> elements;
    int current = -1;
    GraphRange range{0, 100, 0, 100};
    // What method 87 answers; unset: the stored range.
    bool rangeShownSet = false;
    GraphRange rangeShown{};

private:
    std::vector<std::string> m_calls;
};

// A value as the call lines write it.
std::string GraphValueText(const GraphValue& value);
