// TQ_TextList's two objects through the scripted host of text_list_rig.h: the file, the modes, the
// messages both ways, the index pins, the triggers, the placeholder list and the warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "framework/platform.h"
#include "tests/support/unique_folder.h"
#include "tests/textlist/text_list_rig.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "tests/textlist/full_disk.h"
#endif

namespace vk::textlist::test {
namespace {

namespace fs = std::filesystem;

std::string Message(char code, int number) {
  std::string message(1, code);
  message.append(std::to_string(number));
  return message;
}

class TextListTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = vk::test::MakeUniqueFolder("vk_textlist"); }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path folder_;
};

TEST_F(TextListTest, OpenLoadsTheFileAndASelectionRoundTrips) {
  WriteFile("l.txt", "alpha;\r\nbeta;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open();
  const auto sent = rig.ToGui();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "O");
  EXPECT_EQ(sent[1], "lalpha,beta");
  EXPECT_EQ(rig.lists.back(), "alpha,beta");
  rig.SetPin(kSelection, 1);
  EXPECT_EQ(rig.ToGui().back(), "dbeta");
  EXPECT_EQ(rig.Text(kTextIO), "beta");
  EXPECT_EQ(rig.Pin(kIndexOut), 1);
  EXPECT_EQ(rig.Pin(kIndexIn), 1);
  EXPECT_EQ(rig.Pin(kList), 1);
}

