/*
 * Condenses the request log into a text table with one row per module. Add takes the log lines in
 * order and sorts each into its module's row: refusals are counted, sleeps and wakes collected by
 * frame, and statuses kept per pin as a list of changes. Since repeats are recognised by comparing
 * with the last entry only, the lines have to come in log order. Print changes nothing and can be
 * called at any point; it shortens long lists and pads the columns.
 */
#include "host/log_summary.h"

#include <algorithm>

namespace vk::host {
namespace {

constexpr size_t kShown = 4;  // items of a list shown before the rest is counted

// An empty list gives "-". Six frames 0, 64, 128, 192, 256, 320 give "0, 64, 128, 192, ... (6 in
// all)".
std::string Frames(const std::vector<int64_t>& frames) {
  if (frames.empty()) return "-";
  std::string text;
  for (size_t i = 0; i < frames.size() && i < kShown; ++i)
    text += (i > 0 ? ", " : "") + std::to_string(frames[i]);
  if (frames.size() > kShown) text += ", ... (" + std::to_string(frames.size()) + " in all)";
  return text;
}

// Strings come out without JSON quotes, other values as compact JSON. The replace handler keeps
// dump from throwing on invalid UTF-8.
std::string Text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

LogSummary::LogSummary(const std::vector<std::string>& modules) {
  for (const std::string& module : modules) rows_.push_back(Row{module, {}, {}, {}, 0, {}});
}

// A module the constructor was not told of gets a new row at the end. The reference holds only
// until rows_ grows again.
LogSummary::Row& LogSummary::RowOf(const std::string& module) {
  for (Row& row : rows_) {
    if (row.module == module) return row;
  }
  rows_.push_back(Row{module, {}, {}, {}, 0, {}});
  return rows_.back();
}

void LogSummary::Add(const nlohmann::ordered_json& line, int64_t count) {
  Row& row = RowOf(line.value("module", ""));
  const std::string request = line.value("request", "");
  const int64_t frame = line.value("frame", int64_t{0});
  const bool refused = line.contains("error") || request == "refused";
  if (refused) {
    // A zero count marks the first refusal, so its text is made before the count goes up. It reads
    // like "sleep at 480 on 2: " and the error; later refusals only add to the number.
    if (row.refused == 0) {
      row.first_refusal = request + " at " + std::to_string(frame);
      if (line.contains("pin") && !line["pin"].is_null()) row.first_refusal += " on " + Text(line["pin"]);
      if (line.contains("error")) row.first_refusal += ": " + Text(line["error"]);
    }
    row.refused += count;
  }
  // A repeat at the same frame is dropped, so count plays no part here.
  if (!refused && request == "sleep" && (row.slept.empty() || row.slept.back() != frame))
    row.slept.push_back(frame);
  if (!refused && request == "wake" && (row.woke.empty() || row.woke.back() != frame))
    row.woke.push_back(frame);
  // A status on no pin or on one that is not an output changes nothing; a late one (moved to the clock)
  // and one a full queue kept from some receivers still took effect.
  if (request != "status" || !line.contains("pin") || line["pin"].is_null()) return;
  // Other refused statuses go on, so one line can both raise the refused count and add a status
  // change.
  if (refused && line.contains("error") && line["error"] == "not an output") return;
  const std::string pin = Text(line["pin"]);
  // Pins are matched by their text: the number 1 and the string "1" share one entry.
  auto it =
      std::find_if(row.pins.begin(), row.pins.end(), [&](const PinStatuses& p) { return p.pin == pin; });
  // The null in last equals no status name or number, so a pin's first status is recorded as a
  // change.
  if (it == row.pins.end()) it = row.pins.insert(row.pins.end(), PinStatuses{pin, nullptr, {}});
  const nlohmann::ordered_json name =
      line.contains("status_name") && !line["status_name"].is_null() ? line["status_name"] : line["status"];
  // The same status again is no change, but for "changed": each of those is a new value.
  if (name == it->last && name != "changed") return;
  it->last = name;
  // The later of time stamp and request frame: a status made at frame 480 for time 500 is listed
  // at 500, one for time 450 at 480.
  it->changes.emplace_back(Text(name), std::max(line.value("time", frame), frame));
}

void LogSummary::Print(std::ostream& out) const {
  std::vector<std::vector<std::string>> cells{{"module", "slept at", "woke at", "status changes", "refused"}};
  for (const Row& row : rows_) {
    std::string statuses;
    for (size_t p = 0; p < row.pins.size(); ++p) {
      // With six pins, four are written out and the text ends in "; and 2 more pins".
      if (p == kShown) {
        statuses += "; and " + std::to_string(row.pins.size() - kShown) + " more pins";
        break;
      }
      const PinStatuses& pin = row.pins[p];
      statuses += (p > 0 ? "; " : "") + pin.pin + ":";
      for (size_t c = 0; c < pin.changes.size() && c < kShown; ++c)
        statuses += (c > 0 ? ", " : " ") + pin.changes[c].first + " " + std::to_string(pin.changes[c].second);
      if (pin.changes.size() > kShown)
        statuses += ", ... (" + std::to_string(pin.changes.size()) + " in all)";
    }
    cells.push_back(
        {row.module, Frames(row.slept), Frames(row.woke), statuses.empty() ? "-" : statuses,
         row.refused == 0 ? "none" : std::to_string(row.refused) + ", first: " + row.first_refusal});
  }
  // Widths are sized by the heading row, so each row must have as many cells as it has.
  std::vector<size_t> width(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
  }
  for (const auto& line : cells) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // Two blanks part the columns: "osc" in a column 6 wide is followed by 5. The last column is
      // not padded, so lines carry no trailing blanks.
      if (c + 1 < line.size()) text += std::string(width[c] - line[c].size() + 2, ' ');
    }
    out << text << '\n';
  }
}

}  // namespace vk::host
