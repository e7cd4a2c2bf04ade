// The logger's line text and its clean-up decision, worked out without files.
#include <gtest/gtest.h>

#include <string>

#include "log/LogLine.h"

namespace {

platform::LocalTime Time(int year, int month, int day) {
    platform::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    return t;
}

TEST(LogLine, ComposedFieldByField) {
    logline::Fields f;
    f.time = Time(2026, 3, 5);
    f.time.hour = 7;
    f.time.minute = 8;
    f.time.second = 9;
    f.time.milliseconds = 42;
    f.thread = 1234;
    f.subsection = "Viewer";
    f.level = 2;
    f.message = "hello world";
    EXPECT_EQ(logline::Compose(f), "05/03/2026 07:08:09, 42 [1234] Viewer INFO hello world\n");

    // Separator and its substitute reach the subsection and the message; no subsection.
    f.separator = ';';
    f.substitute = ',';
    f.subsection = "a;b";
    f.message = "x;y";
    f.level = 7;
    EXPECT_EQ(logline::Compose(f), "05/03/2026;07:08:09, 42;[1234];a,b;7;x,y\n");
    f.subsection.clear();
    f.panic = true;
    EXPECT_EQ(logline::Compose(f), "05/03/2026;07:08:09, 42;[1234];PANIC;x,y\n");

    // A message of any length is cut, and a zero byte in it goes out as it is.
    f.message = std::string(logline::kMaxMessage + 10, 'm');
    EXPECT_EQ(logline::Compose(f).size(), 38 + logline::kMaxMessage);
    f.message = std::string("a\0b", 3);
    EXPECT_EQ(logline::Compose(f).substr(37), std::string("a\0b\n", 4));
}

TEST(LogLine, RewriteByFileMode) {
    const platform::LocalTime now = Time(2026, 3, 5);
    EXPECT_FALSE(logline::RewriteDue(0, Time(2026, 3, 5), now, false));
    EXPECT_TRUE(logline::RewriteDue(0, Time(2026, 3, 4), now, false));
    EXPECT_TRUE(logline::RewriteDue(0, Time(2025, 3, 5), now, false));
    EXPECT_FALSE(logline::RewriteDue(1, Time(2026, 3, 1), now, false));
    EXPECT_TRUE(logline::RewriteDue(1, Time(2026, 2, 5), now, false));
    EXPECT_TRUE(logline::RewriteDue(1, Time(2025, 3, 5), now, false));
    EXPECT_TRUE(logline::RewriteDue(2, now, now, false));
    EXPECT_FALSE(logline::RewriteDue(2, now, now, true));
}

}  // namespace
