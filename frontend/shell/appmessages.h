// The front-end's application messages: how bars, editors, views and worker
// threads ask the main frame (and a few pages) to act.
//
// One numbering (the window-message numbers WM_APP + n and WM_USER + n the
// documents and older code know them by) and one payload type. A payload names
// the objects a message is about; they stay owned by their lists or by the
// frame, and a receiver first checks that each is still in its list and drops
// the message when it is not (a simulation may be deleted while a message
// about it waits in the queue).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CSimulation;
class CSimResult;
class CGraph;

inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned WM_APP = 0x8000;

enum AppMessageId : unsigned {
    WM_SIM_PROPERTIES = WM_APP + 10,
    WM_SIM_DELETE = WM_APP + 11,
    WM_SIM_SORTED = WM_APP + 12,
    WM_SIM_OPEN = WM_APP + 13,
    WM_SIM_DUPLICATE = WM_APP + 14,
    WM_SIM_START = WM_APP + 15,
    WM_SIM_STOP = WM_APP + 16,
    WM_SIM_FINISHED = WM_APP + 17,
    WM_RESULT_ADDED = WM_APP + 18,
    WM_RESULT_REMOVED = WM_APP + 19,
    WM_RESULT_DELETE = WM_APP + 20,
    WM_RESULT_OPEN = WM_APP + 21,
    WM_RESULT_UPDATED = WM_APP + 22,
    WM_OUTPUT_OPEN = WM_APP + 23,
    WM_OUTPUT_ARRIVED = WM_APP + 24,
    WM_GRAPH_DELETE = WM_APP + 25,
    WM_GRAPH_OPEN = WM_APP + 26,
    WM_GRAPH3D_OPEN = WM_APP + 27,
    WM_AUTOSAVE = WM_APP + 28,
    WM_SIM_REFRESH = WM_APP + 29,
    WM_SIM_CHANGED = WM_APP + 30,
    WM_GRAPHS_CHANGED = WM_APP + 31,
    WM_GRAPH_READBACK = WM_APP + 32,
    WM_TREEBAR_CLOSED = WM_APP + 33,
    WM_WORKSPACE_RESET = WM_APP + 34,
    WM_LOOK_CHANGED = WM_APP + 35,
    WM_SCROLLGRAPH_CHANGED = WM_APP + 36,
    WM_PROP_OPTION_SELECTED = WM_USER + 0x101,
    // Shares its number with WM_TREEOPTION_CHANGED: the receivers are disjoint
    // (simulation pages versus the look preferences page).
    WM_PROP_CONTEXTMENU = WM_USER + 0x102,
    WM_TREEOPTION_CHANGED = WM_USER + 0x102,
    WM_PROP_SELCHANGED = WM_USER + 0x104,
    WM_PAGE_INVALID = WM_USER + 0x105,
    WM_ADD_ELEMENT = WM_USER + 0x106,
};

// Which objects a message of each kind carries.
enum class AppPayload : unsigned char {
    None,             // nothing
    Simulation,       // simulation (+ value where the table says)
    SimulationResult, // simulation and result
    SimulationGraph,  // simulation and graph
    SimulationValue,  // simulation and value (output kind, start page)
    Text,             // text (path, element symbol)
    Value,            // value only (flag, tree mode)
    Object,           // an object that is only compared (bar, page, tree item, property item) + value
    Sort,             // compare function and value (sort parameter)
};

struct AppMessageInfo
{
    AppMessageId id;
    std::string_view name;
    AppPayload payload;
};

// Every message once, in numeric order (WM_PROP_CONTEXTMENU and
// WM_TREEOPTION_CHANGED share one entry's number but are listed apart).
inline constexpr std::array<AppMessageInfo, 33> AppMessageTable{{
    {WM_SIM_PROPERTIES, "WM_SIM_PROPERTIES", AppPayload::SimulationValue},
    {WM_SIM_DELETE, "WM_SIM_DELETE", AppPayload::Simulation},
    {WM_SIM_SORTED, "WM_SIM_SORTED", AppPayload::Sort},
    {WM_SIM_OPEN, "WM_SIM_OPEN", AppPayload::Text},
    {WM_SIM_DUPLICATE, "WM_SIM_DUPLICATE", AppPayload::Simulation},
    {WM_SIM_START, "WM_SIM_START", AppPayload::Simulation},
    {WM_SIM_STOP, "WM_SIM_STOP", AppPayload::Simulation},
    {WM_SIM_FINISHED, "WM_SIM_FINISHED", AppPayload::Simulation},
    {WM_RESULT_ADDED, "WM_RESULT_ADDED", AppPayload::Simulation},
    {WM_RESULT_REMOVED, "WM_RESULT_REMOVED", AppPayload::SimulationResult},
    {WM_RESULT_DELETE, "WM_RESULT_DELETE", AppPayload::SimulationResult},
    {WM_RESULT_OPEN, "WM_RESULT_OPEN", AppPayload::SimulationResult},
    {WM_RESULT_UPDATED, "WM_RESULT_UPDATED", AppPayload::SimulationResult},
    {WM_OUTPUT_OPEN, "WM_OUTPUT_OPEN", AppPayload::SimulationValue},
    {WM_OUTPUT_ARRIVED, "WM_OUTPUT_ARRIVED", AppPayload::SimulationValue},
    {WM_GRAPH_DELETE, "WM_GRAPH_DELETE", AppPayload::SimulationGraph},
    {WM_GRAPH_OPEN, "WM_GRAPH_OPEN", AppPayload::SimulationGraph},
    {WM_GRAPH3D_OPEN, "WM_GRAPH3D_OPEN", AppPayload::SimulationGraph},
    {WM_AUTOSAVE, "WM_AUTOSAVE", AppPayload::None},
    {WM_SIM_REFRESH, "WM_SIM_REFRESH", AppPayload::Simulation},
    {WM_SIM_CHANGED, "WM_SIM_CHANGED", AppPayload::Object},
    {WM_GRAPHS_CHANGED, "WM_GRAPHS_CHANGED", AppPayload::Simulation},
    {WM_GRAPH_READBACK, "WM_GRAPH_READBACK", AppPayload::None},
    {WM_TREEBAR_CLOSED, "WM_TREEBAR_CLOSED", AppPayload::Object},
    {WM_WORKSPACE_RESET, "WM_WORKSPACE_RESET", AppPayload::Value},
    {WM_LOOK_CHANGED, "WM_LOOK_CHANGED", AppPayload::None},
    {WM_SCROLLGRAPH_CHANGED, "WM_SCROLLGRAPH_CHANGED", AppPayload::Value},
    {WM_PROP_OPTION_SELECTED, "WM_PROP_OPTION_SELECTED", AppPayload::Object},
    {WM_PROP_CONTEXTMENU, "WM_PROP_CONTEXTMENU", AppPayload::Object},
    {WM_TREEOPTION_CHANGED, "WM_TREEOPTION_CHANGED", AppPayload::Object},
    {WM_PROP_SELCHANGED, "WM_PROP_SELCHANGED", AppPayload::Object},
    {WM_PAGE_INVALID, "WM_PAGE_INVALID", AppPayload::Object},
    {WM_ADD_ELEMENT, "WM_ADD_ELEMENT", AppPayload::Text},
}};

