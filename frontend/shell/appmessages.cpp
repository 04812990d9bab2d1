/*
 * Messages carry pointers to a simulation, a result and a graph, with each object's serial stamped
 * when the message is delivered. The IsTheSame checks let a receiver tell whether the object at a
 * pointer still has the serial it had then. CRecordingMessageBus stamps each message, records it
 * with its delivery kind, wakes waiters, then forwards it to its target, if any.
 */
#include "appmessages.h"

#include <chrono>
#include "graphs.h"
#include "results.h"
#include "simulation.h"

void CAppMessage::StampSerials()
{
    // Only unset serials are stamped, so a serial the sender filled in is kept.
    if (simulation && !simulationSerial) simulationSerial = simulation->ObjectSerial();
    if (result && !resultSerial) resultSerial = result->ObjectSerial();
    if (graph && !graphSerial) graphSerial = graph->ObjectSerial();
}

bool CAppMessage::SimulationIsTheSame() const
{
    // True when there is no pointer or no serial, since there is then nothing to compare.
    return !simulation || !simulationSerial || simulation->ObjectSerial() == simulationSerial;
}

bool CAppMessage::ResultIsTheSame() const
{
    return !result || !resultSerial || result->ObjectSerial() == resultSerial;
}

bool CAppMessage::GraphIsTheSame() const
{
    return !graph || !graphSerial || graph->ObjectSerial() == graphSerial;
}

const AppMessageInfo* FindAppMessage(unsigned id)
{
    for (const AppMessageInfo& info : AppMessageTable)
        if (info.id == id) return &info;
    // An id missing from AppMessageTable gives nullptr.
    return nullptr;
}

void CRecordingMessageBus::Post(CAppMessage message)
{
    Deliver(std::move(message), Delivery::Posted);
}

std::int64_t CRecordingMessageBus::Send(CAppMessage message)
{
    return Deliver(std::move(message), Delivery::Sent);
}

std::int64_t CRecordingMessageBus::SendAndWait(CAppMessage message)
{
    return Deliver(std::move(message), Delivery::SentAndWaited);
}

std::int64_t CRecordingMessageBus::Deliver(CAppMessage message, Delivery delivery)
{
    message.StampSerials();
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back({message, delivery});
    }
    // The target is called after the lock is released, so an OnAppMessage that delivers another
    // message does not block on this mutex. Without a target, the result is 0.
    m_changed.notify_all();
    return m_target ? m_target->OnAppMessage(message) : 0;
}

std::vector<CRecordingMessageBus::Record> CRecordingMessageBus::Records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<AppMessageId> CRecordingMessageBus::Ids() const
{
    std::lock_guard lock(m_mutex);
    std::vector<AppMessageId> ids;
    for (const Record& r : m_records)
        ids.push_back(r.message.id);
    return ids;
}

void CRecordingMessageBus::Clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

bool CRecordingMessageBus::WaitForCount(std::size_t count, unsigned timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // The predicate form copes with spurious wake-ups and returns at once if the count is already
    // reached; it returns false on timeout.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_records.size() >= count; });
}
