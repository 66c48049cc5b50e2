#pragma once
// The window tests' wait: test::waitUntil with the event loop running between polls, so queued reports
// from a worker reach the window while the test waits.
#include <QTest>
#include <functional>

#include "support/TestSupport.h"

namespace sonavell::test {

inline bool waitInGui(const std::function<bool()>& done, int timeoutMs = 120000) {
    return waitUntil(done, std::chrono::milliseconds(timeoutMs), [] { QTest::qWait(10); });
}

}  // namespace sonavell::test
