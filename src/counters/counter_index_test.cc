#include "counters/counter_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counters/counter_table.h"

namespace quillmar {
namespace {

using Rows = std::vector<CounterEntry>;
using Positions = std::vector<std::uint32_t>;

TEST(CounterIndex, FindsEveryRowOfANameAsTheTableGrows) {
  Rows rows = {{"A.ZIP", 3}, {"B.ZIP", 1}, {"a.zip", 2}, {"A.ZIP ", 1}};
  CounterIndex index;
  EXPECT_EQ(rowsNamed(index, rows, "A.Zip"), (Positions{0, 2}));
  EXPECT_EQ(rowsNamed(index, rows, "A.ZIP "), (Positions{3}));
  EXPECT_EQ(rowsNamed(index, rows, "A"), Positions{});
  // Rows appended after a lookup are found, in table order.
  rows.push_back({"A.zip", 1});
  rows.push_back({"C.ZIP", 1});
  EXPECT_EQ(rowsNamed(index, rows, "a.ZIP"), (Positions{0, 2, 4}));
  EXPECT_EQ(rowsNamed(index, rows, "c.zip"), (Positions{5}));
  // A table loaded anew, shorter than before, is indexed from the start.
  rows = {{"C.ZIP", 1}};
  EXPECT_EQ(rowsNamed(index, rows, "A.ZIP"), Positions{});
  EXPECT_EQ(rowsNamed(index, rows, "C.ZIP"), (Positions{0}));
}

// Rows added during the run act with the loaded rows of the same name.
TEST(CounterIndex, TableOperationsUseRowsAddedDuringTheRun) {
  CounterTable t{{{"OLD.ZIP", 2}}};
  int atEnd = 0;
  EXPECT_EQ(t.countDown("new.zip", atEnd), CountDownResult::NotListed);
  t.add("NEW.ZIP", 1);
  t.add("new.zip", 3);
  EXPECT_EQ(t.countDown("New.Zip", atEnd), CountDownResult::AtEnd);
  EXPECT_EQ(atEnd, 1);
  EXPECT_EQ(t.rows, (Rows{{"OLD.ZIP", 2}, {"NEW.ZIP", 0}, {"new.zip", 2}}));
  t.reset("NEW.zip");
  EXPECT_EQ(t.rows, (Rows{{"OLD.ZIP", 2}, {"NEW.ZIP", 0}, {"new.zip", 0}}));
}

TEST(CounterIndex, ManyRows) {
  CounterTable t;
  for (int i = 0; i < 6000; ++i) t.add("F" + std::to_string(i) + ".ZIP", 5);
  int atEnd = 0;
  for (int i = 0; i < 6000; i += 7) {
    ASSERT_EQ(t.countDown("f" + std::to_string(i) + ".zip", atEnd),
              CountDownResult::CountedDown);
    ASSERT_EQ(t.rows[static_cast<std::size_t>(i)].count, 4);
  }
  EXPECT_EQ(t.rows[1].count, 5);
}

}  // namespace
}  // namespace quillmar
