#ifndef POLLING_H
#define POLLING_H

#include <QDeadlineTimer>
#include <QTest>

// Polls condition, serving the event loop in between, until it holds or
// timeoutMs have passed. Unlike QTRY_VERIFY it gives up at the timeout, so a
// failing case ends in the time it was given.
template<typename Condition>
bool pollUntil(Condition condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

#endif
