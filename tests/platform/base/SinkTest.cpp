/*
 * Checks the replaceable hooks for debug text and message boxes, and that both lock types can be
 * taken twice by one thread. Installing a hook returns the previous one, which each test puts
 * back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/CriticalSection.h"
#include "platform/base/Debug.h"
#include "platform/base/MessageBox.h"

namespace {

TEST(DebugOutput, GoesToTheInstalledSinkUntilItIsRemoved) {
    std::vector<std::string> seen;
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view t) { seen.emplace_back(t); });
    OutputDebugStringA("Tempodeck: one");
    OutputDebugStringA(nullptr);
    // The sink refers to a local vector, so it must be removed before the test returns.
    SetDebugOutputSink(previous);
    OutputDebugStringA("Tempodeck: after");
    // The null string arrives as an empty one, and the text sent after the removal is missing.
    EXPECT_EQ(seen, (std::vector<std::string>{"Tempodeck: one", ""}));
}

TEST(MessageBox, WithoutAHandlerReturnsAtOnceAndWithOneAsksIt) {
    EXPECT_EQ(MessageBoxA(nullptr, "No sound device", "Tempodeck", MB_OK | MB_ICONERROR), IDOK);
    std::string text, caption;
    UINT flags = 0;
    MessageBoxHandler previous = SetMessageBoxHandler([&](std::string_view t, std::string_view c, UINT f) {
        text = t;
        caption = c;
        flags = f;
        return IDNO;
    });
    EXPECT_EQ(MessageBoxA(nullptr, "Question?", "Caption", MB_YESNO | MB_ICONQUESTION), IDNO);
    SetMessageBoxHandler(previous);
    EXPECT_EQ(text, "Question?");
    EXPECT_EQ(caption, "Caption");
    EXPECT_EQ(flags, MB_YESNO | MB_ICONQUESTION);
}

// Without recursion the second lock of each pair would block this thread for good.
TEST(CriticalSection, IsRecursive) {
    CCritSec lock;
    CAutoLock outer(&lock);
    CAutoLock inner(&lock);
    CCriticalSection section;
    CSingleLock a(&section, true);
    CSingleLock b(&section, true);
    EXPECT_TRUE(a.IsLocked() && b.IsLocked());
}

}  // namespace