// The table's entry for a number (the first one where two share it), or null.
const AppMessageInfo* FindAppMessage(unsigned id);

// Orders two simulations for WM_SIM_SORTED: negative, zero or positive.
using SimCompare = std::function<int(const CSimulation*, const CSimulation*, std::int64_t sortParam)>;

struct CAppMessage
{
    CAppMessage() = default;
    explicit CAppMessage(AppMessageId messageId, std::int64_t messageValue = 0)
        : id(messageId), value(messageValue)
    {
    }
    CAppMessage(AppMessageId messageId, CSimulation* sim, std::int64_t messageValue = 0)
        : id(messageId), simulation(sim), value(messageValue)
    {
        StampSerials();
    }

    // Records the serial of each object named (those not recorded yet); the
    // buses do it when a message is posted or sent. Only while they are alive.
    void StampSerials();
    // Whether each object named is the one the message was made for (call
    // only once each is known to be alive, i.e. still in its list): an
    // unrecorded serial matches.
    bool SimulationIsTheSame() const;
    bool ResultIsTheSame() const;
    bool GraphIsTheSame() const;

    AppMessageId id{};
    CSimulation* simulation = nullptr;
    CSimResult* result = nullptr;
    CGraph* graph = nullptr;
    // The objects' serials (CObject::ObjectSerial) when the message was made;
    // 0: not recorded.
    std::uint64_t simulationSerial = 0;
    std::uint64_t resultSerial = 0;
    std::uint64_t graphSerial = 0;
    // A bar, page, property item or tree item: compared, never dereferenced by the bus.
    const void* object = nullptr;
    // Start page, output kind (1 output, 2 error, 3 both), flag, option index, sort parameter.
    std::int64_t value = 0;
    // A copy of the sender's text (path, element symbol): it outlives the send.
    std::string text;
    SimCompare compare;
};

// The receiving side: the main frame (or a page) answers a message.
class CAppMessageTarget
{
public:
    virtual ~CAppMessageTarget() = default;
    virtual std::int64_t OnAppMessage(const CAppMessage& message) = 0;
};

// How messages travel. Posted messages are always queued to the interface
// thread. A send from the interface thread is a direct call; from a worker it
// is queued too (and answers 0) unless the sender must have the answer, which
// SendAndWait gives: only for places where the interface thread can never be
// waiting for that worker, or the two would deadlock.
class CAppMessageBus
{
public:
    virtual ~CAppMessageBus() = default;
    virtual void Post(CAppMessage message) = 0;
    virtual std::int64_t Send(CAppMessage message) = 0;
    virtual std::int64_t SendAndWait(CAppMessage message) = 0;
};

// A bus for tests: records every message with how it was sent, and passes it
// on to a target when one is set (directly, on the caller's thread).
// Safe to use from several threads.
class CRecordingMessageBus : public CAppMessageBus
{
public:
    enum class Delivery { Posted, Sent, SentAndWaited };
    struct Record
    {
        CAppMessage message;
        Delivery delivery;
    };

    explicit CRecordingMessageBus(CAppMessageTarget* target = nullptr) : m_target(target) {}
    // Set before messages flow (not while another thread sends).
    void SetTarget(CAppMessageTarget* target) { m_target = target; }

    void Post(CAppMessage message) override;
    std::int64_t Send(CAppMessage message) override;
    std::int64_t SendAndWait(CAppMessage message) override;

    std::vector<Record> Records() const;
    std::vector<AppMessageId> Ids() const;
    void Clear();
    // Waits until at least `count` messages were recorded; false on time-out.
    bool WaitForCount(std::size_t count, unsigned timeoutMs) const;

private:
    std::int64_t Deliver(CAppMessage message, Delivery delivery);

    CAppMessageTarget* m_target;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Record> m_records;
};
