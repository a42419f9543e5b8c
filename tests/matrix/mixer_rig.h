// One matrix mixer loaded from its library, opened in a scripted host: texts are set the way a host
// sets them (the variable pointed at the text, then a status event), sources are buffers the test fills.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace vk::test {

struct MixerSize {
  const char* file;
  int32_t channels;
  int32_t texts;
};

inline constexpr MixerSize kMixer16{"TQ_Matrix16X16", 16, 5};
inline constexpr MixerSize kMixer8{"TQ_Matrix8X8", 8, 2};

inline std::string SizeName(const testing::TestParamInfo<MixerSize>& info) { return info.param.file; }

class MixerRig {
 public:
  explicit MixerRig(const MixerSize& size, int32_t block = 256, std::vector<int32_t> buffer_skews = {})
      : size_(size), block_(block) {
    std::string error;
    library_ = host::ModuleLibrary::Load(ModulePath(size.file), error);
    if (library_ == nullptr) {
      ADD_FAILURE() << error;
      return;
    }
    host_.buffer_skews = std::move(buffer_skews);
    host_.Create(library_->MakeModule());
    host_.Open(44100.0f, block);
  }

  bool loaded() const { return library_ != nullptr; }
  ScriptedHost& host() { return host_; }
  host::ModuleLibrary& library() { return *library_; }
  int32_t block() const { return block_; }

  int32_t TextPin(int32_t k) const { return k; }
  int32_t SourcePin(int32_t s) const { return size_.texts + s; }
  int32_t TargetPin(int32_t t) const { return size_.texts + size_.channels + t; }

  // Sets text pin k and delivers its change, as a host does when the text changes.
  void SetText(int32_t k, const std::string& text) {
    texts_[static_cast<size_t>(k)] = text;
    host_.SetText(TextPin(k), texts_[static_cast<size_t>(k)].c_str());
    host_.DeliverStatus(TextPin(k), ST_CHANGED);
  }
  // Every text pin at once (missing ones empty), then one change on the first.
  void SetTexts(const std::vector<std::string>& texts) {
    for (int32_t k = 0; k < size_.texts; ++k) {
      texts_[static_cast<size_t>(k)] = k < static_cast<int32_t>(texts.size()) ? texts[k] : "";
      host_.SetText(TextPin(k), texts_[static_cast<size_t>(k)].c_str());
    }
    host_.DeliverStatus(TextPin(0), ST_CHANGED);
  }

  // Source s holds `value` in every sample, and its status goes out.
  void Source(int32_t s, float value, int32_t status = ST_RUN) {
    host_.Fill(SourcePin(s), value);
    host_.DeliverStatus(SourcePin(s), status);
  }
  float* SourceBuffer(int32_t s) { return host_.Buffer(SourcePin(s)); }
  const float* Target(int32_t t) { return host_.Buffer(TargetPin(t)); }

  // The statuses announced since `from` (an index into the host's requests): (target, status) pairs.
  std::vector<std::pair<int32_t, int32_t>> Announced(size_t from) const {
    std::vector<std::pair<int32_t, int32_t>> found;
    for (size_t i = from; i < host_.requests.size(); ++i) {
      const HostRequest& r = host_.requests[i];
      if (r.opcode == HOST_SET_PIN_STATUS) found.emplace_back(r.index - TargetPin(0), r.value);
    }
    return found;
  }
  size_t Mark() const { return host_.requests.size(); }

 private:
  MixerSize size_;
  int32_t block_;
  std::unique_ptr<host::ModuleLibrary> library_;
  ScriptedHost host_;
  std::array<std::string, 5> texts_;
};

}  // namespace vk::test
