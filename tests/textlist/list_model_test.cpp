// The list model and the file format, without threads or files.
#include "textlist/list_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk::textlist {
namespace {

// One parser input and what it must yield: `list_text` is an 'l' followed by the entries joined
// with commas, markup included, while `items` holds just the selectable ones, with heading markers
// removed.
struct ParseCase {
  const char* what;
  std::string bytes;
  std::string list_text;
  std::vector<std::string> items;
};

TEST(ListModelTest, ParsesEntriesByTheFileRules) {
  const ParseCase cases[] = {
      {"two lines", "alpha;\r\nbeta;\r\n", "lalpha,beta", {"alpha", "beta"}},
      {"an entry over two lines", "one\r\ntwo;\r\n", "lone\r\ntwo", {"one\r\ntwo"}},
      {"a last entry without CR LF", "a;\r\ngamma;", "la,gamma", {"a", "gamma"}},
      {"text after the last terminator", "a;\r\nrest", "la", {"a"}},
      {"a ';' inside an entry", "a;b;\r\n", "la;b", {"a;b"}},
      {"empty entries", ";\r\n;\r\n", "l,", {"", ""}},
      {"a CR ending the file", "a;\r", "la", {"a"}},
      {"rule lines are markup", ">-;\r\nx;\r\n>~wave;\r\ny;\r\n", "l>-,x,>~wave,y", {"x", "y"}},
      {"headings lose their marker", ">|head;\r\n>]tail;\r\n", "l>|head,>]tail", {"head", "tail"}},
      {"marked headings are markup", ">|~a;\r\n>]>~b;\r\nc;\r\n", "l>|~a,>]>~b,c", {"c"}},
      {"a bare heading marker", ">|;\r\n", "l>|", {""}},
      {"nothing", "", "l", {}},
  };
  for (const ParseCase& c : cases) {
    ListModel list;
    // More than the items of any case, so the capacity cuts none of the results.
    list.Reset(20);
    list.Parse(c.bytes);
    EXPECT_EQ(list.ListText(), c.list_text) << c.what;
    // Fatal, so the loop below cannot ask for items the list lacks; it also ends the test, leaving
    // later cases unrun.
    ASSERT_EQ(list.ItemCount(), static_cast<int32_t>(c.items.size())) << c.what;
    for (size_t i = 0; i < c.items.size(); ++i)
      EXPECT_EQ(list.Item(static_cast<int32_t>(i)), c.items[i]) << c.what;
  }
}

TEST(ListModelTest, ItemsKeepTheirEntryNumbersPastMarkup) {
  ListModel list;
  list.Reset(20);
  list.Parse(">-;\r\na;\r\n>-;\r\nb;\r\n");
  // Entry numbers start at 1 and count markup: a is entry 2 and b entry 4. An index past the last
  // item gives 0.
  EXPECT_EQ(list.Position(0), 2);
  EXPECT_EQ(list.Position(1), 4);
  EXPECT_EQ(list.Position(2), 0);
  EXPECT_EQ(list.FileBytes(), ">-;\r\na;\r\n>-;\r\nb;\r\n");
}

// "List Size" shows fewer lines; it never deletes any: the entries past it are written back as they were.
TEST(ListModelTest, CapacityCutsTheItemsButNotTheFile) {
  ListModel list;
  list.Reset(2);
  list.Parse("1;\r\n2;\r\n3;\r\n4;\r\n5;\r\n");
  EXPECT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(list.ListText(), "l1,2");
  EXPECT_EQ(list.FileBytes(), "1;\r\n2;\r\n3;\r\n4;\r\n5;\r\n");
  list.Write(1, "B");
  EXPECT_EQ(list.FileBytes(), "1;\r\nB;\r\n3;\r\n4;\r\n5;\r\n");
}

// Whatever a file holds, reading it and saving it unchanged gives its bytes back; a write changes only
// its entry (a new one goes after the last entry read, before any text not taken).
TEST(ListModelTest, ASaveGivesBackEveryByteTheListDidNotChange) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t capacity;
    int32_t index;  // where "x" is written
    std::string written;
  };
  const Case cases[] = {
      {"the list's own format", "a;\r\nb;\r\n", 20, 2, "a;\r\nb;\r\nx;\r\n"},
      {"text after the last terminator", "a;\r\nrest", 20, 1, "a;\r\nx;\r\nrest"},
      {"LF alone", "one;\ntwo;\n", 20, 0, "x;\r\none;\ntwo;\n"},
      {"CR LF without ';'", "one\r\ntwo\r\n", 20, 0, "x;\r\none\r\ntwo\r\n"},
      {"a last ';' without CR LF", "a;\r\ngamma;", 20, 2, "a;\r\ngamma;\r\nx;\r\n"},
      {"a CR ending the file", "a;\r", 20, 1, "a;\r\nx;\r\n"},
      {"a byte other than LF after CR", "a;\rXb;\r\n", 20, 0, "x;\rXb;\r\n"},
      {"entries past the capacity", "a;\r\nb;\r\nc;\r\n", 1, 0, "x;\r\nb;\r\nc;\r\n"},
      {"markup past the capacity", "a;\r\n>-;\r\nb;\r\n", 1, 0, "x;\r\n>-;\r\nb;\r\n"},
  };
  for (const Case& c : cases) {
    ListModel list;
    list.Reset(c.capacity);
    list.Parse(c.bytes);
    EXPECT_EQ(list.FileBytes(), c.bytes) << c.what;
    ASSERT_TRUE(list.Write(c.index, "x")) << c.what;
    EXPECT_EQ(list.FileBytes(), c.written) << c.what;
  }
}

