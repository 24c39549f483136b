#include "engine/reasoning_hive/multi_agent_blackboard_mesh.hpp"

#include <algorithm>
#include <mutex>

#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

// The tally's divisor: the seats of the full panel, not the four that vote.
constexpr float PANEL_SEATS = 5.0F;

}  // namespace

// One plain mutex for readers and writers alike: every hold is short, and
// the reader-writer lock of the Windows build's thread library lets two
// writers in at once under load.
struct Blackboard::Board {
  mutable std::mutex lock;
  std::vector<BlackboardArtifact> artifacts;
};

std::string_view to_string(AgentRole role) {
  switch (role) {
    case AgentRole::Planner:
      return "Planner";
    case AgentRole::Researcher:
      return "Researcher";
    case AgentRole::Coder:
      return "Coder";
    case AgentRole::Critic:
      return "Critic";
  }
  return "Planner";
}

Blackboard::Blackboard(float quorum_threshold)
    : board_(std::make_shared<Board>()), quorum_threshold_(quorum_threshold) {}

uint64_t Blackboard::artifact_count() const {
  std::lock_guard guard(board_->lock);
  return board_->artifacts.size();
}

std::string Blackboard::post_artifact(AgentRole author, std::string_view topic,
                                      std::string_view content) const {
  BlackboardArtifact artifact{
      {}, std::string(topic), std::string(content), {author}};
  // Counting and appending under one exclusive lock keeps ids unique when
  // several threads post at once.
  std::lock_guard guard(board_->lock);
  artifact.id = "art_" + std::to_string(board_->artifacts.size() + 1);
  board_->artifacts.push_back(std::move(artifact));
  return board_->artifacts.back().id;
}

Result<VoteOutcome> Blackboard::cast_vote(std::string_view artifact_id,
                                          AgentRole voter) const {
  std::lock_guard guard(board_->lock);
  auto& artifacts = board_->artifacts;
  const auto found =
      std::ranges::find(artifacts, artifact_id, &BlackboardArtifact::id);
  if (found == artifacts.end()) {
    return fail("Artifact " + std::string(artifact_id) +
                " not found on blackboard");
  }
  if (std::ranges::find(found->votes, voter) == found->votes.end()) {
    found->votes.push_back(voter);
  }
  VoteOutcome outcome;
  outcome.artifact_id = std::string(artifact_id);
  outcome.votes = found->votes;
  outcome.quorum_ratio = static_cast<float>(outcome.votes.size()) / PANEL_SEATS;
  outcome.approved = outcome.quorum_ratio >= quorum_threshold_;
  return outcome;
}

std::vector<BlackboardArtifact> Blackboard::artifacts() const {
  std::lock_guard guard(board_->lock);
  return board_->artifacts;
}

Result<ConsensusOutcome> ReasoningHive::run_consensus(
    std::string_view topic, std::string_view content) const {
  std::string id = blackboard.post_artifact(AgentRole::Planner, topic, content);
  Result<VoteOutcome> vote = fail("no vote cast");
  for (const AgentRole voter :
       {AgentRole::Researcher, AgentRole::Coder, AgentRole::Critic}) {
    vote = blackboard.cast_vote(id, voter);
    if (!vote) return tl::unexpected(std::move(vote.error()));
  }
  return ConsensusOutcome{std::move(id), std::move(*vote)};
}

}  // namespace quorvane
