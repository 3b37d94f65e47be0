#include "desktop/feed_commands.h"

#include "desktop/state_feed.h"
#include "desktop/test_state.h"

namespace tonvik::shell {

Result<std::string> observe_state_body(Call& call, std::uint64_t channel) {
  // The sink runs under the hub lock: the channel only hands the text over.
  auto id = call.bench.feed().subscribe(
      [ch = call.channel(channel)](const push::Frame& frame) { return ch.send(push::frame_text(frame)); });
  if (!id) return Error{id.error()};
  return std::to_string(*id);
}

Result<std::string> unobserve_state_body(Call& call, std::uint64_t subscription) {
  call.bench.feed().unsubscribe(subscription);
  return std::string("null");
}

Result<std::string> acknowledge_state_body(Call& call, std::uint64_t subscription, std::uint64_t sequence) {
  call.bench.feed().acknowledge(subscription, sequence);
  return std::string("null");
}

}  // namespace tonvik::shell
