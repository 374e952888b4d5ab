// Following a contract's logs as they come, across dropped connections: first the past logs from
// a given block (eth_getLogs in ranges), then the new ones, through a log subscription where the
// node carries notifications (WebSocket, IPC) and by polling where it does not (HTTP).
//
// Every log is handed out once, in the node's order. A log is known by its block hash and its
// index in the block: one seen already is not handed out again. When the connection drops, the
// follower connects again and resumes from the last block it saw, so that nothing is lost; the
// subscription is made before the past logs are asked for, so that nothing falls between them. A
// log that a chain reorganisation removed is handed out once more with `removed` set, when it had
// been handed out.
//
//   auto st = bind::FollowLogs(dial, first, query, opts, hooks, stopContext);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "bind/bind.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/context.hpp"

namespace tallyvane::bind {

struct FollowOpts {
  /// The first block whose logs are handed out: the past logs from it are caught up first. None:
  /// only the logs of blocks after the latest one when following starts.
  std::optional<std::uint64_t> fromBlock;
  /// Blocks per eth_getLogs while catching up.
  std::uint64_t rangeBlocks = 2000;
  /// How often the latest block is asked for where the node has no notifications.
  std::chrono::milliseconds pollInterval{1000};
  /// How long to wait before connecting again after a failure.
  std::chrono::milliseconds retryDelay{1000};
};

struct FollowHooks {
  /// Each log, once; `contract` is the handle on the connection it came through (for calls that
  /// tell more about it). Runs on the caller's thread.
  std::function<void(const BoundContract& contract, const eth::Log& log)> log;
  /// What the follower does about the connection ("caught up to block 12", "the connection to the
  /// node was lost: ...; connecting again"), for the user.
  std::function<void(const std::string& note)> note;
  /// Once, when the follower is under way (subscribed, or polling): the first block whose logs it
  /// hands out. Every log of a later block will come.
  std::function<void(std::uint64_t firstBlock)> started;
};

/// Makes a handle on the contract over a new connection to the node.
using ContractDialer = std::function<Result<std::shared_ptr<BoundContract>>()>;

/// Follows the logs of `query` (its block range is not used) until `stop` ends, then returns
/// success. `first` is the handle to start with (none: dial one). Fails only for what connecting
/// again cannot mend: a query the node refuses while connected, a `fromBlock` beyond the chain.
[[nodiscard]] Status FollowLogs(const ContractDialer& dial, std::shared_ptr<BoundContract> first,
                                const eth::FilterQuery& query, const FollowOpts& opts, const FollowHooks& hooks,
                                const eth::Context& stop);

}  // namespace tallyvane::bind