TEST_F(TextListTest, TheIndexPinsAreKeptEqualAndSelectOnce) {
  WriteFile("l.txt", "a;\r\nb;\r\nc;\r\nd;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open();
  rig.to_dsp.clear();
  rig.SetPin(kIndexIn, 3);
  EXPECT_EQ(rig.Pin(kSelection), 3);
  EXPECT_EQ(rig.Pin(kIndexOut), 3);
  EXPECT_EQ(rig.Pin(kList), 3);
  EXPECT_EQ(rig.Text(kTextIO), "d");
  ASSERT_EQ(rig.to_dsp.size(), 1u);
  EXPECT_EQ(rig.to_dsp[0], "s3");
  rig.SetPin(kIndexOut, 0);
  EXPECT_EQ(rig.Pin(kSelection), 0);
  EXPECT_EQ(rig.Pin(kIndexIn), 0);
  EXPECT_EQ(rig.Text(kTextIO), "a");
}

TEST_F(TextListTest, SelectionsOutOfRangeAreIgnoredAndMissingItemsAnswerEmpty) {
  WriteFile("l.txt", "a;\r\nb;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open();
  rig.ToGui();
  rig.SetPin(kSelection, 25);
  EXPECT_TRUE(rig.ToGui().empty());
  rig.SetPin(kSelection, 3);
  EXPECT_EQ(rig.ToGui().back(), "d");
  for (const char* hostile : {"s-1", "s", "s2x", "s99999999999999999999", "w", "zz"}) rig.SendToDsp(hostile);
}

TEST_F(TextListTest, APlaceholderListStandsBeforeAnyFileIsRead) {
  Rig fresh(PathOf("none.txt"));
  fresh.Open(20.0f, kPassive, false);
  ASSERT_FALSE(fresh.lists.empty());
  EXPECT_EQ(fresh.lists[0], PlaceholderList(20));
  EXPECT_EQ(std::count(fresh.lists[0].begin(), fresh.lists[0].end(), '0'), 20);
  EXPECT_EQ(fresh.PinFloat(kListSize), 20.0f);
  EXPECT_EQ(fresh.text_list_opens, 1);
  EXPECT_EQ(PlaceholderList(1), "0");
  EXPECT_EQ(PlaceholderList(0), "0");
  EXPECT_EQ(PlaceholderList(100000).size(), 999u);  // 500 entries at most
}

TEST_F(TextListTest, ARestoredPlacementKeepsItsListSize) {
  Rig restored(PathOf("none.txt"));
  restored.Open(3.0f);
  EXPECT_EQ(restored.lists[0], "0,0,0");
  EXPECT_EQ(restored.PinFloat(kListSize), 3.0f);
}

TEST_F(TextListTest, WriteFiresOnTheFallAndPassiveSavesAtClose) {
  WriteFile("l.txt", "a;\r\nb;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open();
  rig.SetPin(kSelection, 4);
  rig.SetText(kTextIO, "x");
  rig.to_dsp.clear();
  rig.SetPin(kWrite, 1);
  EXPECT_TRUE(rig.to_dsp.empty());
  rig.SetPin(kWrite, 0);
  ASSERT_FALSE(rig.to_dsp.empty());
  EXPECT_EQ(rig.to_dsp[0], "wx");
  EXPECT_EQ(rig.lists.back(), "a,b,,,x");
  EXPECT_EQ(ReadFile("l.txt"), "a;\r\nb;\r\n");  // Passive: not yet
  rig.Close();
  EXPECT_EQ(ReadFile("l.txt"), "a;\r\nb;\r\n;\r\n;\r\nx;\r\n");
}

TEST_F(TextListTest, ImmediateSaveWritesAtOnceAndKeepsMarkup) {
  WriteFile("l.txt", ">-;\r\na;\r\n>|head;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open(20.0f, kImmediateSave);
  rig.SetPin(kSelection, 1);
  EXPECT_EQ(rig.Text(kTextIO), "head");
  rig.SetPin(kSelection, 0);
  rig.SetText(kTextIO, "A");
  rig.SetPin(kWrite, 1);
  rig.SetPin(kWrite, 0);
  EXPECT_EQ(ReadFile("l.txt"), ">-;\r\nA;\r\n>|head;\r\n");
}

TEST_F(TextListTest, ClearListDeletesTheFileAndEmptiesTheHostsList) {
  WriteFile("l.txt", "a;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open();
  rig.ToGui();
  rig.SetPin(kClearList, 1);
  EXPECT_TRUE(fs::exists(folder_ / "l.txt"));
  rig.SetPin(kClearList, 0);
  EXPECT_EQ(rig.to_dsp.back(), "C");
  EXPECT_FALSE(fs::exists(folder_ / "l.txt"));
  EXPECT_EQ(rig.ToGui().at(0), "");
  EXPECT_EQ(rig.lists.back(), "");
  rig.SetListSize(10.0f);  // a reload finds no file
  EXPECT_EQ(rig.ToGui().at(0), "l");
}

TEST_F(TextListTest, ALongFileWarnsAndLoadsOnlyOnOk) {
  WriteFile("long.txt", std::string(1001, 'q'));
  for (const bool ok : {false, true}) {
    Rig rig(PathOf("long.txt"));
    rig.answer_ok = ok;
    rig.Open(2.0f);
    EXPECT_EQ(rig.dialogs, 1);
    const auto& sent = rig.to_dsp;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "T"), ok ? 1 : 0);
    // Cancel: the placeholder stays; OK: the 1001 characters hold no terminated entry.
    EXPECT_EQ(rig.lists.back(), ok ? "" : "0,0");
    rig.Close();
  }
  // Entries this time: the cut at the list size applies to the confirmed load.
  std::string lines;
  for (int i = 0; i < 200; ++i) lines.append("line;\r\n");
  WriteFile("lines.txt", lines);
  Rig rig(PathOf("lines.txt"));
  rig.answer_ok = true;
  rig.Open(3.0f);
  EXPECT_EQ(rig.lists.back(), "line,line,line");
}

// The warning is for more than 1000 characters: exactly 1000 (line ends not counted) load without it.
TEST_F(TextListTest, AFileOfExactlyTheLimitLoadsWithoutAsking) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines.append("entry 678;\r\n");  // 10 characters and a line end each
  WriteFile("full.txt", lines);
  Rig rig(PathOf("full.txt"));
  rig.Open(2.0f);
  EXPECT_EQ(rig.dialogs, 0);
  EXPECT_EQ(rig.lists.back(), "entry 678,entry 678");
  rig.Close();
}

// Messages that find no room in the list, or a "T" that answers no warning, change nothing a save could
// write over the file with.
TEST_F(TextListTest, WritesWithoutRoomAndStrayConfirmationsLoseNothing) {
  const std::string lines = "a;\r\nb;\r\nc;\r\n";
  struct Case {
    const char* name;
    float list_size;
    std::vector<std::string> messages;  // to the DSP object, after a selection of item 2
    float later_size;  // then "List Size" (a save of a loaded list, then a reload); below 0: none
  };
  const Case cases[] = {
      {"a write into a list of no room", 0.0f, {"wx"}, -1.0f},
      {"a write past a list size lowered", 20.0f, {}, 2.0f},
      {"a confirmation that answers no warning", 20.0f, {"T"}, 20.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("l.txt", lines);
    Rig rig(PathOf("l.txt"));
    rig.Open(c.list_size);
    rig.SetPin(kSelection, 2);
    for (const std::string& m : c.messages) rig.SendToDsp(m);
    if (c.later_size == c.list_size) {
      rig.SetListSize(c.later_size + 1.0f);
    } else if (c.later_size >= 0.0f) {
      rig.SetListSize(c.later_size);
      rig.SendToDsp("wx");  // the selection (2) lies past the new size
    }
    rig.Close();
    // The save before a reload writes the list it had; nothing after it is marked written.
    EXPECT_EQ(ReadFile("l.txt"), lines);
  }
}

TEST_F(TextListTest, ListSizeAndFileNameChangesSaveThenReload) {
  WriteFile("a.txt", "1;\r\n2;\r\n3;\r\n4;\r\n5;\r\n");
  WriteFile("b.txt", "b;\r\n");
  Rig rig(PathOf("a.txt"));
  rig.Open(2.0f);
  EXPECT_EQ(rig.lists.back(), "1,2");
  rig.SetListSize(4.0f);  // not written to: nothing is saved, and four of the five entries show
  EXPECT_EQ(ReadFile("a.txt"), "1;\r\n2;\r\n3;\r\n4;\r\n5;\r\n");
  EXPECT_EQ(rig.lists.back(), "1,2,3,4");
  rig.SetPin(kSelection, 0);
  rig.SetText(kTextIO, "new");
  rig.SetPin(kWrite, 1);
  rig.SetPin(kWrite, 0);
  rig.SetFileName(PathOf("b.txt"));  // modified: a.txt is saved, whole, before b.txt is read
  EXPECT_EQ(ReadFile("a.txt"), "new;\r\n2;\r\n3;\r\n4;\r\n5;\r\n");
  EXPECT_EQ(rig.lists.back(), "b");
}

// A list whose file was not there is saved before another file is read, like a loaded one.
TEST_F(TextListTest, ANewListIsSavedBeforeAFileNameChange) {
  WriteFile("b.txt", "b;\r\n");
  Rig rig(PathOf("new.txt"));
  rig.Open();
  rig.SetPin(kSelection, 0);
  rig.SetText(kTextIO, "first");
  rig.SetPin(kWrite, 1);
  rig.SetPin(kWrite, 0);
  rig.SetFileName(PathOf("b.txt"));
  EXPECT_EQ(ReadFile("new.txt"), "first;\r\n");
  EXPECT_EQ(rig.lists.back(), "b");
  rig.Close();
  EXPECT_EQ(ReadFile("b.txt"), "b;\r\n");
}

TEST_F(TextListTest, ARefusedOrOverlongPathTouchesNoFile) {
  WriteFile("keep.txt", "a;\r\n");
  for (const std::string& refused : {std::string(), std::string(400, 'p')}) {
    Rig rig(refused);
    rig.Open();
    EXPECT_EQ(rig.ToGui().at(1), "l");
    rig.SetText(kTextIO, "x");
    rig.SetPin(kWrite, 1);
    rig.SetPin(kWrite, 0);
    rig.SetPin(kClearList, 1);
    rig.SetPin(kClearList, 0);
    rig.Close();
  }
  EXPECT_EQ(ReadFile("keep.txt"), "a;\r\n");
}

#if !defined(_WIN32)
TEST_F(TextListTest, AFailedSaveLeavesTheOldFileWholeAndTheListModified) {
  WriteFile("l.txt", "old;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open(20.0f, kImmediateSave);
  rig.SetText(kTextIO, std::string(200, 'n'));
  {
    const FullDisk full(16);  // no file of this process may grow past 16 bytes
    rig.SetPin(kWrite, 1);
    rig.SetPin(kWrite, 0);
  }
  EXPECT_EQ(ReadFile("l.txt"), "old;\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
      << "no temporary left";
  if (geteuid() != 0) {
    // A folder that became read-only refuses the new file.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(platform::SaveReplacing(PathOf("l.txt").c_str(), "x;\r\n"));
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_EQ(ReadFile("l.txt"), "old;\r\n");
  }
  rig.SetMode(kPassive);
  rig.Close();  // still modified: saved now
  EXPECT_EQ(ReadFile("l.txt"), std::string(200, 'n') + ";\r\n");
}
#endif

TEST_F(TextListTest, SaveReplacingFailsWithoutTheFolderAndKeepsNothing) {
  EXPECT_FALSE(platform::SaveReplacing(PathOf("missing/l.txt").c_str(), "x;\r\n"));
  EXPECT_TRUE(platform::SaveReplacing(PathOf("l.txt").c_str(), "x;\r\n"));
  EXPECT_TRUE(platform::SaveReplacing(PathOf("l.txt").c_str(), "y;\r\n"));
  EXPECT_EQ(ReadFile("l.txt"), "y;\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// Waits until the refresh thread has made `more` reloads after the ones made so far: the second of them
// began after this call, so it read the file as the test left it. Bounded, so that a thread that never
// reloads fails the test instead of hanging it.
testing::AssertionResult RefreshedAfterNow(Rig& rig, uint32_t more = 2) {
  const uint32_t target = rig.dsp()->RefreshPasses() + more;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (rig.dsp()->RefreshPasses() < target) {
    if (std::chrono::steady_clock::now() > deadline)
      return testing::AssertionFailure() << "the refresh thread made no " << more << " reloads in 120 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rig.Pump();
  return testing::AssertionSuccess();
}

TEST_F(TextListTest, ActiveRefreshFollowsTheFileAndStopsAtOnce) {
  WriteFile("l.txt", "a;\r\n");
  Rig rig(PathOf("l.txt"));
  rig.Open(20.0f, kActiveRefresh);
  WriteFile("l.txt", "changed;\r\n");
  ASSERT_TRUE(RefreshedAfterNow(rig));
  bool seen = false;
  for (const std::string& m : rig.ToGui()) seen = seen || m == "lchanged";
  EXPECT_TRUE(seen);
  rig.SetMode(kPassive);
  rig.ToGui();
  WriteFile("l.txt", "later;\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  for (const std::string& m : rig.ToGui()) EXPECT_NE(m, "llater");
}

// A reload every 50 ms raises the long file's warning once, not at every reload; confirmed, the reloads
// load the file cut as the confirmation did, and follow it.
TEST_F(TextListTest, ActiveRefreshWarnsOnceOfALongFile) {
  std::string lines;
  for (int i = 0; i < 300; ++i) lines.append("line;\r\n");
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    WriteFile("long.txt", lines);
    Rig rig(PathOf("long.txt"));
    rig.answer_ok = ok;
    rig.Open(2.0f, kActiveRefresh);
    // Replaced whole, as an editor saves: a reload never sees it half written (and short).
    ASSERT_TRUE(platform::SaveReplacing(PathOf("long.txt").c_str(), "other;\r\n" + lines));
    ASSERT_TRUE(RefreshedAfterNow(rig, 4));
    bool followed = false;
    for (const std::string& m : rig.ToGui()) followed = followed || m == "lother,line";
    EXPECT_EQ(rig.dialogs, 1);
    EXPECT_EQ(followed, ok);
    rig.Close();
  }
}

TEST_F(TextListTest, ReloadsRaceWritesSelectionsModeChangesAndClose) {
  WriteFile("l.txt", "a;\r\nb;\r\nc;\r\n");
  for (int round = 0; round < 3; ++round) {
    Rig rig(PathOf("l.txt"));
    rig.Open(20.0f, kActiveRefresh);
    for (int i = 0; i < 40; ++i) {
      rig.SendToDsp(Message('s', i % 5));
      rig.SendToDsp(Message('w', i));
      if (i % 10 == 0) rig.SetMode(i % 20 == 0 ? kImmediateSave : kActiveRefresh);
      if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    rig.SetMode(kActiveRefresh);
    rig.Close();  // stops the thread while it may be reloading
  }
}

}  // namespace
}  // namespace vk::textlist::test