// Only the entries whose terminators lie within the limit are taken (a confirmed long file); the rest
// of the file is kept.
TEST(ListModelTest, ALimitTakesFewerEntriesAndKeepsTheRest) {
  ListModel list;
  list.Reset(20);
  list.Parse("ab;\r\ncd;\r\nef;\r\n", 6);
  EXPECT_EQ(list.ListText(), "lab");
  EXPECT_EQ(list.FileBytes(), "ab;\r\ncd;\r\nef;\r\n");
  list.Reset(20);
  list.Parse("ab;\r\ncd;\r\n", 3);  // the ";" at the limit is followed by CR in the file
  EXPECT_EQ(list.ListText(), "lab");
  EXPECT_EQ(list.FileBytes(), "ab;\r\ncd;\r\n");
}

TEST(ListModelTest, TellsFilesInTheListsFormat) {
  struct {
    const char* bytes;
    bool in_format;
  } const cases[] = {
      {"", true},
      {"a;\r\nb;\r\n", true},
      {"a;\r\nb;", true},
      {"a;\r\n\r\n \t", true},    // blank lines after the last entry
      {"one\r\ntwo;\r\n", true},  // one entry over two lines
      {"a;\r\nrest", false},
      {"one;\ntwo;\n", false},
      {"one\r\ntwo\r\n", false},
      {"a;\r\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InListFormat(c.bytes), c.in_format) << c.bytes;
}

TEST(ListModelTest, WritesReplaceExtendAndInsertMarkup) {
  ListModel list;
  list.Reset(20);
  list.Parse("a;\r\nb;\r\n");
  // Two items exist, so indices 2 and 3 are filled with empty entries before x lands at 4.
  list.Write(4, "x");
  EXPECT_EQ(list.ListText(), "la,b,,,x");
  EXPECT_EQ(list.ItemCount(), 5);
  EXPECT_EQ(list.Item(4), "x");
  list.Write(1, "B");
  EXPECT_EQ(list.ListText(), "la,B,,,x");
  list.Write(1, ">-rule");  // markup goes in before the item's entry; the item stays selectable
  EXPECT_EQ(list.ListText(), "la,>-rule,B,,,x");
  EXPECT_EQ(list.Item(1), "B");
  // The inserted rule shifts the entries after it: x was entry 5 and is now 6, still item 4.
  EXPECT_EQ(list.Position(4), 6);
  list.Write(1, "C");
  EXPECT_EQ(list.ListText(), "la,>-rule,C,,,x");
  EXPECT_EQ(list.FileBytes(), "a;\r\n>-rule;\r\nC;\r\n;\r\n;\r\nx;\r\n");
}

TEST(ListModelTest, AWriteAtAnItemPastMarkupEntriesExtendsTheItems) {
  ListModel list;
  list.Reset(20);
  list.Parse(">-;\r\n>-;\r\na;\r\n");
  list.Write(1, "b");  // below the entry count, at the item count
  EXPECT_EQ(list.ListText(), "l>-,>-,a,b");
  EXPECT_EQ(list.Item(1), "b");
  // Items are a and b, so index 2 is padded with an empty item; the markup follows it and adds
  // none, which leaves three.
  list.Write(3, ">~end");
  EXPECT_EQ(list.ListText(), "l>-,>-,a,b,,>~end");
  EXPECT_EQ(list.ItemCount(), 3);
}

TEST(ListModelTest, WritesOutsideTheCapacityWriteNothing) {
  ListModel list;
  list.Reset(3);
  EXPECT_FALSE(list.Write(3, "x"));
  EXPECT_FALSE(list.Write(-1, "x"));
  // The highest index that capacity 3 admits; the two items before it come out empty.
  EXPECT_TRUE(list.Write(2, "x"));
  EXPECT_EQ(list.ItemCount(), 3);
  list.Reset(3);
  EXPECT_EQ(list.ListText(), "l");
  EXPECT_EQ(list.ItemCount(), 0);
}

TEST(ListModelTest, AClearedListHasNoTextUntilWritten) {
  ListModel list;
  list.Reset(5);
  list.Parse("a;\r\n");
  // Unlike a reset list, whose text is "l", a cleared one has no text at all; the capacity stays,
  // so the write below succeeds.
  list.Clear();
  EXPECT_EQ(list.ListText(), "");
  EXPECT_EQ(list.FileBytes(), "");
  list.Write(0, "x");
  EXPECT_EQ(list.ListText(), "lx");
}

TEST(ListModelTest, CountsCharactersAndTellsMarkup) {
  // Nine bytes count as 5, the number left without the two CR LF pairs.
  EXPECT_EQ(CharacterCount("ab\r\ncd;\r\n"), 5);
  struct {
    const char* text;
    // Expected from `IsMarkupEntry`; `written` is for `IsMarkupText`. The two disagree on ">|~",
    // ">|a~" and ">]x~y", so neither can stand in for the other.
    bool entry;
    bool written;
  } const cases[] = {
      {">-", true, true},    {">~x", true, true},    {">|~", true, false}, {">|a~", false, true},
      {">]>~", true, true},  {">|", false, false},   {">", false, false},  {"", false, false},
      {"a>-", false, false}, {">]x~y", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMarkupEntry(c.text), c.entry) << c.text;
    EXPECT_EQ(IsMarkupText(c.text), c.written) << c.text;
  }
}

}  // namespace
}  // namespace vk::textlist
