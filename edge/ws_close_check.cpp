// Close frames from the client: boundaries tracked over the byte stream, the
// close payload unmasked and its reason checked.
#include "edge/ws_close_check.h"

#include "vm/text.h"

namespace tessaran {

namespace {

// The header's length once its first two bytes are known.
std::size_t header_size(unsigned char b1) {
  std::size_t n = 2;
  if ((b1 & 0x7f) == 126) n += 2;
  if ((b1 & 0x7f) == 127) n += 8;
  if (b1 & 0x80) n += 4;
  return n;
}

}  // namespace

void ClientCloseCheck::end_close() {
  // The client masks its frames; the key is the header's last four bytes.
  std::string_view key(head_.data() + head_.size() - 4, 4);
  if ((static_cast<unsigned char>(head_[1]) & 0x80) && payload_.size() > 2) {
    std::string reason;
    for (std::size_t i = 2; i < payload_.size(); ++i) reason += static_cast<char>(payload_[i] ^ key[i % 4]);
    bad_ = !is_valid_utf8(reason);
  }
  done_ = true;
}

void ClientCloseCheck::feed(std::string_view bytes) {
  while (!bytes.empty() && !done_) {
    if (!in_payload_) {
      std::size_t want = head_.size() < 2 ? 2 : header_size(static_cast<unsigned char>(head_[1]));
      std::size_t take = std::min(want - head_.size(), bytes.size());
      head_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (head_.size() < 2 || head_.size() < header_size(static_cast<unsigned char>(head_[1]))) continue;
      auto b1 = static_cast<unsigned char>(head_[1]);
      std::uint64_t len = b1 & 0x7f;
      if (len >= 126) {
        std::size_t n = len == 126 ? 2 : 8;
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(head_[2 + i]);
      }
      close_ = (static_cast<unsigned char>(head_[0]) & 0x0f) == 0x8;
      if (close_ && len > 125) {
        done_ = true;  // not a close frame the protocol allows; the library refuses it
        return;
      }
      left_ = len;
      in_payload_ = true;
      payload_.clear();
      if (left_ > 0) continue;
    } else {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
      if (close_) payload_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      left_ -= take;
      if (left_ > 0) continue;
    }
    // The frame is complete.
    if (close_) {
      end_close();
      return;
    }
    head_.clear();
    in_payload_ = false;
  }
}

bool close_as_bad_data(std::string& f) {
  // FIN + close, unmasked, a payload of at least the two code bytes, 1002.
  if (f.size() < 4 || static_cast<unsigned char>(f[0]) != 0x88) return false;
  auto len = static_cast<unsigned char>(f[1]);
  if ((len & 0x80) || len < 2 || len > 125) return false;
  if (static_cast<unsigned char>(f[2]) != 0x03 || static_cast<unsigned char>(f[3]) != 0xEA) return false;
  f[3] = static_cast<char>(0xEF);
  return true;
}

}  // namespace tessaran
