#include "textlist/text_list_dsp.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include "framework/own_host.h"
#include "framework/platform.h"
#include "framework/routines.h"

namespace vk::textlist {

TextListDsp::~TextListDsp() { StopRefresh(); }

void TextListDsp::SendQueued(std::unique_lock<std::mutex>& held) {
  std::vector<std::string> out;
  out.swap(outbox_);
  held.unlock();
  for (const std::string& message : out) {
    CallHost(HOST_SEND_TO_GUI, static_cast<int32_t>(message.size() + 1), 0,
             const_cast<char*>(message.c_str()));
  }
}

void TextListDsp::Open() {
  SEModule_base::Open();
  SetProcessRoutine(Process<TextListDsp, &TextListDsp::Idle>());
  std::unique_lock held(lock_);
  Queue(ToGui::kOpened);
  capacity_ = CapacityOf(list_size_);
  list_.Reset(capacity_);
  ResolvePath();
  Load();
  const bool refresh = mode_ == kActiveRefresh;
  SendQueued(held);
  if (refresh) StartRefresh();
}

void TextListDsp::Close() {
  StopRefresh();
  std::unique_lock held(lock_);
  if (modified_ && mode_ == kPassive) Save();
  Queue(ToGui::kClosing);
  SendQueued(held);
  // A host may pass messages to the GUI object on its own thread, after the call that sent them has
  // returned: the pause gives it the time to deliver "closing" before this object is destroyed, so the
  // GUI object stops sending to it. Close runs off the audio thread, once per object.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TextListDsp::ResolvePath() {
  std::memset(path_, 0, sizeof path_);
  CallHost(HOST_RESOLVE_PATH, kDspFileName, static_cast<int32_t>(sizeof path_), path_);
  // A path that fills the whole buffer has lost its end: no file is used rather than a cut name.
  if (std::memchr(path_, 0, sizeof path_) == nullptr) path_[0] = '\0';
}

void TextListDsp::Load(bool again) {
  if (capacity_ < 1) return;
  const std::optional<std::string> bytes = path_[0] != '\0' ? platform::ReadWholeFile(path_) : std::nullopt;
  const int32_t count = bytes ? CharacterCount(*bytes) : 0;
  if (again && bytes && count > kMaxCharacters && too_long_) {
    // The warning was raised already: a reload asks no more. Confirmed, it loads as "T" did; else the
    // list stays as it is.
    if (confirmed_) {
      last_character_count_ = count;
      ParseFirst(*bytes, static_cast<size_t>(count));
    }
    return;
  }
  list_.Reset(capacity_);
  loaded_ = false;
  modified_ = false;
  too_long_ = false;
  confirmed_ = false;
  foreign_ = false;
  if (!bytes) {
    Queue(list_.ListText());
    return;
  }
  last_character_count_ = count;
  if (last_character_count_ > kMaxCharacters) {
    too_long_ = true;
    Queue(ToGui::kTooLong);
    return;
  }
  if (bytes->empty()) {
    Queue(list_.ListText());
    return;
  }
  Take(*bytes, bytes->size());
}

void TextListDsp::ParseFirst(std::string_view bytes, size_t count) {
  list_.Reset(capacity_);
  modified_ = false;
  Take(bytes, count);
}

void TextListDsp::Take(std::string_view bytes, size_t limit) {
  list_.Parse(bytes, limit);
  foreign_ = !InListFormat(bytes);
  loaded_ = true;
  Queue(list_.ListText());
}

void TextListDsp::Save() {
  // A file too long to load that was not confirmed is not the list's: it is never replaced. Nor is one
  // holding text the list cannot read back (another line format, text after the last terminator).
  if (path_[0] == '\0' || (too_long_ && !confirmed_)) return;
  if (foreign_) {
    std::string note = std::string("TQ_TextList: \"") + path_ +
                       "\" holds text that is not in the list's format (each entry ends with \";\" CR LF): "
                       "the list is not saved over it";
    if (OwnHostRequest(Record(), OWN_NOTE, 0, note.data()) == 0) platform::Tell(note);
    return;
  }
  if (!platform::SaveReplacing(path_, list_.FileBytes())) return;  // the old file stays, and the flags
  modified_ = false;
  loaded_ = false;
}

void TextListDsp::OnPlugStateChange(SEPin* pin) {
  std::unique_lock held(lock_);
  switch (pin->Index()) {
    case kDspFileName:
      if (skip_file_name_) {
        // The host's first notification repeats what Open read, and is passed over, unless the host
        // gave its values only after Open: then the list is read again from the path it names now,
        // without a save (what Open loaded came from another setting).
        skip_file_name_ = false;
        char opened[sizeof path_];
        std::memcpy(opened, path_, sizeof path_);
        ResolvePath();
        if (std::memcmp(opened, path_, sizeof path_) != 0) Load();
        break;
      }
      // A written list is saved before another file is read, whether its file existed or not.
      if (modified_) Save();
      ResolvePath();
      capacity_ = CapacityOf(list_size_);
      Load();
      break;
    case kDspListSize:
      if (skip_list_size_) {
        // As for "File Name": a size other than the one Open used is taken, without a save. A long
        // file's warning is not raised a second time.
        skip_list_size_ = false;
        if (CapacityOf(list_size_) != capacity_) {
          capacity_ = CapacityOf(list_size_);
          Load(true);
        }
        break;
      }
      // Only a written list is saved: a list merely shown at another size leaves its file alone.
      ResolvePath();
      if (modified_) Save();
      capacity_ = CapacityOf(list_size_);
      Load();
      break;
    case kDspMode: {
      const bool refresh = mode_ == kActiveRefresh;
      SendQueued(held);
      if (refresh) {
        StartRefresh();
      } else {
        StopRefresh();
      }
      return;
    }
    default:
      break;
  }
  SendQueued(held);
}

void TextListDsp::Select(std::string_view digits) {
  if (busy_.load()) return;
  int32_t index = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) return;
  if (index < 0 || index >= list_.Capacity()) return;
  current_ = index;
  Queue(ToGui::kItem, list_.Item(index));
}

