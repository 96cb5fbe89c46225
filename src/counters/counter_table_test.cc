/*
 * Checks counter rows both as text and in memory, without any file. Text becomes rows through
 * parseCounterText and goes back through formatCounterText; countDown, reset, add and clean then
 * work on a CounterTable built in place. Names match in any letter case, and rows that share a
 * name change together. A row that has run out stays in its place at 0, and only formatting leaves
 * it out.
 */
#include "counters/counter_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace quillmar {
namespace {

using Rows = std::vector<CounterEntry>;

TEST(ParseCounterText, ReadsWordsAsRows) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  // Blanks, tabs and line ends separate words, and a name waits for a count. In "A B" the B is no
  // number, so A gets 0 and B starts a row that is dropped because the text ends before its count.
  // In "A 12x 5" the count stops at 12 and x becomes the next name. Text with a NUL is built with
  // its length, since a plain literal would end there.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"white space only", " \n\t\n  ", {}},
      {"one row per line", "FILES.LST 3\nNODES.ZIP 1\n",
       {{"FILES.LST", 3}, {"NODES.ZIP", 1}}},
      {"last line without line end", "A 1\nB 2", {{"A", 1}, {"B", 2}}},
      {"two rows on one line", "A 1 B 2\n", {{"A", 1}, {"B", 2}}},
      {"name and count on separate lines", "A\n\n 7\n", {{"A", 7}}},
      {"tabs and blanks", "\tA \t 4\t\n", {{"A", 4}}},
      {"signs", "A -3 B +2 C 0", {{"A", -3}, {"B", 2}, {"C", 0}}},
      {"word in place of a count starts the next row", "MY FILE.ZIP 3\n",
       {{"MY", 0}, {"FILE.ZIP", 3}}},
      {"count stops at a non-digit", "A 12x 5", {{"A", 12}, {"x", 5}}},
      {"name without a count is dropped", "A 1\nB\n", {{"A", 1}}},
      {"trailing word after a word count is dropped", "A B", {{"A", 0}}},
      {"lone sign is not a count", "A - 5", {{"A", 0}, {"-", 5}}},
      {"count too large is held at the limit", "A 99999999999 B -99999999999",
       {{"A", 2147483647}, {"B", -2147483647 - 1}}},
      {"percent signs and long names kept whole",
       "%s%d 2 ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP 9",
       {{"%s%d", 2}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP", 9}}},
      {"NUL and binary bytes are part of a word",
       std::string("A\0B 1 \xff\x80 2", 10),
       {{std::string("A\0B", 3), 1}, {"\xff\x80", 2}}},
      {"form feed and vertical tab belong to the name", "A\fB 3\n\vC\f 4\n",
       {{"A\fB", 3}, {"\vC\f", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseCounterText(c.text), c.rows);
  }
}

TEST(FormatCounterText, WritesRowsAboveZeroInOrder) {
  EXPECT_EQ(formatCounterText({{"B.ZIP", 3}, {"GONE", 0}, {"NEG", -2},
                               {"a.lst", 1}, {"B.ZIP", 12}}),
            "B.ZIP 3\na.lst 1\nB.ZIP 12\n");
  // With no row above 0 the text is empty, without even a line end.
  EXPECT_EQ(formatCounterText({{"X", 0}}), "");
}

// What is saved reads back as the same rows, whatever bytes a name holds
// besides the separators.
TEST(FormatCounterText, SavedRowsReadBackWhole) {
  // Form feed and vertical tab count as white space for isspace, so splitting words with it would
  // break these names. The counts are above 0 because lower rows would not be written and could
  // not read back.
  const Rows rows = {{"A\fB.ZIP", 2}, {"\v", 1}, {"C\x1b[1m\x7f", 3},
                     {"\f\v\f", 4}};
  EXPECT_EQ(parseCounterText(formatCounterText(rows)), rows);
}

TEST(CounterTableOperations, CountDownResultsAndRowsAtEnd) {
  struct Case {
    std::int32_t before;
    std::int32_t after;
    CountDownResult result;
  };
  // 2 goes to 1 and still counts; 1 goes to 0 and is at its end. A row at 0 or below ends at 0,
  // not one lower, and reports AtEnd again.
  for (const Case& c : std::vector<Case>{{5, 4, CountDownResult::CountedDown},
                                         {2, 1, CountDownResult::CountedDown},
                                         {1, 0, CountDownResult::AtEnd},
                                         {0, 0, CountDownResult::AtEnd},
                                         {-4, 0, CountDownResult::AtEnd}}) {
    SCOPED_TRACE(c.before);
    CounterTable t{{{"FILES.LST", c.before}}};
    // Starts at a value that is no count of rows, so a call that left it unset would show.
    int atEnd = -1;
    EXPECT_EQ(t.countDown("files.lst", atEnd), c.result);
    EXPECT_EQ(t.rows[0].count, c.after);
    EXPECT_EQ(atEnd, c.result == CountDownResult::AtEnd ? 1 : 0);
    EXPECT_EQ(t.rows[0].name, "FILES.LST");
  }

  CounterTable t{{{"A", 3}, {"B", 1}, {"a", 1}, {"A", 0}}};
  int atEnd = -1;
  EXPECT_EQ(t.countDown("X", atEnd), CountDownResult::NotListed);
  EXPECT_EQ(atEnd, 0);
  // Three rows match: 3 becomes 2, "a" goes from 1 to 0, and the last stays at 0. Two are at their
  // end, which makes the result AtEnd although the first still counts.
  EXPECT_EQ(t.countDown("A", atEnd), CountDownResult::AtEnd);
  EXPECT_EQ(atEnd, 2);
  EXPECT_EQ(t.rows, (Rows{{"A", 2}, {"B", 1}, {"a", 0}, {"A", 0}}));
  // Whole names only.
  EXPECT_EQ(t.countDown("A ", atEnd), CountDownResult::NotListed);
}

TEST(CounterTableOperations, ResetAddAndClean) {
  CounterTable t{{{"FILES.LST", 3}, {"B", 2}, {"files.lst", 1}}};
  t.reset("Files.Lst");
  EXPECT_EQ(t.rows, (Rows{{"FILES.LST", 0}, {"B", 2}, {"files.lst", 0}}));
  int atEnd = 0;
  EXPECT_EQ(t.countDown("FILES.LST", atEnd), CountDownResult::AtEnd);

  t.add("new.zip", 3);
  EXPECT_EQ(t.rows.back(), (CounterEntry{"new.zip", 3}));

  // Rows already at 0 count again; a name followed by more text does not
  // keep a row.
  CounterTable c{{{"FILES.LST", 3}, {"OLD", 0}, {"KEEP.ZIP", 2},
                  {"NODES", 5}}};
  EXPECT_EQ(c.clean({"##00010002.REQ", "files.lst", "keep.zip", "NODES X"}),
            2);
  EXPECT_EQ(c.rows, (Rows{{"FILES.LST", 3}, {"OLD", 0}, {"KEEP.ZIP", 2},
                          {"NODES", 0}}));
  // With no names to keep, FILES.LST and KEEP.ZIP are set to 0 and the two rows already there
  // count too: 2 + 2 = 4.
  EXPECT_EQ(c.clean({}), 4);
}

}  // namespace
}  // namespace quillmar
