// The blackboard on which agents post proposals and vote. A Blackboard is a
// shared handle: copies see the same artifact list, which lives as long as
// its last handle, and a const handle may post and vote, since the list
// changes only under its own lock. All operations are safe to call from several
// threads; outcomes are copies, never references into the list.
//
// The list is bounded, so that a long-lived board (an MCP session's) costs
// the same memory and time per post whatever came before: it keeps the
// newest BLACKBOARD_KEPT_ARTIFACTS artifacts, and fewer when their topics
// and contents pass BLACKBOARD_KEPT_BYTES (the newest is always kept). An
// artifact that was let go keeps its id but takes no more votes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quorvane {

inline constexpr size_t BLACKBOARD_KEPT_ARTIFACTS = 1024;
inline constexpr size_t BLACKBOARD_KEPT_BYTES = size_t{16} * 1024 * 1024;

enum class AgentRole : uint8_t { Planner, Researcher, Coder, Critic };

// The role's variant name.
std::string_view to_string(AgentRole role);

struct BlackboardArtifact {
  std::string id;  // "art_" and the posting ordinal, from 1
  std::string topic;
  std::string content;
  std::vector<AgentRole> votes;  // supporters in voting order, author first
};

struct VoteOutcome {
  std::string artifact_id;
  std::vector<AgentRole> votes;
  float quorum_ratio = 0.0F;  // votes / 5.0
  bool approved = false;      // quorum_ratio >= quorum_threshold
};

struct ConsensusOutcome {
  std::string artifact_id;
  VoteOutcome last_vote;
};

class Blackboard {
 public:
  // A new, empty blackboard.
  explicit Blackboard(float quorum_threshold = 0.6F);

  // The number of artifacts posted so far, kept or let go.
  uint64_t artifact_count() const;

  // Appends an artifact supported by its author and returns its id. The id
  // is unique even when several threads post at once.
  std::string post_artifact(AgentRole author, std::string_view topic,
                            std::string_view content) const;

  // Adds `voter`'s support to the kept artifact with exactly this id (a
  // repeated vote changes nothing) and returns the tally, or an error when
  // no kept artifact has the id; then the blackboard is unchanged.
  Result<VoteOutcome> cast_vote(std::string_view artifact_id,
                                AgentRole voter) const;

  // A copy of every kept artifact, in posting order.
  std::vector<BlackboardArtifact> artifacts() const;

  float quorum_threshold() const { return quorum_threshold_; }

 private:
  struct Board;
  std::shared_ptr<Board> board_;
  float quorum_threshold_;
};

}  // namespace quorvane