void TextListDsp::OnGuiMessage(int32_t, int32_t size, const void* data) {
  const std::string_view message = MessageText(size, data);
  if (message.empty()) return;
  std::unique_lock held(lock_);
  const std::string_view text = message.substr(1);
  switch (static_cast<ToDsp>(message[0])) {
    case ToDsp::kSelect:
      Select(text);
      break;
    case ToDsp::kWrite:
      // A write the list cannot hold (no room: "List Size" below 1 or lowered past the index) changes
      // nothing and marks nothing, so no save replaces the file with a list that never held it.
      if (list_.Write(current_, text)) {
        modified_ = true;
        if (mode_ == kImmediateSave) Save();
      }
      Queue(list_.ListText());
      break;
    case ToDsp::kClear:
      list_.Reset(capacity_);
      list_.Clear();
      loaded_ = false;
      modified_ = false;
      too_long_ = false;
      confirmed_ = false;
      foreign_ = false;
      if (path_[0] != '\0') platform::RemoveFile(path_);
      Queue(list_.ListText());
      break;
    case ToDsp::kTakeLong: {
      // Only an answer to the warning: a "T" with no long file waiting would cut a list read whole.
      if (!too_long_) break;
      const std::optional<std::string> bytes =
          path_[0] != '\0' ? platform::ReadWholeFile(path_) : std::nullopt;
      if (!bytes) break;
      confirmed_ = true;
      ParseFirst(*bytes, static_cast<size_t>(last_character_count_));
      break;
    }
    default:
      break;
  }
  SendQueued(held);
}

void TextListDsp::StartRefresh() {
  std::unique_lock held(lock_);
  if (refresh_.joinable()) return;
  refresh_wanted_ = true;
  held.unlock();
  refresh_ = platform::StartBelowNormal([this] { RefreshLoop(); });
}

void TextListDsp::StopRefresh() {
  {
    std::unique_lock held(lock_);
    if (!refresh_.joinable()) return;
    refresh_wanted_ = false;
  }
  refresh_wake_.notify_all();
  // The loop checks the flag before every reload and wakes from its pause at once: the join is bounded
  // by one reload, and a thread that has already ended is joined at once.
  refresh_.join();
  refresh_ = std::thread();
}

void TextListDsp::RefreshLoop() {
  std::unique_lock held(lock_);
  while (refresh_wanted_) {
    busy_.store(true);
    Load(true);
    SendQueued(held);
    std::this_thread::yield();
    busy_.store(false);
    held.lock();
    ++refresh_passes_;
    refresh_wake_.wait_for(held, std::chrono::milliseconds(50), [this] { return !refresh_wanted_; });
  }
}

}  // namespace vk::textlist
