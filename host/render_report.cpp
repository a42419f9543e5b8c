/*
 * Shows a finished render's report to the user and carries it between processes as JSON. Printing
 * puts one line per file on `out` and the warnings about loud or non-finite channels on `err`;
 * quiet silences only the first. The two JSON functions mirror each other field by field: a
 * batch's child process writes with one and its parent reads with the other, so a field changed in
 * one must change in the other.
 */
#include "host/render_report.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "host/path_text.h"

namespace vk::host {
namespace {

// At most `digits` decimals, without trailing zeros: 8, 0.186, 120.5.
std::string Decimal(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  std::string s = text;
  // Without a decimal point the zeros belong to the number: 120 printed with no decimals must not
  // become 12. With three decimals, "8.000" loses its zeros and then the bare point.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// "0.5 (-6.0 dBFS)", "0 (silent)".
std::string Level(float peak) {
  // The logarithm of zero is minus infinity, so silence gets its own words.
  if (peak == 0.0f) return "0 (silent)";
  char text[64];
  std::snprintf(text, sizeof text, "%.4g (%+.1f dBFS)", static_cast<double>(peak),
                20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

// The path is tidied by its text alone, without asking the disk: "./a.wav", as the default output
// folder gives, shows as "a.wav".
std::string Shown(const std::filesystem::path& path) { return ShownText(PathText(path.lexically_normal())); }

// Full scale of a float WAV file: a sample of 1.0 (10 V).
constexpr float kFullScale = 1.0f;

void Warn(const FileReport& file, std::ostream& err) {
  for (size_t c = 0; c < file.channels.size(); ++c) {
    const ChannelReport& ch = file.channels[c];
    const std::string where = "voltkit: warning: " + Shown(file.path) + " channel " + std::to_string(c + 1) +
                              " (\"" + ShownText(ch.pin) + "\")";
    // The peak covers finite samples only, so one channel can earn both warnings.
    if (ch.peak > kFullScale) err << where << " peaks at " << Level(ch.peak) << ", above full scale\n";
    if (ch.non_finite > 0)
      err << where << ": " << ch.non_finite
          << " sample(s) not finite (NaN or infinite), written as they are\n";
  }
}

}  // namespace

void PrintRenderReport(const RenderReport& report, std::ostream& out, std::ostream& err, bool quiet) {
  const double seconds =
      report.sample_rate > 0 ? static_cast<double>(report.frames) / report.sample_rate : 0.0;
  std::string shown_seconds = Decimal(seconds, 3);
  // One frame at 48000 Hz is about 0.0000208 s, which three decimals show as 0; two significant
  // digits give "2.1e-05" instead.
  if (shown_seconds == "0" && seconds > 0.0) {  // a few frames: their own digits
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", seconds);
    shown_seconds = text;
  }
  const std::string length = std::to_string(report.frames) + " frames (" + shown_seconds + " s at " +
                             std::to_string(report.sample_rate) + " Hz)";
  // The log does not count as a recording, so a render that wrote nothing else still gets the
  // closing line.
  bool recorded = false;
  for (const FileReport& file : report.files) {
    if (file.kind == FileReport::Kind::kLog) {
      if (!quiet) out << Shown(file.path) << ": request log, " << file.bytes << " bytes\n";
      continue;
    }
    recorded = true;
    if (file.kind == FileReport::Kind::kGuiRecord) {
      if (!quiet) out << Shown(file.path) << ": GUI pin record, " << file.bytes << " bytes\n";
      continue;
    }
    float peak = 0.0f;
    for (const ChannelReport& ch : file.channels) peak = std::max(peak, ch.peak);
    if (!quiet) {
      out << Shown(file.path) << ": " << file.channels.size()
          << (file.channels.size() == 1 ? " channel, " : " channels, ") << length << ", peak " << Level(peak)
          << '\n';
    }
    // Called whether or not quiet is set.
    Warn(file, err);
  }
  if (!recorded && !quiet)
    out << Shown(report.patch) << ": " << length
        << " rendered, nothing recorded (the patch has no \"record\")\n";
}

nlohmann::json RenderReportJson(const RenderReport& report) {
  nlohmann::json json{{"patch", PathText(report.patch)},
                      {"frames", report.frames},
                      {"sample_rate", report.sample_rate},
                      {"files", nlohmann::json::array()}};
  for (const FileReport& file : report.files) {
    // The kind travels as its number, so both sides must agree on the order of the enum's values.
    nlohmann::json f{{"kind", static_cast<int>(file.kind)},
                     {"path", PathText(file.path)},
                     {"bytes", file.bytes},
                     {"channels", nlohmann::json::array()}};
    for (const ChannelReport& ch : file.channels)
      f["channels"].push_back({{"pin", ch.pin}, {"peak", ch.peak}, {"non_finite", ch.non_finite}});
    json["files"].push_back(std::move(f));
  }
  return json;
}

// A missing field or one of the wrong type throws; the batch catches that and makes it the run's
// error.
RenderReport RenderReportFromJson(const nlohmann::json& json) {
  RenderReport report;
  report.patch = PathFromUtf8(json.at("patch").get<std::string>());
  report.frames = json.at("frames").get<int64_t>();
  report.sample_rate = json.at("sample_rate").get<int32_t>();
  for (const nlohmann::json& f : json.at("files")) {
    FileReport file;
    file.kind = static_cast<FileReport::Kind>(f.at("kind").get<int>());
    file.path = PathFromUtf8(f.at("path").get<std::string>());
    file.bytes = f.at("bytes").get<uint64_t>();
    for (const nlohmann::json& ch : f.at("channels"))
      file.channels.push_back(ChannelReport{ch.at("pin").get<std::string>(), ch.at("peak").get<float>(),
                                            ch.at("non_finite").get<uint64_t>()});
    report.files.push_back(std::move(file));
  }
  return report;
}

}  // namespace vk::host
