// A 3-D graph control for tests: keeps what it is given through the numbered
// interface, answers reads from it (the axis divisions clamped as the real
// control clamps them), keeps the points, and records every call as a line.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "graphprops.h"

class CRecordingGraph3DCtrl : public IGraphControl
{
public:
    void Set(int id, const GraphValue& value) override;
    GraphValue Get(int id) const override;
    GraphValue Invoke(int id, const std::vector<GraphValue>& args = {}) override;

    // "Set 23 3", "Invoke 24 0 1.5 2", "Invoke 2 0 10 0 1 0 5 0", ...
    const std::vector<std::string>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    // The arguments of the last call of method id (empty when never called).
    std::vector<GraphValue> LastInvoke(int id) const;

    std::map<int, GraphValue> props;
    std::vector<std::array<double, 3>> points; // p, v, q
    std::int32_t surfaceColour = 0;
    std::array<std::string, 3> formats;

private:
    std::vector<std::string> m_calls;
    std::map<int, std::vector<GraphValue>> m_last;
};
