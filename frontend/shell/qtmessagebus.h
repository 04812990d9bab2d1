// Application messages carried as Qt events to the interface thread.
#pragma once

#include <QEvent>
#include <QObject>

#include "appmessages.h"

// The event a posted (or queued) message travels in.
class CAppMessageEvent : public QEvent
{
public:
    explicit CAppMessageEvent(CAppMessage message) : QEvent(EventType()), m_message(std::move(message)) {}
    static QEvent::Type EventType();
    const CAppMessage& Message() const { return m_message; }

private:
    CAppMessage m_message;
};

// Delivers messages to one target on the thread the bus was created on (the
// interface thread). Queued messages still waiting when the bus is destroyed
// are discarded with it.
class CQtMessageBus : public QObject, public CAppMessageBus
{
public:
    explicit CQtMessageBus(CAppMessageTarget* target, QObject* parent = nullptr);

    void Post(CAppMessage message) override;
    std::int64_t Send(CAppMessage message) override;
    std::int64_t SendAndWait(CAppMessage message) override;

    void SetTarget(CAppMessageTarget* target) { m_target = target; }

protected:
    bool event(QEvent* e) override;

private:
    bool OnOwnThread() const;
    std::int64_t Deliver(const CAppMessage& message);

    CAppMessageTarget* m_target;
};
